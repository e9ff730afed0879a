#pragma once
// What the driver host can load: the check an installation makes before it counts a device's
// driver as working.
#include <string>

namespace zel::setup {

// Whether an open file (read from its start) is a driver module the host can load: the host's own
// check, for a module that exports the driver's entry point, and that this system lets the host
// map it. Nothing of it is run. The reason in *why when it is not.
bool isDriverModule(int fd, std::string* why = nullptr);

// Whether a service's image path names a module the host would take (a plain module name).
bool isLoadableImageName(const std::string& imagePath);

} // namespace zel::setup
