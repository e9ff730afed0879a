#pragma once
// The machine root: one folder that holds all state of the simulated Windows machine
// (registry, drive C:, driver store, device tree, hardware description, locks, logs).
#include <filesystem>
#include <string>

namespace zel::os {

// Environment variable that names the machine root.
inline constexpr const char* kMachineRootEnv = "ZEL_MACHINE_ROOT";

// $ZEL_MACHINE_ROOT, taken as the user chose it, or the default root below. Created on first use.
// The default is used only while no other user owns or may write a folder on its way (a shared
// temporary folder where another user made ".local" first); it throws otherwise, naming the
// variable, as it does when the root cannot be made.
std::filesystem::path machineRoot();

// The root a process uses when the variable is not set: $XDG_DATA_HOME/zel/machine (an absolute
// one), else <home>/.local/share/zel/machine with the home of userHome(). Throws, naming the
// variable, when the user has no home.
std::filesystem::path defaultMachineRoot();

// A sub-folder of the machine root ("registry", "drive_c", "locks", ...), created on first use
// without following links (a link in its place throws); the path is for display and tests, the
// files in it are reached through RootFolder.
std::filesystem::path machineDir(const std::string& name);

// A fresh, empty machine root in a temporary folder for the life of the object: it sets
// ZEL_MACHINE_ROOT and restores the previous value (and removes the folder) on destruction.
class ScopedMachineRoot {
  public:
    ScopedMachineRoot();
    ~ScopedMachineRoot();
    ScopedMachineRoot(const ScopedMachineRoot&) = delete;
    ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace zel::os
