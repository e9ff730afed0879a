/*
 * Formats a restart request as one UTC-stamped line in a fixed stack buffer, then appends it
 * through the machine root's open folder; the result tells only whether the whole line was
 * written.
 */
#include "platform/os/restart.h"

#include "platform/os/machine_root.h"
#include "platform/os/root_folder.h"
#include "platform/os/windows_path.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace zel::os {

bool enableShutdownPrivilege() {
    return true;
}

namespace {
constexpr const char* kRestartLog = "restart-requests.log";
} // namespace

std::filesystem::path restartLogPath() {
    return machineRoot() / kRestartLog;
}

bool requestRestart(uint32_t flags, uint32_t reason) {
    std::string image = "?";
    std::error_code ec;
    // When the link cannot be read, image stays "?" and the request is still recorded.
    if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec)
        image = windowsImageName(exe.filename().string());
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char line[512];
    const int n = std::snprintf(line, sizeof line,
                                "%04d-%02d-%02dT%02d:%02d:%02dZ pid=%d image=%s flags=0x%08X reason=0x%08X\n",
                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec, static_cast<int>(::getpid()), image.c_str(), flags, reason);
    if (n <= 0)
        return false;
    const auto root = RootFolder::root();
    // The mode 0600 applies only when this call creates the log; an existing file keeps its own.
    const int fd = root ? root->openShared(kRestartLog, 0600, true) : -1;
    if (fd < 0)
        return false;
    // snprintf returns the length it wanted, so n = 600 is cut to the 511 characters the buffer
    // holds, without the final NUL.
    const auto len = static_cast<std::size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1);
    const bool ok = ::write(fd, line, len) == static_cast<ssize_t>(len); // one append: lines never mix
    ::close(fd);
    return ok;
}

} // namespace zel::os
