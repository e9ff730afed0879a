#pragma once
// Driver modules as files: the one check of what may be loaded, and loading exactly what was
// checked. An installer asks the check before it counts a driver as working; the driver host loads
// nothing the check refuses.
#include "platform/os/library.h"

#include <string>

namespace zel::os {

// Whether an open file (read from its start) is a module this process can load without harm: a
// shared object of this machine's kind, every segment inside the file (a cut file would fault in
// the loader), that exports the function `entrySymbol`, and a place to load it from that the
// system lets it map executable. Nothing of it is run. The reason in *why when it is not.
bool isLoadableModule(int fd, const std::string& entrySymbol, std::string* why = nullptr);

// Loads the module held open by `fd` when it passes the check: the bytes checked are the bytes
// loaded (a private copy, so a file changed or swapped afterwards changes nothing). The copy is an
// anonymous memory file, else a file of the machine root's owner-only folder "modules": never the
// temporary folder, which may be noexec, full, missing or a file. The folder is used only while it
// is the effective user's and no one else may write in it, and the loader maps the copy through the
// descriptor it was written by, never by its name. Which way it was loaded in *how; nullptr with
// the reason in *error otherwise.
LibraryHandle loadCheckedModule(int fd, const std::string& entrySymbol, std::string* error = nullptr,
                                std::string* how = nullptr);

} // namespace zel::os
