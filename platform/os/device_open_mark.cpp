/*
 * Marks a device as open with a shared file lock and tests for such marks by trying an exclusive
 * one. Shared locks coexist, so several openers can mark one device, and any one of them makes the
 * test fail to lock.
 */
#include "platform/os/device_open_mark.h"

#include "platform/os/object_name.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zel::os {
namespace {

int openMark(const std::string& instanceId, std::string* why) {
    std::string name = instanceId;
    // Folds ASCII letters only, so "pci\ven_109e" and "PCI\VEN_109E" give the same file in any
    // locale.
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    const auto folder = detail::objectFolder("locks", why);
    return folder ? detail::openObjectFile(*folder, detail::objectFileName("device", name, ".open"), why)
                  : -1;
}

} // namespace

std::unique_ptr<DeviceOpenMark> DeviceOpenMark::hold(const std::string& instanceId, std::string* why) {
    const int fd = openMark(instanceId, why);
    if (fd < 0)
        return nullptr;
    if (detail::lockFile(fd, LOCK_SH) != 0) {
        if (why)
            *why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<DeviceOpenMark>(new DeviceOpenMark(fd));
}

DeviceOpenMark::~DeviceOpenMark() {
    ::close(fd_);
}

bool deviceHeldOpen(const std::string& instanceId) {
    const int fd = openMark(instanceId, nullptr);
    if (fd < 0)
        return false;
    // The probe uses its own descriptor, so flock conflicts even with a mark held by this process.
    const bool held = detail::lockFile(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace zel::os
