#include "drvrefresh/InstallWatcher.h"
#include "drvrefresh/tests/drvrefresh_fixture.h"
#include "drvrefresh/text.h"
#include "platform/os/instance_lock.h"
#include "platform/os/process.h"
#include "platform/os/tests/refused_locks.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/hive_faults.h"
#include "platform/setup/machine_files.h"
#include "platform/setup/setup_api.h"
#include "platform/ui/desktop.h"

#include <chrono>
#include <cstdarg>
#include <future>
#include <thread>

using namespace drvtest;
using Lines = std::vector<std::string>;

void RecordingLogger::LogW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = drvrefresh::narrow(drvrefresh::formatLineV(format, args));
    va_end(args);
    record(line);
}

void RecordingLogger::LogA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = drvrefresh::formatLineV(format, args);
    va_end(args);
    record(line);
}

void RecordingLogger::record(const std::string& line) {
    {
        std::lock_guard g(lock_);
        lines_.push_back(line);
    }
    if (onLine)
        onLine(line);
}

namespace {

// The lock that keeps the jobs of two copies apart.
const char* const kJobLock = "DrvRefreshJob";
const char* const kNotShipped = " Ошибка: 2 (файла нет: он не входит в эту установку)";
const char* const kNoDevice = "ERROR_NO_SUCH_DEVINST (такого устройства в компьютере нет)";

std::string program(const char* name) {
    return (zel::os::programFolder() / name).string();
}

Lines installLinesBelow6(const std::string& removedAll) {
    Lines l = {"",
               "Установка OEM-паков.",
               program("bt878cap.inf"),
               " Ok.",
               program("bt878aud.inf"),
               kNotShipped,
               program("tw6816cap.inf"),
               kNotShipped,
               program("tw6816snd.inf"),
               kNotShipped,
               "",
               "Поиск новых Plug-And-Play устройств",
               "Установка: Connexant BT Video - ven_109e&dev_036e",
               " Ok",
               "Установка: Connexant BT Audio - ven_109e&dev_0878",
               kNoDevice};
    for (const char* vd : {"6810", "6811", "6812", "6813"}) {
        l.push_back(std::string("Установка: Techwell TW Video - ven_1797&dev_") + vd);
        l.push_back(kNoDevice);
    }
    for (const char* vd : {"6814", "6815", "6816", "6817"}) {
        l.push_back(std::string("Установка: TechWell TW Audio - ven_1797&dev_") + vd);
        l.push_back(kNoDevice);
    }
    for (const char* s : {"", "Установка завершена.", "Установлено: Connexant BT Video", ""})
        l.push_back(s);
    return l;
}

} // namespace

TEST_F(DrvRefreshMachine, RemovalLogsTheGoldenLinesAndRemovesEverything) {
    uint32_t error = 0;
    ASSERT_EQ(zel::setup::storeOemInf(program("Bt878cap.inf"), &error), "oem0.inf");
    const std::string id = btDeviceId();
    RecordingLogger log;
    engine().SetLogger(&log);
    EXPECT_EQ(engine().RemoveDrivers(), kResultDone);
    EXPECT_EQ(log.lines(), (Lines{"Удаление устройств:", "Удаление " + id, " OK", "", "Удаление OEM-паков",
                                  "Удаление oem0.inf :", " Ok.", "",
                                  "Создание командного файла для удаления оставшихся файлов драйвера...",
                                  " Исполнение...", "  Ok.", ""}));
    EXPECT_EQ(engine().GetRemoveProgress(), 100u);
    EXPECT_FALSE(engine().IsBusy());
    EXPECT_TRUE(zel::setup::deviceNodes().empty());
    EXPECT_TRUE(zel::setup::oemInfNames().empty());
    // The batch removed what it names, itself included.
    EXPECT_TRUE(
        zel::setup::matchingNames(*zel::setup::machinePath("C:\\WINDOWS\\system32\\drivers"), "*").empty());
}

TEST_F(DrvRefreshMachine, CleanupBatchBytesAreQuotedLinesEndedByLineFeeds) {
    zel::setup::injectFailure("CreateProcessW", 5);
    RecordingLogger log;
    engine().SetLogger(&log);
    EXPECT_EQ(engine().RemoveDrivers(), kResultPartial); // the clean-up did not run
    EXPECT_EQ(log.lines()[log.lines().size() - 2], "  Ошибка. Возможно, недостаточно прав у пользователя.");
    auto batch =
        zel::setup::readFile(*zel::setup::machinePath("C:\\WINDOWS\\system32\\drivers\\_zeldrvdel.bat"));
    ASSERT_TRUE(batch);
    EXPECT_EQ(*batch, "del /q /f \"C:\\WINDOWS\\inf\\bt878cap.*\"\n"
                      "del /q /f \"C:\\WINDOWS\\inf\\bt878aud.*\"\n"
                      "del /q /f \"C:\\WINDOWS\\system32\\drivers\\bt878cap.sys\"\n"
                      "del /q /f \"C:\\WINDOWS\\system32\\drivers\\bt878aud.sys\"\n"
                      "del /q /f \"C:\\WINDOWS\\inf\\tw6816cap.*\"\n"
                      "del /q /f \"C:\\WINDOWS\\inf\\tw6816snd.*\"\n"
                      "del /q /f \"C:\\WINDOWS\\system32\\drivers\\tw6816cap.sys\"\n"
                      "del /q /f \"C:\\WINDOWS\\system32\\drivers\\tw6816snd.sys\"\n"
                      "del /q /f \"C:\\WINDOWS\\system32\\drivers\\windrvr.sys\"\n"
                      "del /q /f \"C:\\WINDOWS\\system32\\drivers\\_zeldrvdel.bat\"\n");
    // An unfinished batch is never started: with nothing else left to remove, nothing was.
    zel::setup::clearInjectedFailures();
    zel::setup::injectFailure("WriteFile", 29, 1);
    EXPECT_EQ(engine().RemoveDrivers(), kResultFailed);
    EXPECT_TRUE(zel::setup::machinePath("C:\\WINDOWS\\system32\\drivers\\_zeldrvdel.bat").has_value());
}

// A failed device stage removes nothing: the devices and their service stay, and so do the
// packages and the files the devices load (no clean-up batch is written or run).
TEST_F(DrvRefreshMachine, RemovalFailuresAreReportedAsTheirOwnResults) {
    const fs::path module = installDriver();
    RecordingLogger log;
    engine().SetLogger(&log);
    zel::setup::injectFailure("SetupDiGetClassDevsExW", 5, 1);
    EXPECT_EQ(engine().RemoveDrivers(), kResultFailed);
    Lines lines = log.lines();
    EXPECT_EQ(lines.front(), "Удаление устройств:");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Удаление OEM-паков"), 0);
    EXPECT_EQ(lines[lines.size() - 2], "Устройства не удалены: файлы драйвера оставлены в системе.");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), " Исполнение..."), 0);
    EXPECT_EQ(zel::setup::deviceNodes().size(), 1u);
    EXPECT_TRUE(fs::exists(module));
    EXPECT_EQ(zel::setup::oemInfNames(), std::vector<std::string>{"oem0.inf"});
    EXPECT_TRUE(zel::setup::matchingNames(*zel::setup::machinePath("C:\\WINDOWS\\system32\\drivers"),
                                          "_zeldrvdel.bat")
                    .empty());

    zel::setup::setDevicesInUse({btDeviceId()});
    EXPECT_EQ(engine().RemoveDrivers(), kResultPartial);
    lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), " Необходима перезагрузка системы и повторное удаление"),
              lines.end());

    // Nothing to remove but a device that is refused: nothing changed, so the removal failed.
    zel::hw::Machine::load(root.path() / "hardware/machine.json")->writePnpEntries();
    zel::setup::setUserIsAdministrator(false);
    EXPECT_EQ(engine().RemoveDrivers(), kResultFailed);
    lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), " Не удаось удалить устройство"), lines.end());
}

TEST_F(DrvRefreshMachine, InstallationBelowVersion6LogsTheGoldenLinesAndInstallsTheDriver) {
    RecordingLogger log;
    engine().SetLogger(&log);
    ASSERT_EQ(engine().RemoveDrivers(), kResultDone);
    const size_t removalLines = log.lines().size();
    ASSERT_EQ(engine().StartInstall(), 0);
    EXPECT_TRUE(engine().IsBusy());
    EXPECT_EQ(engine().StartInstall(), kResultBusy); // a second job never starts
    EXPECT_EQ(engine().RemoveDrivers(), kResultBusy);
    ASSERT_GE(runUntilIdle(60000), 0);
    const Lines all = log.lines();
    EXPECT_EQ(Lines(all.begin() + long(removalLines), all.end()), installLinesBelow6(""));
    EXPECT_EQ(engine().GetInstallProgress(), 100u);
    EXPECT_EQ(engine().GetInstallResult(), kResultDone);
    const auto node = zel::setup::deviceNode(btDeviceId());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->service, "Bt878cap");
    EXPECT_TRUE(fs::exists(*zel::setup::machinePath("C:\\WINDOWS\\system32\\drivers\\Bt878cap.sys")));
    auto service = zel::reg::Key::open("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->readString("ImagePath"), "system32\\drivers\\Bt878cap.sys");
}

TEST_F(DrvRefreshMachine, InstallationFromVersion6LeavesTheDevicesToTheSystem) {
    DriverInstaller::DestroyInstance();
    zel::setup::setOsVersion(6, 1);
    RecordingLogger log;
    engine().SetLogger(&log);
    engine().RemoveDrivers();
    const size_t removalLines = log.lines().size();
    engine().StartInstall();
    ASSERT_GE(runUntilIdle(60000), 0);
    const Lines all = log.lines();
    EXPECT_EQ(Lines(all.begin() + long(removalLines), all.end()),
              (Lines{"Подтвердите установку драйверов.", "", "Установка OEM-паков.", program("bt878cap.inf"),
                     " Ok.", program("bt878aud.inf"), kNotShipped, program("tw6816cap.inf"), kNotShipped,
                     program("tw6816snd.inf"), kNotShipped, "", "Поиск новых Plug-And-Play устройств"}));
    EXPECT_EQ(zel::setup::deviceNode(btDeviceId())->service, "Bt878cap"); // installed by the system
    EXPECT_EQ(engine().GetInstallProgress(), 100u);
}

TEST_F(DrvRefreshMachine, FailedReenumerationEndsAtTheIdleLimitAsAFailure) {
    RecordingLogger log;
    engine().SetLogger(&log);
    zel::setup::injectFailure("CM_Reenumerate_DevNode", 0, 1);
    engine().StartInstall();
    runClock(1000);
    EXPECT_EQ(engine().GetInstallProgress(), 25u);
    EXPECT_TRUE(engine().IsBusy());
    const int64_t took = runUntilIdle(60000);
    EXPECT_GE(took, 80 * 350 - 1000 - 350);
    EXPECT_LE(took, 80 * 350);
    // The failure is named, and the machine is put back: the package this installation stored
    // goes again.
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Ошибка. CM_Reenumerate_DevNode 19");
    EXPECT_EQ(lines.back(), "Установка отменена: система возвращена в прежнее состояние.");
    EXPECT_EQ(zel::setup::oemInfNames(), std::vector<std::string>{});
    EXPECT_EQ(engine().GetInstallResult(), kResultInstallFailed);
}

// A removal that begins an installation and the installation after it are one job: when a device's
// driver cannot be updated, the machine goes back to what the removal found, working driver and all.
TEST_F(DrvRefreshMachine, FailedInstallationPutsBackWhatItsRemovalTook) {
    const fs::path module = installDriver();
    ASSERT_EQ(zel::setup::deviceProblem(btDeviceId()), 0u);

    RecordingLogger log;
    engine().SetLogger(&log);
    zel::setup::injectFailure("UpdateDriverForPlugAndPlayDevicesW", zel::setup::ERROR_ACCESS_DENIED);
    EXPECT_EQ(engine().RemoveDrivers(true), kResultDone);
    EXPECT_FALSE(fs::exists(module)); // the removal itself did its part
    ASSERT_EQ(engine().StartInstall(), 0);
    ASSERT_GE(runUntilIdle(60000), 0);
    EXPECT_EQ(engine().GetInstallResult(), kResultInstallFailed);
    EXPECT_EQ(log.lines().back(), "Установка отменена: система возвращена в прежнее состояние.");
    EXPECT_TRUE(fs::exists(module));
    EXPECT_EQ(zel::setup::deviceProblem(btDeviceId()), 0u);
    EXPECT_EQ(zel::setup::oemInfNames(), std::vector<std::string>{"oem0.inf"});
    EXPECT_FALSE(fs::exists(root.path() / "setup-undo"));
}

// The registry refuses the enumeration's write (its lock file has become a folder): the worker
// names the failure and the installation fails, never taking the program down.
TEST_F(DrvRefreshMachine, RegistryFailureAtEnumerationIsAFailedInstallation) {
    RecordingLogger log;
    engine().SetLogger(&log);
    zel::reg::Key::open("HKLM\\SYSTEM\\CurrentControlSet\\Enum")->deleteSubKey("PCI");
    const fs::path lock = zel::reg::detail::storeFilePath(zel::reg::Hive::LocalMachine).string() + ".lock";
    fs::remove(lock);
    fs::create_directory(lock);
    engine().StartInstall();
    EXPECT_GE(runUntilIdle(60000), 0);
    const Lines lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Ошибка. CM_Reenumerate_DevNode 19"), lines.end());
    EXPECT_EQ(engine().GetInstallResult(), kResultInstallFailed);
    fs::remove(lock);
}

// The job lock that cannot be had for another reason than another copy's job: no job runs beside
// one that may be running, the log says why, neither the removal nor the installation reports
// success, and the installed driver stays as it was.
class RefusedJobLock : public DrvRefreshMachine,
                       public ::testing::WithParamInterface<zel::os::test::Planter> {};

TEST_P(RefusedJobLock, IsSaidAndNoJobRuns) {
    SKIP_UNLESS_PLANTABLE(GetParam());
    const fs::path module = installDriver();
    const std::string device = btDeviceId();
    ASSERT_EQ(zel::setup::deviceProblem(device), 0u);
    for (const auto& refusal : zel::os::test::lockRefusalsBy(GetParam())) {
        SCOPED_TRACE(refusal.what);
        const std::string said = refusal.plant(root.path(), kJobLock);
        ASSERT_FALSE(said.empty());
        const std::string refused =
            "Ошибка: другая копия программы не может быть исключена, операция не выполняется: lock \"" +
            std::string(kJobLock) + "\": " + said;
        RecordingLogger log;
        engine().SetLogger(&log);
        EXPECT_EQ(engine().RemoveDrivers(), kResultFailed);
        EXPECT_EQ(log.lines(), Lines{refused});
        EXPECT_EQ(engine().RemoveDrivers(true), kResultFailed);
        ASSERT_EQ(engine().StartInstall(), 0);
        ASSERT_GE(runUntilIdle(60000), 0);
        EXPECT_EQ(engine().GetInstallResult(), kResultInstallFailed);
        EXPECT_EQ(log.lines(), (Lines{refused, refused, refused}));
        engine().SetLogger(nullptr);
        zel::os::test::clearLockRefusal(root.path());
        EXPECT_TRUE(fs::exists(module));
        EXPECT_EQ(zel::setup::deviceProblem(device), 0u);
        EXPECT_EQ(zel::setup::oemInfNames(), std::vector<std::string>{"oem0.inf"});
    }
}
INSTANTIATE_TEST_SUITE_P(Planters, RefusedJobLock, zel::os::test::kPlanters, zel::os::test::planterName);

// While another copy's job holds the lock a job waits for it, says so, and runs once it is free.
TEST_F(DrvRefreshMachine, JobWaitsForAnotherCopysJob) {
    auto other = zel::os::InstanceLock::acquire(kJobLock);
    ASSERT_TRUE(other);
    RecordingLogger log;
    engine().SetLogger(&log);
    auto removal = std::async(std::launch::async, [this] { return engine().RemoveDrivers(); });
    for (int i = 0; i < 6000 && log.lines().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(log.lines(), Lines{"Ожидание завершения работы другой копии программы..."});
    EXPECT_TRUE(engine().IsBusy());
    EXPECT_EQ(zel::setup::deviceNodes().size(), 1u); // nothing done yet
    other.reset();
    EXPECT_EQ(removal.get(), kResultDone);
    EXPECT_TRUE(zel::setup::deviceNodes().empty());
}

TEST_F(DrvRefreshMachine, UnreadableVersionTakesTheOldBranchAndEndsAtTheIdleLimit) {
    DriverInstaller::DestroyInstance();
    zel::setup::injectFailure("GetVersionExW", 0, 1);
    int major = -1;
    engine().GetOsVersion(&major);
    EXPECT_EQ(major, 0);
    RecordingLogger log;
    engine().SetLogger(&log);
    engine().StartInstall();
    const int64_t took = runUntilIdle(60000);
    EXPECT_GE(took, 80 * 350);
    const Lines lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Установлено: Connexant BT Video"), lines.end());
}

TEST_F(DrvRefreshMachine, PathsDeviceTableAndLines) {
    EXPECT_EQ(engine().paths()[0], "C:\\WINDOWS\\");
    EXPECT_EQ(engine().paths()[1], "C:\\WINDOWS\\inf\\");
    EXPECT_EQ(engine().paths()[7], program("bt878aud.inf")); // the program's folder, not the current one
    EXPECT_EQ(engine().devices()[6].venDev, "ven_1797&dev_6814");
    EXPECT_EQ(engine().devices()[6].hardwareId, "PCI\\VEN_1797&DEV_6814");
    EXPECT_TRUE(engine().IsRestartRecommended());

    RecordingLogger log;
    engine().LogLine("%s", "lost"); // no logger yet
    engine().SetLogger(&log);
    engine().LogLine("%s", std::string(1500, 'x').c_str());
    engine().LogLineA("%s", std::string(1500, 'y').c_str());
    engine().LogLine("%s", "D:\\100%s\\x.inf");
    std::string cyrillic;
    for (int i = 0; i < 600; ++i)
        cyrillic += "я";
    engine().LogLine("%s", cyrillic.c_str()); // characters, not bytes, count
    const Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(999, 'x'));
    EXPECT_EQ(lines[1], std::string(999, 'y'));
    EXPECT_EQ(lines[2], "D:\\100%s\\x.inf");
    EXPECT_EQ(lines[3].size(), 1200u);
}

// The poll on which a job ends, for patterns of polls that saw the system's installation.
TEST(InstallWatcher, EndingPollForPollPatterns) {
    struct Case {
        const char* name;
        std::function<bool(int)> seenAt; // poll 1, 2, ...
        bool workerDoneFrom1;
        int workerDoneAt;
        int endsAt;
    };
    const Case cases[] = {
        {"never seen: the idle limit", [](int) { return false; }, true, 0, 80},
        {"seen at polls 3 to 6", [](int p) { return p >= 3 && p <= 6; }, true, 0, 11},
        {"seen at the first poll only", [](int p) { return p == 1; }, true, 0, 6},
        {"seen twice with a gap", [](int p) { return p == 2 || p == 5; }, true, 0, 10},
        {"seen up to poll 79", [](int p) { return p <= 79; }, true, 0, 84},
        {"gone, but the worker returns later", [](int p) { return p == 1; }, false, 20, 20},
        {"idle limit, worker later", [](int) { return false; }, false, 95, 95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchCount count;
        bool seenSinceArmed = false;
        int ended = 0;
        for (int poll = 1; poll <= 200 && !ended; ++poll) {
            const bool seen = c.seenAt(poll);
            seenSinceArmed |= seen;
            const bool workerDone = c.workerDoneFrom1 || poll >= c.workerDoneAt;
            if (count.poll(seen, seenSinceArmed) && workerDone)
                ended = poll;
        }
        EXPECT_EQ(ended, c.endsAt);
    }
}

TEST_F(DrvRefreshMachine, WatcherLocksTheWizardWhileWatching) {
    engine().RemoveDrivers();
    engine().StartInstall();
    bool sawDisabled = false;
    for (int i = 0; i < 300 && engine().IsBusy(); ++i) {
        runClock(10);
        for (const auto& w : zel::ui::desktopWindows())
            if (w.title == "Found New Hardware Wizard" && !w.enabled && !w.childrenEnabled)
                sawDisabled = true;
    }
    EXPECT_TRUE(sawDisabled);
}

// Which packages in the INF folder a removal takes as its own and uninstalls.
TEST_F(DrvRefreshMachine, RemovalUninstallsOnlyItsOwnPackages) {
    const std::string own = "; package\n[Version]\nProvider=Velmora\n[Models]\nD=S,PCI\\VEN_109E&DEV_036E\n";
    auto padded = [](std::string text, size_t size) {
        text.resize(size, ' ');
        return text;
    };
    std::string utf16 = "\xFF\xFE";
    for (char c : own)
        utf16 += std::string(1, c) + '\0';
    struct Package {
        const char* name;
        std::string bytes;
        bool removed;
    };
    const Package packages[] = {
        {"oem0.inf", padded(own, 10000), true},
        {"oem1.inf", padded(own, 10001), false},
        {"oem2.inf", utf16, false},
        {"oem3.inf", "; x\n[Version]\nProvider=Velmora\n", false},
        {"oem4.inf", "; x\n[Models]\nD=S,PCI\\VEN_109E&DEV_036E\n", false},
        {"oem5.inf", "VEN_109E&DEV_036E ; Velmora\n", false},
        {"OEM6.INF", "; x\n[Version]\nProvider=VELMORA\nven_1797&dev_6816\n", true},
    };
    const auto folder = *zel::setup::machinePath("C:\\WINDOWS\\inf");
    fs::create_directories(folder);
    for (const Package& p : packages)
        std::ofstream(folder / p.name, std::ios::binary) << p.bytes;
    RecordingLogger log;
    engine().SetLogger(&log);
    // What stays that names one of the devices and the provider is named, and the removal is partial.
    EXPECT_EQ(engine().RemoveDrivers(), kResultPartial);
    for (const Package& p : packages)
        EXPECT_EQ(!fs::exists(folder / p.name), p.removed) << p.name;
    const Lines lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Удаление OEM6.INF :"), lines.end());
    Lines named;
    for (const std::string& line : lines)
        if (line.rfind("Пакет драйвера остался в системе: ", 0) == 0)
            named.push_back(line.substr(line.rfind('\\') + 1));
    EXPECT_EQ(named, (Lines{"oem1.inf", "oem2.inf"}));
}

// Links inside the machine root that lead out of it are never followed: neither a linked INF
// folder nor a linked batch file lets the removal touch the files behind them.
TEST_F(DrvRefreshMachine, RemovalNeverFollowsLinksOutOfTheMachine) {
    const fs::path outside = root.path().parent_path() / ("outside-" + root.path().filename().string());
    fs::create_directories(outside / "inf");
    const std::string package = "[Version]\nProvider=Velmora\n[M]\nx=y,PCI\\VEN_109E&DEV_036E\n";
    for (const char* name : {"bt878cap.inf", "oem7.inf"})
        std::ofstream(outside / "inf" / name) << package;
    std::ofstream(outside / "precious.txt") << "keep";
    const fs::path windows = *zel::setup::machinePath("C:\\WINDOWS");
    fs::create_directories(windows / "system32/drivers");
    fs::create_directory_symlink(outside / "inf", windows / "inf");
    fs::create_symlink(outside / "precious.txt", windows / "system32/drivers/_zeldrvdel.bat");

    RecordingLogger log;
    engine().SetLogger(&log);
    engine().RemoveDrivers();
    EXPECT_TRUE(fs::exists(outside / "inf/bt878cap.inf"));
    EXPECT_TRUE(fs::exists(outside / "inf/oem7.inf"));
    EXPECT_EQ(zel::setup::readFile(outside / "precious.txt"), "keep");
    fs::remove_all(outside);
}

// Without administrator rights no device goes, nothing of the clean-up is written, and the log says so.
TEST_F(DrvRefreshMachine, RemovalWithoutRightsLeavesNoBatchAndSaysSo) {
    zel::setup::setUserIsAdministrator(false);
    RecordingLogger log;
    engine().SetLogger(&log);
    EXPECT_EQ(engine().RemoveDrivers(), kResultFailed); // nothing was removed
    const Lines lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  Ok."), 0);
    EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
              (Lines{"", "Не все устройства удалены: файлы драйвера оставлены в системе.",
                     " Устройство осталось в системе: " + btDeviceId(), ""}));
    EXPECT_EQ(engine().RemoveRefusal(), ""); // the rights are the reason, and the windows say so
    const auto drivers = zel::setup::machinePath("C:\\WINDOWS\\system32\\drivers");
    EXPECT_TRUE(zel::setup::matchingNames(*drivers, "_zeldrvdel.bat").empty());
}

namespace {

const char* kTwoBoards = R"({"cameras": [{"id": "c1"}, {"id": "c2"}],
  "pci": [{"type": "bt878", "bus": 3, "slot": 1, "inputs": ["c1"]},
          {"type": "bt878", "bus": 4, "slot": 1, "inputs": ["c2"]}]})";

} // namespace

// A device that the system does not remove keeps what it loads: its driver's module, its package
// and its service stay, so it still works, whether every device's removal was refused or one of
// several; the log and the result say why where the system said it. Once nothing stands in the
// way, the next removal takes everything.
TEST_F(DrvRefreshMachine, DevicesLeftStandingKeepTheirDriver) {
    setUpMachine(kTwoBoards, 5);
    const fs::path registryLock =
        zel::reg::detail::storeFilePath(zel::reg::Hive::LocalMachine).string() + ".lock";
    struct Refusal {
        const char* what;
        size_t standing;
        int result; // failed when nothing at all was removed
        bool saysWhy;
        std::function<void()> plant, lift;
    };
    const Refusal refusals[] = {
        {"every device: the registry cannot be written", 2, kResultFailed, true,
         [&] {
             fs::remove(registryLock);
             fs::create_directory(registryLock);
         },
         [&] { fs::remove(registryLock); }},
        {"one of several: refused by the system", 1, kResultPartial, false,
         [] { zel::setup::injectFailure("SetupDiCallClassInstaller", zel::setup::ERROR_ACCESS_DENIED, 1); },
         [] { zel::setup::clearInjectedFailures(); }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const fs::path module = installDriver();
        ASSERT_EQ(zel::setup::deviceNodes().size(), 2u);
        RecordingLogger log;
        engine().SetLogger(&log);
        refusal.plant();
        EXPECT_EQ(engine().RemoveDrivers(), refusal.result);
        refusal.lift();
        const auto standing = zel::setup::deviceNodes();
        EXPECT_EQ(standing.size(), refusal.standing);
        for (const auto& node : standing)
            EXPECT_EQ(zel::setup::deviceProblem(node.instanceId), 0u) << node.instanceId;
        EXPECT_TRUE(fs::exists(module));
        EXPECT_EQ(zel::setup::oemInfNames(), std::vector<std::string>{"oem0.inf"});
        EXPECT_TRUE(zel::reg::keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap"));
        const Lines lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), " Не удаось удалить устройство"),
                  long(refusal.standing));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), " Исполнение..."), 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Не все устройства удалены: файлы драйвера оставлены в системе."),
                  1);
        EXPECT_TRUE(zel::setup::matchingNames(*zel::setup::machinePath("C:\\WINDOWS\\system32\\drivers"),
                                              "_zeldrvdel.bat")
                        .empty());
        if (refusal.saysWhy) {
            EXPECT_NE(engine().RemoveRefusal().find("cannot open the lock file"), std::string::npos)
                << engine().RemoveRefusal();
            EXPECT_NE(std::find(lines.begin(), lines.end(), "  " + engine().RemoveRefusal()), lines.end());
        } else {
            EXPECT_EQ(engine().RemoveRefusal(), "");
        }
        // Nothing in the way: everything goes.
        EXPECT_EQ(engine().RemoveDrivers(), kResultDone);
        EXPECT_TRUE(zel::setup::deviceNodes().empty());
        EXPECT_FALSE(fs::exists(module));
        EXPECT_TRUE(zel::setup::oemInfNames().empty());
        engine().SetLogger(nullptr);
        zel::hw::Machine::load(root.path() / "hardware/machine.json")->writePnpEntries();
    }
}

// What the removal cannot tell from the device tree is never taken for gone: a device whose id
// cannot be read, or a tree that can no longer be listed once the devices and the package went,
// keeps the driver's files, and the result and the reason say so. A node of another device is no
// business of the removal's, however long its id. Once the cause is gone, everything goes.
TEST_F(DrvRefreshMachine, WhatTheRemovalCannotTellKeepsTheDriverAndIsSaid) {
    const fs::path worldLock = zel::os::test::lockFileOf(root.path(), "SetupWorld");
    const std::string strayNode =
        "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1234&DEV_0001\\" + std::string(180, 'a');
    struct Case {
        const char* what;
        std::function<void(RecordingLogger&)> plant;
        int result;
        std::string refusal; // "" when the removal takes the whole driver
    };
    const Case cases[] = {
        {"another device's node whose id is longer than 200 characters",
         [&](RecordingLogger&) { zel::reg::Key::create(strayNode).writeString("DeviceDesc", "Other"); },
         kResultDone, ""},
        {"a device whose id cannot be read",
         [](RecordingLogger&) { zel::setup::injectFailure("CM_Get_Device_ID_ExW", 5); }, kResultFailed,
         "Не удалось прочитать идентификатор устройства 1: код 0x13"},
        {"the device list refused once the package is gone",
         [&](RecordingLogger& log) {
             log.onLine = [&, package = false](const std::string& line) mutable {
                 if (package && line == " Ok.")
                     ::chmod(worldLock.c_str(), 0666); // another program opens the lock to all
                 package = line == "Удаление oem0.inf :";
             };
         },
         kResultPartial,
         "Не удалось получить список устройств: lock \"SetupWorld\": " + worldLock.string() +
             " is open to other users (mode 0666)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path module = installDriver();
        RecordingLogger log;
        engine().SetLogger(&log);
        c.plant(log);
        EXPECT_EQ(engine().RemoveDrivers(), c.result);
        EXPECT_EQ(btDeviceId().empty(), c.result != kResultFailed); // untouched when nothing was removed
        engine().SetLogger(nullptr);
        zel::setup::clearInjectedFailures();
        ::chmod(worldLock.c_str(), 0600);
        const Lines lines = log.lines();
        EXPECT_EQ(fs::exists(module), !c.refusal.empty());
        EXPECT_EQ(engine().RemoveRefusal(), c.refusal);
        if (!c.refusal.empty()) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), " " + engine().RemoveRefusal()), lines.end());
            EXPECT_TRUE(zel::reg::keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap"));
            // Nothing in the way: everything goes.
            EXPECT_EQ(engine().RemoveDrivers(), kResultDone);
            EXPECT_FALSE(fs::exists(module));
        }
        EXPECT_TRUE(zel::setup::oemInfNames().empty());
        EXPECT_EQ(zel::reg::keyExists(strayNode), c.refusal.empty());
        zel::reg::deleteTree(strayNode);
        zel::hw::Machine::load(root.path() / "hardware/machine.json")->writePnpEntries();
    }
}

// The registry made unreadable or damaged while an installation runs, as its driver updates begin:
// it is never a machine without the devices. The updates and the last look at the devices say the
// registry's reason, and the installation fails instead of ending as one that had nothing to do.
class InstallationOnARegistryNotRead : public DrvRefreshMachine,
                                       public ::testing::WithParamInterface<zel::reg::test::HiveFault> {};

TEST_P(InstallationOnARegistryNotRead, FailsAndSaysTheRegistrysReason) {
    RecordingLogger log;
    engine().SetLogger(&log);
    ASSERT_EQ(engine().RemoveDrivers(true), kResultDone);
    const fs::path store = zel::reg::test::machineStore();
    std::string said;
    log.onLine = [&](const std::string& line) {
        if (said.empty() && line.rfind("Установка: ", 0) == 0)
            said = GetParam().plant(store);
    };
    {
        // The installation's worker takes the rights of the thread that starts it.
        const zel::reg::test::OwnerRightsOnly ownerRights;
        ASSERT_TRUE(ownerRights.held());
        ASSERT_EQ(engine().StartInstall(), 0);
    }
    ASSERT_GE(runUntilIdle(60000), 0);
    engine().SetLogger(nullptr);
    GetParam().lift(store);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(engine().GetInstallResult(), kResultInstallFailed);
    const Lines lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), " " + said), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Не удалось получить список устройств: " + said),
              lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoDevice), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Установка завершена."), 0);
}
INSTANTIATE_TEST_SUITE_P(Faults, InstallationOnARegistryNotRead,
                         ::testing::ValuesIn(zel::reg::test::hiveFaults()), zel::reg::test::hiveFaultName);

// The clean-up refused once the devices and the package are gone: the log puts it down to the user's
// rights only where they are the reason. A registry that has become unreadable or damaged is said in
// its own words and the rights are not named; the driver's files stay, and once the cause is gone the
// next removal takes them.
TEST_F(DrvRefreshMachine, RefusedCleanUpNamesTheRightsOnlyWhereTheyAreTheReason) {
    const char* const kRightsLine = "  Ошибка. Возможно, недостаточно прав у пользователя.";
    const fs::path store = zel::reg::test::machineStore();
    struct Cause {
        std::string what;
        std::function<std::string()> plant; // the words the system says for it, "" for none
        std::function<void()> lift;
        bool rights;
    };
    std::vector<Cause> causes = {{"the user's rights taken away",
                                  [] {
                                      zel::setup::setUserIsAdministrator(false);
                                      return std::string();
                                  },
                                  [] { zel::setup::setUserIsAdministrator(true); }, true}};
    for (const zel::reg::test::HiveFault& fault : zel::reg::test::hiveFaults())
        causes.push_back({std::string("the registry store ") + fault.name,
                          [fault, store] { return fault.plant(store); },
                          [fault, store] { fault.lift(store); }, false});
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.what);
        const fs::path module = installDriver();
        RecordingLogger log;
        bool planted = false;
        std::string said;
        log.onLine = [&](const std::string& line) {
            if (line == "Создание командного файла для удаления оставшихся файлов драйвера...")
                said = cause.plant(), planted = true;
        };
        engine().SetLogger(&log);
        int result = -1;
        {
            const zel::reg::test::OwnerRightsOnly ownerRights;
            if (!ownerRights.held()) {
                engine().SetLogger(nullptr);
                continue; // an unreadable store cannot be played without dropping root's override
            }
            result = engine().RemoveDrivers();
        }
        engine().SetLogger(nullptr);
        cause.lift();
        ASSERT_TRUE(planted);
        ASSERT_EQ(said.empty(), cause.rights) << "the fault could not be planted";
        EXPECT_EQ(result, kResultPartial);
        EXPECT_TRUE(fs::exists(module));
        const Lines lines = log.lines();
        const auto rightsNamed = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("недостаточно прав") != std::string::npos;
        });
        if (cause.rights) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), kRightsLine), 1)
                << ::testing::PrintToString(lines);
            EXPECT_EQ(engine().RemoveRefusal(), ""); // the rights are the reason, and the windows say so
        } else {
            EXPECT_EQ(rightsNamed, 0) << ::testing::PrintToString(lines);
            const auto failed = std::find(lines.begin(), lines.end(), "  Ошибка.");
            EXPECT_TRUE(failed != lines.end() && failed + 1 != lines.end() && failed[1] == "  " + said)
                << ::testing::PrintToString(lines);
            EXPECT_EQ(engine().RemoveRefusal(), said);
        }
        // Nothing in the way: everything goes.
        EXPECT_EQ(engine().RemoveDrivers(), kResultDone);
        EXPECT_FALSE(fs::exists(module));
        zel::hw::Machine::load(root.path() / "hardware/machine.json")->writePnpEntries();
    }
}
