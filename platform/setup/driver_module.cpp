/*
 * Decides what counts as a loadable driver by asking the os and kernel layers, so no rule is
 * repeated here.
 */
#include "platform/setup/driver_module.h"

#include "platform/kernel/device.h"
#include "platform/kernel/module_name.h"
#include "platform/os/module_file.h"

namespace zel::setup {

bool isDriverModule(int fd, std::string* why) {
    return os::isLoadableModule(fd, kernel::kDriverEntrySymbol, why);
}

// An empty base name means the path was refused.
bool isLoadableImageName(const std::string& imagePath) {
    return !kernel::moduleBaseName(imagePath).empty();
}

} // namespace zel::setup
