#pragma once
// What the driver host can load: the check an installation makes before it counts a device's
// driver as working.
#include <string>

namespace zel::setup {

// Whether an open file (read from its start) is a driver module the host can load: the host's own
// check, for a module that exports the driver's entry point. Nothing of it is run.
bool isDriverModule(int fd);

// Whether a service's image path names a module the host would take (a plain module name).
bool isLoadableImageName(const std::string& imagePath);

} // namespace zel::setup
