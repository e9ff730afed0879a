/*
 * Turns a name into an exclusive lock on a file, held for as long as the returned object keeps its
 * descriptor open. Both ways of taking it open the file first and differ only in whether a busy
 * lock is refused at once or waited for.
 */
#include "platform/os/instance_lock.h"

#include "platform/os/object_name.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zel::os {

namespace {

// The lock's file, opened; -1 with *error set when it cannot be made or is not the user's own.
// Close-on-exec: a program we start must not keep our lock alive after we end.
int openLockFile(const std::string& name, std::string* error) {
    std::string why;
    const auto folder = detail::objectFolder("locks", &why);
    const int fd =
        folder ? detail::openObjectFile(*folder, detail::objectFileName("instance", name, ".lock"), &why)
               : -1;
    // The descriptor decides, not the text in why; the name is added so that the message tells
    // which lock failed.
    if (fd < 0 && error)
        *error = "lock \"" + name + "\": " + why;
    return fd;
}

} // namespace

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::string& name, bool* alreadyHeld,
                                                    std::string* error) {
    if (alreadyHeld)
        *alreadyHeld = false;
    const int fd = openLockFile(name, error);
    if (fd < 0)
        return nullptr;
    if (detail::lockFile(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno and so blur the difference between a busy
        // lock and a real failure.
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            if (alreadyHeld)
                *alreadyHeld = true;
            if (error)
                *error = "lock \"" + name + "\" is held by another instance";
        } else if (error) {
            *error = "lock \"" + name + "\": " + std::strerror(e);
        }
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

std::unique_ptr<InstanceLock> InstanceLock::waitFor(const std::string& name, std::string* error) {
    const int fd = openLockFile(name, error);
    if (fd < 0)
        return nullptr;
    // Without LOCK_NB the call blocks until the holder lets go, so a failure here is a real error
    // and not a busy lock.
    if (detail::lockFile(fd, LOCK_EX) != 0) {
        if (error)
            *error = "lock \"" + name + "\": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Closing the only descriptor of this open file releases the flock; no separate unlock is needed.
InstanceLock::~InstanceLock() {
    ::close(fd_);
}

} // namespace zel::os
