// Installation of the capture drivers on a worker thread: the packages into the driver store, a
// re-enumeration of the device tree and, below version 6, a driver update for every table device.
// The watcher ends the job (InstallWatcher.cpp).
#include "drvrefresh/DriverInstaller.h"

#include "platform/os/thread_guard.h"
#include "platform/setup/machine_files.h"
#include "platform/setup/setup_api.h"

#include <algorithm>
#include <filesystem>

using namespace zel::setup;

int DriverInstaller::StartInstall() {
    int idle = 0;
    if (!m_nBusy.compare_exchange_strong(idle, 1))
        return kResultBusy;
    m_nInstallProgress = 0;
    m_nInstallResult = 0;
    m_bInstallPartial = false;
    m_bWorkerDone = false;
    m_bWatchFailed = false;
    m_bWatchArmedForJob = false;
    // Earlier workers have all returned: a job ends only after its worker.
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
    m_workers.clear();
    m_workers.emplace_back([this, ticket = zel::os::reserveClockParticipant()] {
        zel::os::ClockParticipant participant(ticket);
        InstallThreadProc();
    });
    return 0;
}

void DriverInstaller::InstallThreadProc() {
    int r = -1;
    zel::os::guardedRun(
        [&] {
            // The lock is released when the job ends (EndInstallJob).
            if (TakeJobLock() && (m_keptState || KeepMachineState()))
                r = InstallDrivers();
        },
        [this](const char* what) {
            LogLineA("Ошибка: %s", what);
            m_bInstallPartial = true;
        });
    m_nInstallResult = r < 0 ? kResultInstallFailed : m_bInstallPartial ? kResultPartial : kResultDone;
    m_bWorkerDone = true;
    // Before the system's installation was started there is nothing for the watcher to wait for.
    if (!m_bWatchArmedForJob)
        EndInstallJob();
}

bool DriverInstaller::RefuseLongPackage(const std::string& infPath) {
    int why = 0;
    if (readPackageFile(infPath, kMaxPackageBytes, &why) || why != kPackageFileTooLong)
        return false;
    LogLineA(" Ошибка: пакет длиннее %zu байт", kMaxPackageBytes);
    m_bInstallPartial = true;
    return true;
}

void DriverInstaller::raiseInstallProgress(int step) {
    // The worker's own share ends at 90; 100 is the watcher's word that the job has ended.
    m_nInstallProgress = std::min(90, m_nInstallProgress.load() + step);
}

int DriverInstaller::InstallDrivers() {
    m_nInstallProgress = 10;
    if (m_nOsMajor >= 6)
        LogLine("Подтвердите установку драйверов.");
    LogLineA("");
    LogLine("Установка OEM-паков.");
    for (int i = 6; i <= 9; ++i)
        CopyOemInf(m_paths[size_t(i)]);
    m_nInstallProgress = 25;
    ArmWatcher();
    LogLineA("");
    LogLine("Поиск новых Plug-And-Play устройств");
    DEVINST root = 0;
    if (CONFIGRET c = CM_Locate_DevNodeW(&root, nullptr, 0); c != CR_SUCCESS) {
        LogLineA("Ошибка. CM_Locate_DevNode %i", int(c));
        return -1;
    }
    if (CONFIGRET c = CM_Reenumerate_DevNode(root, 0); c != CR_SUCCESS) {
        LogLineA("Ошибка. CM_Reenumerate_DevNode %i", int(c));
        if (const std::string why = lastSetupDetail(); !why.empty())
            LogLineA(" %s", why.c_str());
        return -1;
    }
    m_nInstallProgress = 50;
    if (m_nOsMajor >= 6) {
        ReportDevicesWithoutDriver();
        return 0;
    }
    zel::os::sleepOnClock(1000);
    m_installed.clear();
    const int step =
        m_devices.empty() ? 0 : int(double(90 - m_nInstallProgress.load()) / double(m_devices.size()));
    for (const DeviceEntry& row : m_devices) {
        LogLineA("Установка: %s - %s", row.description.c_str(), row.venDev.c_str());
        if (UpdateDeviceDriver(row.hardwareId, row.infPath)) {
            m_installed.push_back(row);
            LogLineA(" Ok");
            raiseInstallProgress(step);
        }
        zel::os::sleepOnClock(200);
    }
    m_nInstallProgress = 90;
    ReportDevicesWithoutDriver();
    LogLineA("");
    LogLineA(m_bInstallPartial ? "Установка завершена с ошибками." : "Установка завершена.");
    if (m_installed.empty())
        LogLineA("Устройств ZEL не установлено.");
    for (const DeviceEntry& row : m_installed)
        LogLineA("Установлено: %s", row.description.c_str());
    LogLineA("");
    return 0;
}

int DriverInstaller::CopyOemInf(const std::string& infPath) {
    LogLine("%s", infPath.c_str());
    if (RefuseLongPackage(infPath))
        return kResultFailed;
    std::string destination;
    if (SetupCopyOEMInfW(infPath, SPOST_PATH, 0, &destination)) {
        LogLineA(" Ok.");
        return 0;
    }
    const uint32_t error = GetLastError();
    // A package this installation does not carry is no failure of the installation (a device that
    // needed it is named at the end as one without its driver).
    if (error == ERROR_FILE_NOT_FOUND) {
        LogLineA(" Ошибка: %i (файла нет: он не входит в эту установку)", int(error));
    } else {
        LogLineA(" Ошибка: %i", int(error));
        if (const std::string why = lastSetupDetail(); !why.empty())
            LogLineA(" %s", why.c_str());
        m_bInstallPartial = true;
    }
    return kResultFailed;
}

bool DriverInstaller::UpdateDeviceDriver(const std::string& hardwareId, const std::string& infPath) {
    bool reboot = false;
    if (RefuseLongPackage(infPath))
        return false;
    if (UpdateDriverForPlugAndPlayDevicesW(hardwareId, infPath, 0, &reboot))
        return true;
    const uint32_t error = GetLastError();
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        LogLineA("ERROR_FILE_NOT_FOUND");
        break;
    case ERROR_INVALID_FLAGS:
        LogLineA("ERROR_INVALID_FLAGS");
        break;
    case ERROR_NO_SUCH_DEVINST:
        LogLineA("ERROR_NO_SUCH_DEVINST (такого устройства в компьютере нет)");
        break;
    case ERROR_NO_MORE_ITEMS:
        LogLineA("ERROR_NO_MORE_ITEMS");
        break;
    default:
        LogLineA("Ошибка: %i", int(error));
        break;
    }
    if (const std::string why = lastSetupDetail(); !why.empty())
        LogLineA(" %s", why.c_str());
    // A device the machine does not have is no failure; every other refusal leaves a device that
    // is there without its driver.
    if (error != ERROR_NO_SUCH_DEVINST)
        m_bInstallPartial = true;
    return false;
}

void DriverInstaller::ReportDevicesWithoutDriver() {
    HDEVINFO set = SetupDiGetClassDevsExW(DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (!set) {
        LogLineA("%s", ListingRefusal().c_str());
        m_bInstallPartial = true;
        return;
    }
    SP_DEVINFO_DATA device;
    for (uint32_t index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const TreeNode node = IdentifyNode(set, device.DevInst);
        if (node.kind == TreeNode::Other)
            continue;
        // One that cannot be told may be a table device that did not get its driver.
        if (node.kind == TreeNode::Unreadable) {
            LogLineA("%s", node.text.c_str());
            m_bInstallPartial = true;
            continue;
        }
        const std::string& id = node.text;
        uint32_t status = 0, problem = 0;
        const CONFIGRET read = CM_Get_DevNode_Status(&status, &problem, set, device.DevInst);
        if (read != CR_SUCCESS || (status & DN_HAS_PROBLEM)) {
            LogLineA("Устройство осталось без драйвера: %s", id.c_str());
            if (const std::string why = lastSetupDetail(); read != CR_SUCCESS && !why.empty())
                LogLineA(" %s", why.c_str());
            m_bInstallPartial = true;
            // Its driver was updated but does not work: it is not named as installed.
            std::erase_if(m_installed, [&](const DeviceEntry& row) {
                return id.find(row.hardwareId) != std::string::npos;
            });
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}
