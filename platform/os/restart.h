#pragma once
// Restart and shut-down requests (ExitWindowsEx): recorded, one line each in
// <root>/restart-requests.log, and never carried out.
#include <cstdint>
#include <filesystem>

namespace zel::os {

inline constexpr uint32_t EWX_LOGOFF = 0x0, EWX_SHUTDOWN = 0x1, EWX_REBOOT = 0x2, EWX_FORCE = 0x4,
                          EWX_POWEROFF = 0x8, EWX_FORCEIFHUNG = 0x10;

// Enables the shutdown privilege of the process; always granted here.
bool enableShutdownPrivilege();
// Records the request; true when it was recorded.
bool requestRestart(uint32_t flags, uint32_t reason);
std::filesystem::path restartLogPath();

} // namespace zel::os
