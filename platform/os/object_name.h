#pragma once
// Host names for the named objects of the machine (shared memory, events, locks): scoped to the
// machine root so that two roots, as parallel tests use, never meet.
#include "platform/os/root_folder.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zel::os::detail {

// A file-name-safe form of an object name (letters, digits, '-', '_' and '.' kept, other bytes as
// %XX; long names shortened with a hash).
std::string escapedName(const std::string& name);
// "/zel-<root hash>-", what every POSIX shared memory name of machine root `root` starts with.
std::string shmPrefix(const std::filesystem::path& root);
// "/zel-<root hash>-<kind>-<escaped name>", a POSIX shared memory name.
std::string shmName(const std::string& kind, const std::string& name);
// <root>/<folder>/<kind>-<escaped name><suffix>, where the object's file is; nothing is opened or made.
std::filesystem::path objectFile(const std::string& folder, const std::string& kind, const std::string& name,
                                 const std::string& suffix);
// The file objectFile names, opened read-write and made owner-only when missing (the caller closes
// it). Its folder is made when missing; folder and file are reached from their machine root without
// links: -1 for a link or anything but a plain file.
int openObjectFile(const std::filesystem::path& file);
// The folder of an object file, reached the same way (made when missing).
std::optional<RootFolder> objectFolder(const std::filesystem::path& file);
// Retries flock on EINTR.
int lockFile(int fd, int op);

} // namespace zel::os::detail
