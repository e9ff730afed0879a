#pragma once
// The state of the simulated machine's device installation: its settings, the driver store, the
// device tree, and failures a test injects into single calls.
//
// Settings live in the machine's registry:
//   HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion  "CurrentVersion" = "5.1" (the default) or "6.1"
//   HKLM\SOFTWARE\ZelMachine\Setup  "UserIsAdministrator" (DWORD, default 1): 0 refuses what needs
//       rights (device removal, driver store changes, driver updates); "DevicesInUse" (multi-string of
//       device instance ids): removing one of them needs a restart, as removing a device that a
//       process of the machine holds open does.
// The device tree: the device nodes under HKLM\SYSTEM\CurrentControlSet\Enum\PCI (the driver host
// and the machine description write them) joined with the PCI functions of the machine
// description (hardware/machine.json): a node whose function exists is present, else a phantom.
//
// The store and the tree are read and changed under the machine's device installation lock (a
// lock of the machine root, "SetupWorld"): a call that cannot have it (its folder or file another
// user's, or something else in their place) reads and changes nothing and fails, ERROR_LOCK_FAILED
// where it gives an error code, with lastSetupDetail saying why. A registry that cannot be read or
// written (its store unreadable or damaged) refuses a call in the same way, with the registry's own
// words: ERROR_REGISTRY_CORRUPT for a damaged store, ERROR_REGISTRY_IO_FAILED otherwise. It is never
// taken for an empty tree, a user without rights or a setting at its default.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::setup {

// Windows error codes of the setup functions.
inline constexpr uint32_t ERROR_SUCCESS = 0, ERROR_FILE_NOT_FOUND = 2, ERROR_PATH_NOT_FOUND = 3,
                          ERROR_ACCESS_DENIED = 5, ERROR_INVALID_PARAMETER = 87, ERROR_NO_MORE_ITEMS = 259,
                          ERROR_INVALID_FLAGS = 1004, ERROR_INVALID_DATA = 13, ERROR_WRITE_FAULT = 29,
                          ERROR_INVALID_NAME = 123, ERROR_LOCK_FAILED = 167, ERROR_BAD_EXE_FORMAT = 193,
                          ERROR_SECTION_NOT_FOUND = 0xE0000102, ERROR_WRONG_INF_STYLE = 0xE0000100,
                          ERROR_GENERAL_SYNTAX = 0xE0000003, ERROR_NO_SUCH_DEVINST = 0xE000020B,
                          ERROR_NOT_AN_INSTALLED_OEM_INF = 0xE000023C,
                          ERROR_INF_IN_USE_BY_DEVICES = 0xE000023D, ERROR_NO_CATALOG_FOR_OEM_INF = 0xE000022F,
                          ERROR_REGISTRY_CORRUPT = 1015, ERROR_REGISTRY_IO_FAILED = 1016;

// --- settings
int osMajorVersion(); // 0 when unreadable
void setOsVersion(int major, int minor);
// False, with lastSetupDetail saying why, when the setting cannot be read (lastSetupDetail empty:
// the user lacks the rights).
bool userIsAdministrator();
// Why the user may not change the installation: ERROR_SUCCESS when they may, ERROR_ACCESS_DENIED
// when they lack the rights, or the registry's refusal with lastSetupDetail saying why when the
// setting cannot be read.
uint32_t administratorRefusal();
void setUserIsAdministrator(bool on);
void setDevicesInUse(const std::vector<std::string>& instanceIds);
// For a look at the setting: none when it cannot be read.
std::vector<std::string> devicesInUse();

// --- failures: the next `count` calls of `call` (its Windows name, "SetupCopyOEMInfW") fail with
// `error` (-1: every call). Process-wide, for tests.
void injectFailure(const std::string& call, uint32_t error, int count = -1);
void clearInjectedFailures();
// The error to fail this call with, if one is injected (consumes one).
std::optional<uint32_t> injectedFailure(const std::string& call);

// --- the driver store (the INF folder)
// Copies an INF into the store as the next free oemN.inf, or names the one with identical bytes.
// nullopt with *error set when the file cannot be read or written, the user lacks rights, or it is
// no package: ERROR_INVALID_NAME for a link, anything but a plain file or one past the size limit
// (machine_files.h: readPackageFile), ERROR_WRONG_INF_STYLE without a [Version] signature (an empty
// or garbage file), ERROR_GENERAL_SYNTAX with a line past the parser's limit.
std::optional<std::string> storeOemInf(const std::string& sourcePath, uint32_t* error);
// Deletes oemN.inf (and its .pnf): ERROR_NOT_AN_INSTALLED_OEM_INF for a name that is no oem*.inf
// of the store, ERROR_INF_IN_USE_BY_DEVICES while a device node is bound to it.
uint32_t removeOemInf(const std::string& name);
std::vector<std::string> oemInfNames();

// --- the device tree
struct DeviceNode {
    std::string instanceId;               // "PCI\VEN_109E&DEV_036E&SUBSYS_...&REV_11\4&...", upper case
    std::vector<std::string> hardwareIds; // most specific first, down to "PCI\VEN_x&DEV_y"
    bool present = false;
    std::string service; // the driver service bound to it; empty: no driver
    std::string infName; // the driver package it was installed from ("oem3.inf")
};
// nullopt, with the error in *error and lastSetupDetail saying why, when the installation lock
// cannot be had or the registry cannot be read. A node deleted while it is read is gone.
std::optional<std::vector<DeviceNode>> readDeviceNodes(uint32_t* error = nullptr);
// readDeviceNodes for a look at the tree: no nodes when it fails.
std::vector<DeviceNode> deviceNodes();
// Whether the machine's hardware is known: false, with lastSetupDetail saying why, when its
// description cannot be read (every node then counts as a phantom, so nothing may be enumerated,
// removed or installed by it).
bool hardwareKnown();
std::optional<DeviceNode> deviceNode(const std::string& instanceId);
// Why a node's device cannot work: 0 when it has a driver whose module the driver host can load
// (a plain module name, a driver module in the drivers folder), else a Configuration Manager
// problem code (setup_api.h: CM_PROB_...). nullopt, with lastSetupDetail saying why, when the tree
// or the node's service cannot be read.
std::optional<uint32_t> readDeviceProblem(const std::string& instanceId);
// readDeviceProblem for a look: a device whose state cannot be read counts as not there.
uint32_t deviceProblem(const std::string& instanceId);
// Removes a node and what belongs to it. ERROR_ACCESS_DENIED without rights; *needRestart when the
// device was in use.
uint32_t removeDeviceNode(const std::string& instanceId, bool* needRestart);
// Gives every present function without a node a new node (no driver yet) and installs a driver
// from the store where one lists it and the system installs by itself (version 6 and above).
// Returns the new nodes' ids; the system's installation programs start for them (pnp_programs.h).
// nullopt when the registry could not be read or written (lastSetupDetail says why).
std::optional<std::vector<std::string>> reenumerateDevices();
// Installs the driver of an INF on every present node that one of its hardware ids names. A file
// comes only from the package's own folder, as a plain file (never through a link), and goes only
// to the system folder or its drivers folder as the INF's DestinationDirs name them; anything else
// refuses the package (ERROR_INVALID_NAME for a source, ERROR_ACCESS_DENIED for a target), as does
// a module of the node's service that the driver host would not load (ERROR_BAD_EXE_FORMAT). All
// of it is checked before a file is written, and a failure after that takes the files back.
uint32_t updateDriverForHardwareId(const std::string& hardwareId, const std::string& infPath);
// What the last failed call of this thread refused, in words ("source file \"..\\x\" ..."); empty
// when it said nothing more than its error code.
std::string lastSetupDetail();

} // namespace zel::setup
