#pragma once
// Driver modules as files: the one check of what may be loaded, and loading exactly what was
// checked. An installer asks the check before it counts a driver as working; the driver host loads
// nothing the check refuses.
#include "platform/os/library.h"

#include <string>

namespace zel::os {

// Whether an open file (read from its start) is a module this process can load without harm: a
// shared object of this machine's kind, every segment inside the file (a cut file would fault in
// the loader), that exports the function `entrySymbol`. Nothing of it is run.
bool isLoadableModule(int fd, const std::string& entrySymbol);

// Loads the module held open by `fd` when it passes the check: the bytes checked are the bytes
// loaded (a private copy, so a file changed or swapped afterwards changes nothing). nullptr with
// the reason in *error otherwise.
LibraryHandle loadCheckedModule(int fd, const std::string& entrySymbol, std::string* error = nullptr);

} // namespace zel::os
