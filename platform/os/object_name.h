#pragma once
// Host names for the named objects of the machine (shared memory, events, locks): scoped to the
// machine root so that two roots, as parallel tests use, never meet, and to the user, as a
// session's objects are on Windows. Anyone can work such a name out and make it first, so what
// stands under it is used only when it is the user's alone (whyNotOwn); everything here goes
// through that rule.
#include "platform/os/root_folder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace zel::os::detail {

// A file-name-safe form of an object name (letters, digits, '-', '_' and '.' kept, other bytes as
// %XX; long names shortened with a hash).
std::string escapedName(const std::string& name);
// "/zel-<uid>-<root hash>-", what every POSIX shared memory name of user `uid` in machine root
// `root` starts with.
std::string shmPrefix(const std::filesystem::path& root, uid_t uid);
// "/zel-<effective uid>-<root hash>-<kind>-<escaped name>", a POSIX shared memory name.
std::string shmName(const std::string& kind, const std::string& name);
// Where the POSIX shared memory object `shmName` is seen as a file, for looking at it only.
std::filesystem::path shmFile(const std::string& shmName);
// "<kind>-<escaped name><suffix>", the name of an object's file in its folder.
std::string objectFileName(const std::string& kind, const std::string& name, const std::string& suffix);

// Why the effective user may not take the existing object of status `st` as its own; empty when it
// may. It must be the user's, and no one else may reach it: a folder none may change what is in,
// anything else neither read nor written by its group or others, and a plain file. Said with its
// owner and mode ("belongs to another user (uid 65534, mode 0666)").
std::string whyNotOwn(const struct stat& st);
// Why the object `what`, open as `fd`, is not the user's own ("<what> belongs to another user ..."),
// looked at on what was opened; empty when whyNotOwn takes it.
std::string refusalOf(int fd, const std::string& what);
// Why the object `what` at `name` of folder `folderFd` could not be opened (`error`): one the user
// may not open because it is another user's is said as theirs, not as "Permission denied".
std::string whyNotOpenedObject(int error, int folderFd, const std::string& name, const std::string& what);

// The folder `name` of the machine root, reached through the root's descriptor without links and
// made when missing; nullopt with the reason in *why when it cannot be, or whyNotOwn refuses it.
std::optional<RootFolder> objectFolder(const std::string& name, std::string* why);
// The file `name` of an object folder, opened read-write and made owner-only when missing (the
// caller closes it); -1 with the reason in *why for a link, anything but a plain file, or a file
// whyNotOwn refuses.
int openObjectFile(const RootFolder& folder, const std::string& name, std::string* why);
// Retries flock on EINTR.
int lockFile(int fd, int op);

} // namespace zel::os::detail
