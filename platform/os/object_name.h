#pragma once
// Host names for the named objects of the machine (shared memory, events, locks): scoped to the
// machine root so that two roots, as parallel tests use, never meet.
#include <filesystem>
#include <string>

namespace zel::os::detail {

// A file-name-safe form of an object name (letters, digits, '-', '_' and '.' kept, other bytes as
// %XX; long names shortened with a hash).
std::string escapedName(const std::string& name);
// "/zel-<root hash>-", what every POSIX shared memory name of machine root `root` starts with.
std::string shmPrefix(const std::filesystem::path& root);
// "/zel-<root hash>-<kind>-<escaped name>", a POSIX shared memory name.
std::string shmName(const std::string& kind, const std::string& name);
// <root>/<folder>/<kind>-<escaped name><suffix>; the folder is created.
std::filesystem::path objectFile(const std::string& folder, const std::string& kind, const std::string& name,
                                 const std::string& suffix);
// Retries flock on EINTR.
int lockFile(int fd, int op);

} // namespace zel::os::detail
