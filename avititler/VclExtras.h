#pragma once
// What the window needs that the window layer does not offer: the picture-open dialog, a plain
// object in the layer's style.
#include "platform/ui/vcl/controls.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace avititler {

using zel::ui::TColor;

// The colour box is the window layer's own.
using zel::ui::vcl::TColorBox;

// The file-open dialog with picture preview. Execute asks the installed chooser (a real dialog
// in the program, a script in tests) and answers whether a file was chosen.
class TOpenPictureDialog : public zel::ui::vcl::TComponent {
  public:
    std::string Filter;
    std::vector<std::string> Files;
    std::string FileName;
    // Answers the chosen path, or an empty string when the user cancelled.
    std::function<std::string(const std::string& filter)> chooser;
    bool Execute();
    const char* className() const override { return "TOpenPictureDialog"; }
};

// The platform's filter for the bitmap files a picture dialog offers.
inline constexpr const char* kBitmapFilter = "Bitmaps (*.bmp)|*.bmp";

} // namespace avititler
