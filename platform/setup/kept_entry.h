#pragma once
// Further names of folder entries, as the installation snapshot keeps them: a hard link where the
// file system gives one, so that keeping needs no room on the disk; where it refuses one (the
// folders on two file systems, a file system without hard links, a file with too many names), a
// copy of the same kind with the bytes, mode, owner and times of the entry, put in place whole.
// Putting an entry back is a rename, and a copy in the same way where the rename is refused.
#include "platform/os/root_folder.h"

#include <string>
#include <sys/stat.h>

namespace zel::setup {

// Gives entry `name` of `from` (anything but a folder; a link is kept as a link) the name `toName`
// in `to` as well. *identity gets the status of what was kept. *pin gets -1 for a hard link; for a
// copy, a descriptor of the entry that the caller closes: while it is open the entry's inode cannot
// be freed, so no file the job makes can come to carry its number. On failure errno says why.
bool keepEntry(const os::RootFolder& from, const std::string& name, const os::RootFolder& to,
               const std::string& toName, struct stat* identity, int* pin);

// Puts entry `name` of `from` under `toName` in `to`, over what stands there: renamed, or copied
// where the rename is refused. On failure errno says why.
bool putEntryBack(const os::RootFolder& from, const std::string& name, const os::RootFolder& to,
                  const std::string& toName);

} // namespace zel::setup
