#pragma once
// DriverInstaller: the engine of DrvRefresh. One object for the whole run: it knows the capture
// devices and their driver packages, removes their drivers (synchronously, on the calling thread)
// and installs them again (on a worker thread, ended by the Plug and Play watcher), and reports
// through log lines to its logger and through integer results.
#include "drvrefresh/InterfaceLogger.h"
#include "platform/os/clock_wait.h"
#include "platform/os/instance_lock.h"
#include "platform/setup/installation_snapshot.h"
#include "platform/setup/machine_files.h"
#include "platform/setup/setup_api.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct DeviceEntry {
    std::string venDev;     // lower-cased once the table stands; sought in INF files
    std::string hardwareId; // upper case, as device ids are reported
    std::string infPath;
    std::string description;
};

// The longest driver package the engine takes: a longer one is neither installed nor recognised
// as its own for removal, so that whatever it installs it can also take away.
inline constexpr size_t kMaxPackageBytes = 10000;

// Results of a removal or an installation.
enum DriverResult : int {
    kResultDone = 0,
    kResultBusy = 1,     // another job runs; nothing was done
    kResultPartial = -3, // done, but some step failed (or needs a restart)
    kResultFailed = -2,  // nothing was removed: the device stage failed, or every step was refused
    kResultInstallFailed = -1,
};

class DriverInstaller {
  public:
    static DriverInstaller& Instance();
    // The single instance goes (program exit; tests that need a fresh engine).
    static void DestroyInstance();

    DriverInstaller();
    ~DriverInstaller();
    DriverInstaller(const DriverInstaller&) = delete;
    DriverInstaller& operator=(const DriverInstaller&) = delete;

    // The logger may be withdrawn (null) at any time: once this returns, no line reaches the old one.
    void SetLogger(InterfaceLogger* logger);
    bool IsBusy() const { return m_nBusy.load() != 0; }
    void GetOsVersion(int* major) const;
    unsigned GetRemoveProgress() const { return m_nRemoveProgress.load(); }
    unsigned GetInstallProgress() const { return unsigned(m_nInstallProgress.load()); }
    bool IsRestartRecommended() const { return true; }

    // 0 done, kResultBusy when a job runs, kResultFailed when nothing was removed (the device stage
    // failed, or each device and package refused), kResultPartial when something was removed but
    // a device, package or file of the driver still stands (or needs a restart). With
    // `installFollows` (the windows remove before they install) the removal and the installation
    // that follows are one job: when either fails, the installation's end puts the machine back as
    // the removal found it.
    int RemoveDrivers(bool installFollows = false);
    // Why the last removal failed (kResultFailed: nothing changed) or left a device standing
    // (kResultPartial), as the step that refused said it: the job's lock, the machine's state, the
    // device stage (the device list refused), the first device or package the system would not
    // remove for a reason it gave, a device whose id could not be read, the device list refused after
    // the device stage, the clean-up refused for a reason the system gave. "" when that step gave no
    // reason.
    const std::string& RemoveRefusal() const { return m_removeRefusal; }
    // Starts an installation on a worker thread: 0, or kResultBusy when a job runs.
    int StartInstall();
    // The outcome of the last installation once it has ended: 0, or kResultInstallFailed (the
    // machine put back as the job found it, or what could not be put back named in the log).
    int GetInstallResult() const { return m_nInstallResult.load(); }

    const std::array<std::string, 10>& paths() const { return m_paths; }
    const std::vector<DeviceEntry>& devices() const { return m_devices; }

    // Lines: formatted, cut to 999 characters, handed to the logger unchanged.
    void LogLine(const char* format, ...);  // the engine's "wide" lines
    void LogLineA(const char* format, ...); // its narrow lines

    // Watcher (InstallWatcher.cpp).
    void ArmWatcher();
    void DisarmWatcher() { m_bWatchArmed.store(false); }

  private:
    void Initialize();
    void Shutdown();
    void ReadOsVersion();
    void BuildPaths();
    void BuildDeviceTable();
    void StartWatcher();
    void StopThreads();
    void emit(bool wide, const std::string& line);
    // One job of the machine at a time: a second DrvRefresh waits for the first one's job to end.
    // A job that holds it already keeps it. False, with the reason in the log, when the lock cannot
    // be had for another reason (the job then changes nothing; `refusal` then holds the reason).
    bool TakeJobLock(std::string* refusal = nullptr);
    void ReleaseJobLock();
    // The machine as an installation job finds it, kept until the job ends; false, with the reason
    // in the log, when it cannot be kept (the job then changes nothing; `refusal` then holds the reason).
    bool KeepMachineState(std::string* refusal = nullptr);
    // The end of an installation job: a failed one puts the machine back as it was found, and the
    // engine is idle again.
    void EndInstallJob();

    // Removal (DriverRemoval.cpp).
    int RemoveAll();
    int RemoveDevicesAndOemPacks();
    int RemoveDevices();
    void RemoveDevice(zel::setup::HDEVINFO set, zel::setup::SP_DEVINFO_DATA* device);
    // Whether a device id is one of the table's devices (its first row that matches).
    bool IsTableDevice(const std::string& deviceId) const;
    // What a node of the device tree is to the engine, by its whole id however long. One whose id
    // cannot be read may be a table device: no step touches it, and it counts as standing.
    struct TreeNode {
        enum Kind { Other, Own, Unreadable } kind;
        std::string text; // the id; for an unreadable node, what the log says of it
    };
    TreeNode IdentifyNode(zel::setup::HDEVINFO set, zel::setup::DEVINST devInst) const;
    // The first of the table's devices that stands after the device stage: a device, an unreadable
    // node, or a tree that cannot be listed (Unreadable, with the system's reason); none when none
    // does. The driver files then stay, and the removal is not complete.
    std::optional<TreeNode> StandingDevice() const;
    bool IsOwnOemInf(const std::string& fullPath);
    int UninstallOemInf(const std::string& fileName);
    // Packages of the store that still name a table device and the provider are named in the log,
    // and the removal is partial: whatever kept them (a text in UTF-16, a size past the limit); so
    // is an entry of the store that is no plain file, with its companion.
    void ReportLeftoverPackages(const zel::setup::MachineFolder& folder);
    bool NamesOwnDevice(const zel::setup::MachineFolder& folder, const std::string& name) const;
    // The files an own package of the store copied into the system and drivers folders: the batch
    // deletes them too, and what is still there after it is named and makes the removal partial.
    void AddPackageFiles(const zel::setup::MachineFolder& folder, const std::string& name);
    void ReportLeftoverFiles();
    // A step the system refused: its error code (ERROR_ACCESS_DENIED for the user's rights, 0 when
    // it gave none) and its words (empty when it said no more than the code).
    struct StepRefusal {
        uint32_t error = 0;
        std::string why;
    };
    // Each false or failed with the system's refusal in *refusal where it gave one.
    int CleanupBatch(StepRefusal* refusal);
    bool RunCleanupBatch(StepRefusal* refusal);
    // The clean-up's failure in the log, with what the system said of it.
    void LogCleanupRefusal(const StepRefusal& refusal);
    // The device list refused, as the log and the windows say it: with the system's reason (the
    // last setup call's detail) where it gave one.
    static std::string ListingRefusal();

    // Installation (DriverInstallation.cpp).
    void InstallThreadProc();
    int InstallDrivers();
    int CopyOemInf(const std::string& infPath);
    bool UpdateDeviceDriver(const std::string& hardwareId, const std::string& infPath);
    // A package past kMaxPackageBytes is named and makes the installation partial: true for it.
    bool RefuseLongPackage(const std::string& infPath);
    void raiseInstallProgress(int step);
    // Every present table device that still cannot work is named, no longer counted as installed,
    // and the installation is partial.
    void ReportDevicesWithoutDriver();

    // Watcher (InstallWatcher.cpp).
    void InstallWatcher();

    std::mutex m_loggerLock;
    InterfaceLogger* m_pLogger = nullptr;
    std::atomic<int> m_nBusy{0};
    int m_nOsMajor = 0;
    std::atomic<unsigned> m_nRemoveProgress{0};
    std::atomic<int> m_nInstallProgress{0};
    std::array<std::string, 10> m_paths;
    std::vector<DeviceEntry> m_devices;
    std::vector<DeviceEntry> m_installed;
    int m_nRemoveResult = 0;
    std::vector<std::string> m_packageFiles; // drive paths
    bool m_bRemovePartial = false;
    bool m_bRemoveChanged = false; // a device, package or file of the driver was removed
    std::string m_removeRefusal;   // written and read on the removing thread only
    std::string m_deviceRefusal;   // why the system refused the device RemoveDevice was given
    std::atomic<bool> m_bWatchArmed{false};
    std::atomic<bool> m_bSeenSinceArmed{false};
    std::atomic<bool> m_bWorkerDone{true};
    std::atomic<int> m_nInstallResult{0};
    std::atomic<bool> m_bInstallPartial{false};
    std::atomic<bool> m_bWatchFailed{false};
    std::atomic<bool> m_bWatchArmedForJob{false}; // the watcher ends this job (else the worker does)
    std::unique_ptr<zel::setup::InstallationSnapshot> m_keptState;
    std::atomic<int> m_nJobRemoveResult{kResultDone}; // the removal that began the job
    std::unique_ptr<zel::os::ClockEvent> m_hStopEvent;
    std::thread m_hWatcher;
    std::list<std::thread> m_workers;
    std::mutex m_jobLockGuard;
    std::unique_ptr<zel::os::InstanceLock> m_jobLock;
};
