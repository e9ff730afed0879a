/*
 * Puts setup-style calls over the setup world: each checks its arguments, gives way to an injected
 * failure, and turns the world's answer into a bool with a last error or into a CONFIGRET. A
 * device set is a snapshot whose three vectors share one index, and DevInst is that index plus
 * one. A removal gets a set, enumerates it, calls the class installer, then reads the install
 * parameters for the restart flag and destroys the set. Changes go to the machine's registry and
 * files, not to the snapshot's nodes.
 */
#include "platform/setup/setup_api.h"

#include "platform/setup/machine_files.h"

#include <algorithm>

namespace zel::setup {
namespace {

// Kept per thread, so one thread's failure does not overwrite another's. Many calls leave it alone
// on success, so read it only after a call has reported failure.
thread_local uint32_t lastError = 0;

// An injected failure of `call`: sets the last error and answers true.
bool failsNow(const char* call) {
    // Asking uses up one failure of a limited injection: a count of 2 fails two calls, then lets
    // the third through. Calls that check their arguments first do not spend one on a bad
    // argument.
    if (auto e = injectedFailure(call)) {
        lastError = *e;
        return true;
    }
    return false;
}

// Guards every DevInst - 1 index below. In a set of 3 nodes, 1 to 3 pass; 0, the default of data
// that was never enumerated, and 4 are refused.
bool validEntry(HDEVINFO set, const SP_DEVINFO_DATA* data) {
    return set && data && data->DevInst >= 1 && data->DevInst <= set->nodes.size();
}

// A handle for the tree's root, not a position in a set; CM_Locate_DevNodeW gives it out and
// CM_Reenumerate_DevNode accepts nothing else.
constexpr DEVINST kRootNode = 0x10000;

} // namespace

uint32_t GetLastError() {
    return lastError;
}
void SetLastError(uint32_t error) {
    lastError = error;
}

HDEVINFO SetupDiGetClassDevsExW(uint32_t flags) {
    if (failsNow("SetupDiGetClassDevsExW"))
        return nullptr;
    // Reading the nodes treats an unreadable hardware description as no hardware, so without this
    // check the call would succeed with every device marked absent.
    if (!hardwareKnown()) {
        lastError = ERROR_INVALID_DATA;
        return nullptr;
    }
    uint32_t error = ERROR_SUCCESS;
    auto nodes = readDeviceNodes(&error);
    if (!nodes) {
        lastError = error;
        return nullptr;
    }
    auto set = std::make_unique<DeviceInfoSet>();
    for (DeviceNode& n : *nodes)
        if (!(flags & DIGCF_PRESENT) || n.present)
            set->nodes.push_back(std::move(n));
    // Both vectors must stay as long as nodes, since later calls index all three with the same
    // DevInst - 1.
    set->installFlags.assign(set->nodes.size(), 0);
    set->removeScope.assign(set->nodes.size(), 0);
    // The caller owns the set from here until SetupDiDestroyDeviceInfoList.
    return set.release();
}

bool SetupDiGetDeviceInfoListDetailW(HDEVINFO set, SP_DEVINFO_LIST_DETAIL_DATA* detail) {
    if (!set || !detail || detail->cbSize != sizeof(SP_DEVINFO_LIST_DETAIL_DATA)) {
        lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (failsNow("SetupDiGetDeviceInfoListDetailW"))
        return false;
    detail->RemoteMachineHandle = 0; // the local machine
    return true;
}

bool SetupDiEnumDeviceInfo(HDEVINFO set, uint32_t index, SP_DEVINFO_DATA* data) {
    if (!set || !data) {
        lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (index >= set->nodes.size()) {
        // This is how a walk ends: with 2 nodes, indexes 0 and 1 give DevInst 1 and 2, and index 2
        // stops here.
        lastError = ERROR_NO_MORE_ITEMS;
        return false;
    }
    data->DevInst = index + 1;
    return true;
}

CONFIGRET CM_Get_Device_ID_ExW(HDEVINFO set, DEVINST devInst, std::string* id, uint32_t maxChars) {
    if (failsNow("CM_Get_Device_ID_ExW"))
        return CR_FAILURE;
    if (!set || !id || devInst < 1 || devInst > set->nodes.size())
        return CR_NO_SUCH_DEVNODE;
    const std::string& text = set->nodes[devInst - 1].instanceId;
    // An id of 20 characters needs maxChars of at least 21, the length from
    // CM_Get_Device_ID_Size_Ex plus one. The output is left untouched when it does not fit.
    if (text.size() >= maxChars)
        return CR_BUFFER_SMALL;
    *id = text;
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID_Size_Ex(uint32_t* length, HDEVINFO set, DEVINST devInst) {
    if (failsNow("CM_Get_Device_ID_Size_Ex"))
        return CR_FAILURE;
    if (!length || !set || devInst < 1 || devInst > set->nodes.size())
        return CR_NO_SUCH_DEVNODE;
    *length = uint32_t(set->nodes[devInst - 1].instanceId.size());
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Status(uint32_t* status, uint32_t* problem, HDEVINFO set, DEVINST devInst) {
    if (failsNow("CM_Get_DevNode_Status"))
        return CR_FAILURE;
    if (!status || !problem || !set || devInst < 1 || devInst > set->nodes.size())
        return CR_NO_SUCH_DEVNODE;
    // Looks the device up again by its id instead of trusting the snapshot, so one removed since
    // the set was made reports the phantom problem 0x2D. Both outputs are written only once the
    // read succeeds.
    const auto read = readDeviceProblem(set->nodes[devInst - 1].instanceId);
    if (!read)
        return CR_FAILURE;
    *problem = *read;
    *status = *problem ? DN_HAS_PROBLEM : DN_DRIVER_LOADED | DN_STARTED;
    return CR_SUCCESS;
}

bool SetupDiSetClassInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data, const SP_REMOVEDEVICE_PARAMS* params,
                                   uint32_t size) {
    // The caller states the sizes of both the whole structure and its header; a mismatch in either
    // is refused before the set is changed.
    if (!validEntry(set, data) || !params || size != sizeof(SP_REMOVEDEVICE_PARAMS) ||
        params->ClassInstallHeader.cbSize != sizeof(SP_CLASSINSTALL_HEADER)) {
        lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (failsNow("SetupDiSetClassInstallParamsW"))
        return false;
    set->removeScope[data->DevInst - 1] = params->Scope;
    return true;
}

bool SetupDiCallClassInstaller(uint32_t function, HDEVINFO set, SP_DEVINFO_DATA* data) {
    if (!validEntry(set, data) || function != DIF_REMOVE) {
        lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (failsNow("SetupDiCallClassInstaller"))
        return false;
    bool needRestart = false;
    // The snapshot keeps the removed node, so the DevInst numbers of the others stay valid and a
    // caller can remove devices while walking the set.
    const uint32_t e = removeDeviceNode(set->nodes[data->DevInst - 1].instanceId, &needRestart);
    if (e != ERROR_SUCCESS) {
        lastError = e;
        return false;
    }
    // Reached only after a successful removal; SetupDiGetDeviceInstallParamsW hands this flag to
    // the caller.
    set->installFlags[data->DevInst - 1] |= needRestart ? DI_NEEDRESTART : 0;
    return true;
}

bool SetupDiGetDeviceInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data, SP_DEVINSTALL_PARAMS* params) {
    if (!validEntry(set, data) || !params || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS)) {
        lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (failsNow("SetupDiGetDeviceInstallParamsW"))
        return false;
    params->Flags = set->installFlags[data->DevInst - 1];
    return true;
}

bool SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!set) {
        lastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    // An injected failure still frees the set, so the caller must not use or destroy it again even
    // when this returns false.
    const bool fail = failsNow("SetupDiDestroyDeviceInfoList");
    delete set;
    return !fail;
}

bool SetupCopyOEMInfW(const std::string& sourceInf, uint32_t mediaType, uint32_t copyStyle,
                      std::string* destination) {
    if (failsNow("SetupCopyOEMInfW"))
        return false;
    uint32_t error = 0;
    // A package already stored with the same bytes keeps its name, so copying it twice gives the
    // same destination.
    auto name = storeOemInf(sourceInf, &error);
    if (!name) {
        lastError = error;
        return false;
    }
    if (destination)
        *destination = infFolder() + "\\" + *name;
    return true;
}

bool SetupUninstallOEMInfW(const std::string& infFileName, uint32_t flags) {
    if (failsNow("SetupUninstallOEMInfW"))
        return false;
    const uint32_t e = removeOemInf(infFileName);
    // Set on success too, which clears an older error.
    lastError = e;
    return e == ERROR_SUCCESS;
}

CONFIGRET CM_Locate_DevNodeW(DEVINST* devInst, const char* deviceId, uint32_t flags) {
    if (failsNow("CM_Locate_DevNodeW"))
        return CR_FAILURE;
    // Only a null or empty id means the root; a device's own id is refused.
    if (!devInst || (deviceId && *deviceId))
        return CR_NO_SUCH_DEVNODE;
    *devInst = kRootNode;
    return CR_SUCCESS;
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, uint32_t flags) {
    if (failsNow("CM_Reenumerate_DevNode"))
        return CR_FAILURE;
    if (devInst != kRootNode)
        return CR_NO_SUCH_DEVNODE;
    // Finding no new device is still a success: the result is then an empty list, and only a
    // missing list means failure.
    return reenumerateDevices() ? CR_SUCCESS : CR_FAILURE;
}

bool UpdateDriverForPlugAndPlayDevicesW(const std::string& hardwareId, const std::string& fullInfPath,
                                        uint32_t installFlags, bool* rebootRequired) {
    // Cleared before anything can fail, so the caller never reads an unset value.
    if (rebootRequired)
        *rebootRequired = false;
    if (failsNow("UpdateDriverForPlugAndPlayDevicesW"))
        return false;
    // Only the two lowest bits are accepted: 0x3 passes, while 0x4 is refused before the package
    // is read.
    if (installFlags & ~uint32_t(0x3)) {
        lastError = ERROR_INVALID_FLAGS;
        return false;
    }
    // A failure while storing or installing the package is rolled back by this call, so there is
    // nothing to undo here.
    const uint32_t e = updateDriverForHardwareId(hardwareId, fullInfPath);
    lastError = e;
    return e == ERROR_SUCCESS;
}

bool GetVersionMajor(int* major) {
    if (failsNow("GetVersionExW"))
        return false;
    // The answer is 0 when the version cannot be read or names no number; *major is then left as
    // it was.
    const int v = osMajorVersion();
    if (v <= 0)
        return false;
    *major = v;
    return true;
}

// An empty string means failure here and in GetSystemDirectoryW, with the reason in the last
// error.
std::string GetSystemWindowsDirectoryW() {
    return failsNow("GetSystemWindowsDirectoryW") ? "" : windowsFolder();
}
std::string GetSystemDirectoryW() {
    return failsNow("GetSystemDirectoryW") ? "" : systemFolder();
}

} // namespace zel::setup
