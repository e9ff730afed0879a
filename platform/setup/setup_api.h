#pragma once
// The setup and Configuration Manager calls of the original platform, in their shape, over the
// setup world (setup_world.h). Paths are UTF-8: drive paths ("C:\WINDOWS\inf\oem0.inf") or, for
// files outside the machine (a program's own folder), absolute host paths. Each call can be made to
// fail through injectFailure with its name ("SetupDiCallClassInstaller", ...).
#include "platform/setup/setup_world.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::setup {

using CONFIGRET = uint32_t;
using DEVINST = uint32_t;
inline constexpr CONFIGRET CR_SUCCESS = 0x00, CR_FAILURE = 0x13, CR_NO_SUCH_DEVNODE = 0x0D,
                           CR_ACCESS_DENIED = 0x33, CR_BUFFER_SMALL = 0x1A;

inline constexpr uint32_t DN_DRIVER_LOADED = 0x2, DN_STARTED = 0x8, DN_HAS_PROBLEM = 0x400;
inline constexpr uint32_t CM_PROB_FAILED_INSTALL = 0x1C, CM_PROB_DRIVER_FAILED_LOAD = 0x27,
                          CM_PROB_PHANTOM = 0x2D;

inline constexpr uint32_t DIGCF_PRESENT = 0x2, DIGCF_ALLCLASSES = 0x4;
inline constexpr uint32_t DIF_REMOVE = 0x05;
inline constexpr uint32_t DI_REMOVEDEVICE_GLOBAL = 0x1;
inline constexpr uint32_t DI_NEEDRESTART = 0x80, DI_NEEDREBOOT = 0x100;
inline constexpr uint32_t SPOST_PATH = 1;

uint32_t GetLastError();
void SetLastError(uint32_t error);

// A device information set: a snapshot of device nodes.
struct DeviceInfoSet {
    std::vector<DeviceNode> nodes;
    std::vector<uint32_t> installFlags; // per node, after the class installer ran
    std::vector<uint32_t> removeScope;  // per node, set by SetupDiSetClassInstallParams
};
using HDEVINFO = DeviceInfoSet*;
struct SP_DEVINFO_DATA {
    uint32_t cbSize = sizeof(SP_DEVINFO_DATA);
    DEVINST DevInst = 0; // index in the set + 1
};
struct SP_DEVINFO_LIST_DETAIL_DATA {
    uint32_t cbSize = sizeof(SP_DEVINFO_LIST_DETAIL_DATA);
    uintptr_t RemoteMachineHandle = 0;
};
struct SP_CLASSINSTALL_HEADER {
    uint32_t cbSize = 8;
    uint32_t InstallFunction = 0;
};
struct SP_REMOVEDEVICE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    uint32_t Scope = 0;
    uint32_t HwProfile = 0;
};
struct SP_DEVINSTALL_PARAMS {
    uint32_t cbSize = sizeof(SP_DEVINSTALL_PARAMS);
    uint32_t Flags = 0;
};

// Every device node, present or not (flags: DIGCF_ALLCLASSES, optionally DIGCF_PRESENT). nullptr on
// failure: the tree cannot be read (lastSetupDetail says why). The set is freed by
// SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsExW(uint32_t flags);
bool SetupDiGetDeviceInfoListDetailW(HDEVINFO set, SP_DEVINFO_LIST_DETAIL_DATA* detail);
bool SetupDiEnumDeviceInfo(HDEVINFO set, uint32_t index, SP_DEVINFO_DATA* data);
// The device's id when it is shorter than `maxChars` (room for its ending zero), else CR_BUFFER_SMALL.
CONFIGRET CM_Get_Device_ID_ExW(HDEVINFO set, DEVINST devInst, std::string* id, uint32_t maxChars);
// The length of the device's id in characters, without its ending zero.
CONFIGRET CM_Get_Device_ID_Size_Ex(uint32_t* length, HDEVINFO set, DEVINST devInst);
// The device's state: DN_HAS_PROBLEM with the problem code when it cannot work (no driver, its
// module missing, or not present), else DN_DRIVER_LOADED | DN_STARTED. CR_FAILURE when it cannot
// be read (lastSetupDetail says why).
CONFIGRET CM_Get_DevNode_Status(uint32_t* status, uint32_t* problem, HDEVINFO set, DEVINST devInst);
bool SetupDiSetClassInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data, const SP_REMOVEDEVICE_PARAMS* params,
                                   uint32_t size);
// DIF_REMOVE: removes the device node (ERROR_ACCESS_DENIED without rights); DI_NEEDRESTART goes into
// the device's install parameters when it was in use.
bool SetupDiCallClassInstaller(uint32_t function, HDEVINFO set, SP_DEVINFO_DATA* data);
bool SetupDiGetDeviceInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data, SP_DEVINSTALL_PARAMS* params);
bool SetupDiDestroyDeviceInfoList(HDEVINFO set);

bool SetupCopyOEMInfW(const std::string& sourceInf, uint32_t mediaType, uint32_t copyStyle,
                      std::string* destination);
bool SetupUninstallOEMInfW(const std::string& infFileName, uint32_t flags);

// The root of the device tree is the only node CM_Locate_DevNodeW finds without an id.
CONFIGRET CM_Locate_DevNodeW(DEVINST* devInst, const char* deviceId, uint32_t flags);
CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, uint32_t flags);

bool UpdateDriverForPlugAndPlayDevicesW(const std::string& hardwareId, const std::string& fullInfPath,
                                        uint32_t installFlags, bool* rebootRequired);

// The major version of the system (GetVersionExW); false when the query fails.
bool GetVersionMajor(int* major);
std::string GetSystemWindowsDirectoryW();
std::string GetSystemDirectoryW();

} // namespace zel::setup
