/*
 * Clears the previous choice, then asks the chooser; without a chooser, or on an empty answer,
 * both fields stay empty.
 */
#include "avititler/VclExtras.h"

namespace avititler {

bool TOpenPictureDialog::Execute() {
    Files.clear();
    FileName.clear();
    if (!chooser)
        return false;
    const std::string chosen = chooser(Filter);
    if (chosen.empty())
        return false;
    FileName = chosen;
    Files.push_back(chosen);
    return true;
}

} // namespace avititler
