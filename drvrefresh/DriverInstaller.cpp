// The engine's life: construction (paths, device table, watcher), log lines, shutdown.
#include "drvrefresh/DriverInstaller.h"

#include "drvrefresh/text.h"
#include "platform/os/process.h"
#include "platform/setup/setup_api.h"

#include <cstdarg>

namespace {

// Owns the engine's single instance and the life of its threads, its cross-process job lock and
// its logger. Construction fills the paths and the device table before the watcher thread starts,
// and destruction joins the threads before the lock and the logger go. A job takes the lock and
// keeps the machine's state at its start, and EndInstallJob restores or drops that state and makes
// the engine idle. Log lines from any of these threads pass through one mutex to the current
// logger.
constexpr const char* kJobLockName = "DrvRefreshJob";

std::unique_ptr<DriverInstaller>& instanceHolder() {
    static std::unique_ptr<DriverInstaller> holder;
    return holder;
}

} // namespace

DriverInstaller& DriverInstaller::Instance() {
    auto& holder = instanceHolder();
    // After DestroyInstance the holder is empty again, so the next call builds a fresh engine.
    if (!holder)
        holder = std::make_unique<DriverInstaller>();
    return *holder;
}

void DriverInstaller::DestroyInstance() {
    instanceHolder().reset();
}

DriverInstaller::DriverInstaller() {
    Initialize();
}

DriverInstaller::~DriverInstaller() {
    Shutdown();
}

// The order matters: the table copies package paths out of m_paths, and the watcher thread starts
// last, when the members it shares are filled.
void DriverInstaller::Initialize() {
    ReadOsVersion();
    BuildPaths();
    BuildDeviceTable();
    StartWatcher();
}

void DriverInstaller::ReadOsVersion() {
    int major = 0;
    // An unreadable version becomes 0, which InstallDrivers treats like any version below 6.
    m_nOsMajor = zel::setup::GetVersionMajor(&major) ? major : 0;
}

void DriverInstaller::GetOsVersion(int* major) const {
    if (major)
        *major = m_nOsMajor;
}

void DriverInstaller::BuildPaths() {
    const std::string windows = zel::setup::GetSystemWindowsDirectoryW();
    // The trailing backslash is relied on: AddPackageFiles cuts exactly one character off to get
    // the bare folder.
    m_paths[0] = windows + "\\";
    m_paths[1] = m_paths[0] + "inf\\";
    m_paths[2] = "bt878cap.inf";
    m_paths[3] = "bt878aud.inf";
    m_paths[4] = "tw6816cap.inf";
    m_paths[5] = "tw6816snd.inf";
    // The packages come from the program's own folder, never from whatever folder is current.
    const std::string folder = zel::os::programFolder().string();
    // Slots 6 to 9 are the full paths of the names in slots 2 to 5: for i = 2, m_paths[8] is the
    // folder plus "/tw6816cap.inf".
    for (int i = 0; i < 4; ++i)
        m_paths[6 + i] = folder + "/" + m_paths[2 + i];
}

void DriverInstaller::BuildDeviceTable() {
    struct Row {
        const char* venDev;
        // Index into m_paths, so 6 to 9 here.
        int path;
        const char* description;
    };
    static const Row rows[] = {
        {"VEN_109E&DEV_036E", 6, "Connexant BT Video"}, {"VEN_109E&DEV_0878", 7, "Connexant BT Audio"},
        {"VEN_1797&DEV_6810", 8, "Techwell TW Video"},  {"VEN_1797&DEV_6811", 8, "Techwell TW Video"},
        {"VEN_1797&DEV_6812", 8, "Techwell TW Video"},  {"VEN_1797&DEV_6813", 8, "Techwell TW Video"},
        {"VEN_1797&DEV_6814", 9, "TechWell TW Audio"},  {"VEN_1797&DEV_6815", 9, "TechWell TW Audio"},
        {"VEN_1797&DEV_6816", 9, "TechWell TW Audio"},  {"VEN_1797&DEV_6817", 9, "TechWell TW Audio"},
    };
    for (const Row& r : rows)
        m_devices.push_back(
            {r.venDev, std::string("PCI\\") + r.venDev, m_paths[size_t(r.path)], r.description});
    // Runs after hardwareId was built from the upper-case text, because the two are sought in
    // different texts: "ven_109e&dev_036e" in lower-cased INF files, "PCI\VEN_109E&DEV_036E" in
    // device ids.
    for (DeviceEntry& d : m_devices)
        d.venDev = drvrefresh::lowerCase(d.venDev);
}

void DriverInstaller::StartWatcher() {
    m_hStopEvent = std::make_unique<zel::os::ClockEvent>(true, false);
    // The ticket is reserved on the starting thread, before the new one runs.
    m_hWatcher = std::thread([this, ticket = zel::os::reserveClockParticipant()] {
        zel::os::ClockParticipant participant(ticket);
        InstallWatcher();
    });
}

void DriverInstaller::Shutdown() {
    // The threads end first, since they may still hold the job lock and write log lines.
    StopThreads();
    ReleaseJobLock();
    SetLogger(nullptr);
}

void DriverInstaller::StopThreads() {
    if (m_hStopEvent)
        m_hStopEvent->set();
    if (m_hWatcher.joinable())
        m_hWatcher.join();
    // A worker only waits on the clock and never on a window, so it ends on its own.
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
    m_workers.clear();
    // Destroyed only after the joins, when neither the watcher nor a worker can still be using it.
    m_hStopEvent.reset();
}

bool DriverInstaller::TakeJobLock(std::string* refusal) {
    {
        // An installation that follows a removal finds the lock already held here. The guard is
        // dropped before the wait below, which may be long, so it covers only access to the
        // pointer.
        std::lock_guard guard(m_jobLockGuard);
        if (m_jobLock)
            return true;
    }
    bool held = false;
    std::string why;
    auto lock = zel::os::InstanceLock::acquire(kJobLockName, &held, &why);
    // Only a lock held by another copy is waited for; any other refusal falls through to the
    // failure below.
    if (!lock && held) {
        LogLine("Ожидание завершения работы другой копии программы...");
        lock = zel::os::InstanceLock::waitFor(kJobLockName, &why);
    }
    // Without its lock the job could run beside another copy's: it does not run at all.
    if (!lock) {
        LogLineA("Ошибка: другая копия программы не может быть исключена, операция не выполняется: %s",
                 why.c_str());
        if (refusal)
            *refusal = why;
        return false;
    }
    std::lock_guard guard(m_jobLockGuard);
    m_jobLock = std::move(lock);
    return true;
}

void DriverInstaller::ReleaseJobLock() {
    std::lock_guard guard(m_jobLockGuard);
    m_jobLock.reset();
}

bool DriverInstaller::KeepMachineState(std::string* refusal) {
    std::string why;
    m_keptState = zel::setup::InstallationSnapshot::take(&why);
    if (!m_keptState) {
        LogLineA("Ошибка: состояние системы нельзя сохранить, установка не выполняется: %s", why.c_str());
        if (refusal)
            *refusal = why;
    }
    return m_keptState != nullptr;
}

// Called by the worker when the watcher was not armed for this job.
void DriverInstaller::EndInstallJob() {
    // A failed part of the job (the removal that began it, a step of the installation) fails it
    // whole: the machine goes back to the state the job found.
    const bool failed = m_nInstallResult != kResultDone || m_nJobRemoveResult != kResultDone;
    // There is no kept state when the job failed before taking it; nothing is restored then, but
    // the result still becomes a failure.
    if (failed && m_keptState) {
        const std::vector<std::string> left = m_keptState->restore();
        LogLineA("");
        if (left.empty())
            LogLineA("Установка отменена: система возвращена в прежнее состояние.");
        else
            LogLineA("Установка отменена, но система возвращена в прежнее состояние не полностью:");
        for (const std::string& what : left)
            LogLineA(" %s", what.c_str());
    }
    // A clean installation after a partial removal (0 and -3) thus ends as -1.
    if (failed)
        m_nInstallResult = kResultInstallFailed;
    m_keptState.reset();
    // Reset so that a later installation without a removal is not failed by this one's.
    m_nJobRemoveResult = kResultDone;
    m_nInstallProgress = 100;
    ReleaseJobLock();
    // Comes last: once it is 0, StartInstall or RemoveDrivers may begin a new job and reset these
    // members.
    m_nBusy = 0;
}

void DriverInstaller::SetLogger(InterfaceLogger* logger) {
    std::lock_guard lock(m_loggerLock);
    m_pLogger = logger;
}

void DriverInstaller::emit(bool wide, const std::string& line) {
    // Held during the logger's call, which is why SetLogger returns only when no line is under
    // way. The mutex is not recursive, so a logger must not log or call SetLogger from inside its
    // callback.
    std::lock_guard lock(m_loggerLock);
    if (!m_pLogger)
        return;
    if (wide)
        m_pLogger->LogW(L"%ls", drvrefresh::widen(line).c_str());
    else
        m_pLogger->LogA("%s", line.c_str());
}

void DriverInstaller::LogLine(const char* format, ...) {
    {
        // Released before emit takes it again; emit repeats the null check because the logger may
        // be withdrawn in between.
        std::lock_guard lock(m_loggerLock);
        if (!m_pLogger)
            return; // not even formatted
    }
    va_list args;
    va_start(args, format);
    const std::string line =
        drvrefresh::firstChars(drvrefresh::formatV(format, args), drvrefresh::kLineChars - 1);
    va_end(args);
    emit(true, line);
}

void DriverInstaller::LogLineA(const char* format, ...) {
    {
        std::lock_guard lock(m_loggerLock);
        if (!m_pLogger)
            return;
    }
    va_list args;
    va_start(args, format);
    const std::string line = drvrefresh::formatLineV(format, args);
    va_end(args);
    emit(false, line);
}
