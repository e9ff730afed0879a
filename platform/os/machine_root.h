#pragma once
// The machine root: one folder that holds all state of the simulated Windows machine
// (registry, drive C:, driver store, device tree, hardware description, locks, logs).
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zel::os {

// Environment variable that names the machine root.
inline constexpr const char* kMachineRootEnv = "ZEL_MACHINE_ROOT";

// Why there is no default root this user may use: another user could change what lies on its way,
// or the user has no home. The message names the variable; error() is what RootFolder leaves in
// errno for it (kRootNotPrivate, or kRootNoHome), and whyNotOpened says the message for it.
class RootRefused : public std::runtime_error {
  public:
    RootRefused(const std::string& what, int error) : std::runtime_error(what), error_(error) {}
    int error() const { return error_; }

  private:
    int error_;
};

// $ZEL_MACHINE_ROOT, taken as the user chose it, or the default root below. Created on first use.
// The default is used only while no other user owns or may write a folder on its way, and no link
// on it is another user's (a shared temporary folder where another user made ".local" first); it
// throws RootRefused otherwise, as it does when the home it lies in does not exist, and
// std::system_error when the root cannot be made.
std::filesystem::path machineRoot();

// The root a process uses when the variable is not set: $XDG_DATA_HOME/zel/machine (an absolute
// one), else <home>/.local/share/zel/machine with the home of userHome(). Throws RootRefused when
// the user has no home.
std::filesystem::path defaultMachineRoot();

namespace detail {
// The machine root held open (an O_PATH descriptor the caller closes), made when missing, and its
// path. The variable's root is opened as given. The default root is reached by one walk from "/"
// that opens each folder from the one before without following links, checks it as it is opened,
// and takes a link only when it is the user's or the system's: the descriptor is the folder the
// walk checked, so nothing swapped in after the check is ever used. Throws as machineRoot().
int openMachineRoot(std::filesystem::path* path);
} // namespace detail

// A sub-folder of the machine root ("registry", "drive_c", "locks", ...), created on first use
// without following links (a link in its place throws); the path is for display and tests, the
// files in it are reached through RootFolder.
std::filesystem::path machineDir(const std::string& name);

// A fresh, empty machine root in a temporary folder for the life of the object: it sets
// ZEL_MACHINE_ROOT and restores the previous value (and removes the folder, with the root's shared
// memory) on destruction.
class ScopedMachineRoot {
  public:
    ScopedMachineRoot();
    // The root at `fresh`, a folder made for it, so that its user knows the root's object names
    // beforehand; a folder that stands there already is never taken (std::system_error). An empty
    // path makes a temporary folder, as above.
    explicit ScopedMachineRoot(const std::filesystem::path& fresh);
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
