#include "platform/setup/kept_entry.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace zel::setup {
namespace {

// Whether the file system refuses the link or the rename for what the two folders or the entry
// are (two file systems, no hard links on this one, too many names), not for what the caller may
// do: then a copy serves.
bool refusedByFileSystem(int error) {
    return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOSYS;
}

// Whether a copy of the entry must be given its owner: the caller gives it where it may, and a copy
// made by a user is the user's.
bool ownedByAnother(const struct stat& st) {
    return st.st_uid != ::geteuid() || st.st_gid != ::getegid();
}

// Makes `toName` in `to` a copy of the entry `name` of `from` whose status is `st` (`source` open
// on it when it is a plain file): made under a temporary name and renamed into place, so that no
// half copy ever stands under the name.
bool copyEntry(const os::RootFolder& from, const std::string& name, const struct stat& st, int source,
               const os::RootFolder& to, const std::string& toName) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISREG(st.st_mode))
        return to.writeFrom(
            toName,
            [&](int fd) {
                if (ownedByAnother(st))
                    (void)::fchown(fd, st.st_uid, st.st_gid);
                return os::copyAll(source, fd) && ::fchmod(fd, st.st_mode & 07777) == 0 &&
                       ::futimens(fd, times) == 0;
            },
            st.st_mode & 07777);
    const std::string temp = os::temporaryName(toName);
    ::unlinkat(to.fd(), temp.c_str(), 0);
    bool made = false;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX + 1];
        const ssize_t n = ::readlinkat(from.fd(), name.c_str(), target, PATH_MAX);
        if (n >= 0) {
            target[n] = '\0';
            made = ::symlinkat(target, to.fd(), temp.c_str()) == 0;
        }
    } else {
        made = ::mknodat(to.fd(), temp.c_str(), st.st_mode & (S_IFMT | 07777), st.st_rdev) == 0;
    }
    if (!made)
        return false;
    if (ownedByAnother(st))
        (void)::fchownat(to.fd(), temp.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    ::utimensat(to.fd(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (::renameat(to.fd(), temp.c_str(), to.fd(), toName.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlinkat(to.fd(), temp.c_str(), 0);
    errno = error;
    return false;
}

// The entry held open for its copy: a plain file for reading, anything else as a place only. What
// is copied is what the status describes.
int holdForCopy(const os::RootFolder& folder, const std::string& name, struct stat* st) {
    if (::fstatat(folder.fd(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    const int fd = S_ISREG(st->st_mode)
                       ? folder.openFile(name)
                       : ::openat(folder.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, st) != 0) {
        os::closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool keepEntry(const os::RootFolder& from, const std::string& name, const os::RootFolder& to,
               const std::string& toName, struct stat* identity, int* pin) {
    *pin = -1;
    if (!os::isPlainEntryName(name) || !os::isPlainEntryName(toName)) {
        errno = ENOENT;
        return false;
    }
    if (::fstatat(from.fd(), name.c_str(), identity, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (::linkat(from.fd(), name.c_str(), to.fd(), toName.c_str(), 0) == 0)
        return true;
    if (!refusedByFileSystem(errno))
        return false;
    const int fd = holdForCopy(from, name, identity);
    if (fd < 0 || !copyEntry(from, name, *identity, fd, to, toName)) {
        os::closeKeepingErrno(fd);
        return false;
    }
    *pin = fd;
    return true;
}

bool putEntryBack(const os::RootFolder& from, const std::string& name, const os::RootFolder& to,
                  const std::string& toName) {
    if (!os::isPlainEntryName(name) || !os::isPlainEntryName(toName)) {
        errno = ENOENT;
        return false;
    }
    if (::renameat(from.fd(), name.c_str(), to.fd(), toName.c_str()) == 0)
        return true;
    if (!refusedByFileSystem(errno))
        return false;
    struct stat st {};
    const int fd = holdForCopy(from, name, &st);
    const bool copied = fd >= 0 && copyEntry(from, name, st, fd, to, toName);
    os::closeKeepingErrno(fd);
    return copied;
}

} // namespace zel::setup
