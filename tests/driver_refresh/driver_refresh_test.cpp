// End to end on the default installation: DrvRefresh takes the capture drivers off the machine
// and puts them back from the shipped packages, from its main dialog (headless, virtual time) and
// as the real program run unattended from the command line; the driver host in this process loads
// what is installed, CapHub opens it, and a board delivers its cameras' pictures.
#include "caphub/CapHub.h"
#include "drvrefresh/DriverInstaller.h"
#include "drvrefresh/DrvRfr03App.h"
#include "drvrefresh/DrvRfr03Dlg.h"
#include "drvrefresh/resource.h"
#include "platform/hw/machine.h"
#include "platform/hw/test_pattern.h"
#include "platform/kernel/host.h"
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"
#include "platform/os/process.h"
#include "platform/os/tests/refused_locks.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/hive_faults.h"
#include "platform/setup/pnp_programs.h"
#include "platform/setup/setup_world.h"
#include "zeltest/HwConfig.h"
#include "zeltest/ZelTestApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The default installation as `make run` leaves it: the machine description, Windows's Plug and
// Play entries, and the Bt878cap service.
class DefaultInstallation : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_.path() / "hardware");
        fs::copy_file(fs::path(ZEL_SOURCE_DIR) / "machines/default.json",
                      root_.path() / "hardware/machine.json");
        auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap");
        key.writeDword("Type", 1);
        key.writeDword("Start", 3);
        key.writeString("ImagePath", "System32\\drivers\\Bt878cap.sys", zel::reg::REG_EXPAND_SZ);
        machine_ = zel::hw::Machine::load(root_.path() / "hardware/machine.json");
        machine_->writePnpEntries();
    }
    void TearDown() override {
        DriverInstaller::DestroyInstance();
        zel::os::setMessageBoxHook({});
        zel::os::setVirtualCounter(false);
        zel::setup::endSimulatedProcesses();
    }

    // Starts the driver host as a program that opens the boards would, opens CapHub and, when it
    // finds boards, fetches a picture of the first chip's first camera. The Bt878 devices opened.
    int openBoardsAndFetchAPicture(bool* pictureOk) {
        zel::kernel::HostOptions options;
        options.clock = zel::kernel::ClockMode::Virtual;
        options.hardware = machine_->pciFunctions();
        EXPECT_EQ(zel::kernel::startHost(options), 0);
        DDLLInit(1);
        TDdllOpenInfo info{};
        DDLLOpen(&info);
        *pictureOk = false;
        if (info.BtOpened > 0 && DDLLDigInit(0, 3, 0, 0, 0, 0) == 0) {
            TDigReq r{};
            r.Tag = 10;
            r.Input = 0;
            r.Width = 768;
            r.LastLine = 255;
            r.Parity = -1;
            r.Contrast = 0xD8;
            r.SatU = 0xFE;
            r.SatV = 0xB4;
            std::vector<uint8_t> pixels(size_t(576) * 2048 * 2);
            if (DDLLDigReq(0, 1, &r, 0) == 0)
                for (int step = 0; step < 600 && !*pictureOk; ++step) {
                    TVideoOut d{};
                    if (DDLLGetVideoOut(0, &d, pixels.data()) == 1) {
                        for (int row = 0; row < 24 && !*pictureOk; ++row) {
                            auto c = zel::hw::readCode(pixels.data() + size_t(row) * d.Width, d.Width, 1, 0);
                            *pictureOk = c && c->camera == 1;
                        }
                    }
                    zel::kernel::advanceTime(5ms);
                }
            DDLLDigReq(0, 0, nullptr, 0);
            DDLLDigInit(0, 0, 0, 0, 0, 0);
        }
        DDLLClose();
        zel::kernel::stopHost();
        return info.BtOpened;
    }

    // Runs the main dialog in virtual time: `button` once the start check has passed, then
    // "Выход" once the dialog is ready again. Message boxes are answered with their default; their
    // texts are returned, and the lines of its log window into *log when one is given.
    std::vector<std::string> useMainDialog(int button, std::vector<std::string>* log = nullptr) {
        std::vector<std::string> boxes;
        zel::os::setVirtualCounter(true);
        zel::os::setMessageBoxHook([&boxes](const std::string& text, const std::string&, uint32_t) {
            boxes.push_back(text);
            return text.rfind("Для корректной", 0) == 0 ? zel::os::IDCANCEL : zel::os::IDOK;
        });
        {
            CDrvRfr03App app;
            CDrvRfr03Dlg dlg;
            auto& loop = app.loop();
            bool pressed = false;
            std::function<void()> step = [&] {
                auto* exit = dlg.GetDlgItem(1);
                if (!pressed && dlg.GetDlgItem(button)->IsWindowEnabled()) {
                    pressed = true;
                    dlg.GetDlgItem(button)->control()->Click();
                } else if (pressed && exit->IsWindowEnabled() && dlg.GetDlgItem(button)->IsWindowEnabled()) {
                    for (int i = 0; log && i < dlg.logWindow()->m_list.GetCount(); ++i) {
                        std::string line;
                        dlg.logWindow()->m_list.GetText(i, line);
                        log->push_back(line);
                    }
                    exit->control()->Click();
                    return;
                }
                loop.after(100, step);
            };
            loop.after(100, step);
            EXPECT_EQ(dlg.DoModal(), zel::ui::mfc::IDOK);
        }
        DriverInstaller::DestroyInstance();
        zel::os::setMessageBoxHook({});
        zel::os::setVirtualCounter(false);
        return boxes;
    }

    int runProgram(const std::string& flag) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const auto run = zel::os::startProgram("DrvRefresh", {flag}, true);
        EXPECT_TRUE(run.started) << run.error;
        return run.exitCode;
    }

    // A folder that DrvRefresh is started from, holding the program and its own package with the
    // INF text given (no INF at all when empty): hard links where the file system allows them.
    fs::path packageFolder(const std::string& name, const std::string& infText) {
        const fs::path folder = root_.path() / name;
        fs::create_directories(folder);
        for (const char* file : {"DrvRefresh", "libzel_os.so", "Bt878cap.so"}) {
            std::error_code ec;
            fs::create_hard_link(zel::os::programFolder() / file, folder / file, ec);
            if (ec)
                fs::copy_file(zel::os::programFolder() / file, folder / file);
        }
        if (!infText.empty())
            std::ofstream(folder / "Bt878cap.inf", std::ios::binary) << infText;
        return folder;
    }
    int runProgramFrom(const fs::path& folder, const std::string& flag) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const auto run = zel::os::startProgram((folder / "DrvRefresh").string(), {flag}, true);
        EXPECT_TRUE(run.started) << run.error;
        return run.exitCode;
    }

    // ZelTest on what is installed now, in virtual time: started, its start-up pass run, `use` done
    // with its main window, then closed. The message boxes it showed.
    std::vector<std::string> useZelTest(const std::function<void(zeltest::TMainFormT&)>& use) {
        std::vector<std::string> boxes;
        zel::os::setVirtualCounter(true);
        zel::os::setMessageBoxHook([&boxes](const std::string& text, const std::string&, uint32_t flags) {
            boxes.push_back(text);
            return zel::os::defaultButtonResult(flags);
        });
        zel::kernel::HostOptions options;
        options.clock = zel::kernel::ClockMode::Virtual;
        options.hardware = machine_->pciFunctions();
        EXPECT_EQ(zel::kernel::startHost(options), 0);
        {
            zeltest::ZelTestApp program({});
            EXPECT_TRUE(program.start());
            if (zeltest::TMainFormT* main = program.mainForm()) {
                main->Show();
                program.app().runFor(1000);
                use(*main);
                main->Close();
            }
        }
        zel::kernel::stopHost();
        zel::os::setMessageBoxHook({});
        zel::os::setVirtualCounter(false);
        return boxes;
    }
    static zel::reg::Key zelKey() { return zel::reg::Key::create("HKLM\\Software\\qx\\zel"); }
    static std::vector<std::pair<std::string, zel::reg::Bytes>> storedConfiguration() {
        std::vector<std::pair<std::string, zel::reg::Bytes>> values;
        for (const zel::reg::Value& v : zelKey().values())
            values.emplace_back(v.name, v.data);
        return values;
    }

    zel::os::ScopedMachineRoot root_;
    std::unique_ptr<zel::hw::Machine> machine_;
};

// Every file of the machine root with its bytes, but for the locks (what a refusal planted there).
std::map<std::string, std::string> rootFiles(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        if (*relative.begin() == "locks") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[relative.string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, bytes] : before)
        if (auto at = after.find(path); at == after.end())
            changed.push_back("gone: " + path);
        else if (at->second != bytes)
            changed.push_back("changed: " + path);
    for (const auto& [path, bytes] : after)
        if (!before.count(path))
            changed.push_back("new: " + path);
    return changed;
}

std::string shippedInf() {
    std::ifstream in(fs::path(ZEL_SOURCE_DIR) / "drivers/bt878cap/Bt878cap.inf", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

} // namespace

TEST_F(DefaultInstallation, MainDialogRemovesAndInstallsTheCaptureDriver) {
    bool picture = false;
    ASSERT_EQ(openBoardsAndFetchAPicture(&picture), 5);
    ASSERT_TRUE(picture);

    useMainDialog(IDC_REMOVE);
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 0) << zel::kernel::traceText("Host");
    EXPECT_NE(zel::kernel::traceText("Host").find("is not installed"), std::string::npos);

    useMainDialog(IDC_INSTALL);
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 5) << zel::kernel::traceText("Host");
    EXPECT_TRUE(picture);
    EXPECT_NE(zel::kernel::traceText("Host").find("drive_c/WINDOWS/system32/drivers/Bt878cap.sys"),
              std::string::npos);
}

TEST_F(DefaultInstallation, UnattendedRunsFromTheCommandLine) {
    EXPECT_EQ(runProgram("/u"), 0);
    bool picture = true;
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 0);

    EXPECT_EQ(runProgram("-i"), 0);
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 5);
    EXPECT_TRUE(picture);

    // Without the rights to remove devices the run fails, and its exit status says so.
    zel::setup::setUserIsAdministrator(false);
    EXPECT_EQ(runProgram("/u"), 1);
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 5);
}

// A removal that cannot have the machine's installation lock removes no device, and so deletes no
// file either: the root (files and registry) stays as it was, the boards still open, and the main
// dialog's box names the reason. The same removal with its lock works.
class RemovalRefusedTheInstallationLock : public DefaultInstallation,
                                          public ::testing::WithParamInterface<zel::os::test::Planter> {};

TEST_P(RemovalRefusedTheInstallationLock, LeavesTheMachineAsItWas) {
    SKIP_UNLESS_PLANTABLE(GetParam());
    bool picture = false;
    ASSERT_EQ(openBoardsAndFetchAPicture(&picture), 5);
    for (const auto& refusal : zel::os::test::lockRefusalsBy(GetParam())) {
        SCOPED_TRACE(refusal.what);
        const std::string said = refusal.plant(root_.path(), "SetupWorld");
        ASSERT_FALSE(said.empty());
        const auto before = rootFiles(root_.path());
        EXPECT_EQ(runProgram("/u"), 1);
        EXPECT_EQ(differences(before, rootFiles(root_.path())), std::vector<std::string>{});

        const auto boxes = useMainDialog(IDC_REMOVE);
        EXPECT_EQ(differences(before, rootFiles(root_.path())), std::vector<std::string>{});
        const auto box = std::find_if(boxes.begin(), boxes.end(), [](const std::string& b) {
            return b.rfind("Драйвер не удален.", 0) == 0;
        });
        ASSERT_NE(box, boxes.end());
        EXPECT_NE(box->find(said), std::string::npos) << *box;
        EXPECT_EQ(box->find("недостаточно прав"), std::string::npos) << *box;
        zel::os::test::clearLockRefusal(root_.path());
        EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 5);
        EXPECT_TRUE(picture);
    }
    EXPECT_EQ(runProgram("/u"), 0);
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 0);
}
INSTANTIATE_TEST_SUITE_P(Planters, RemovalRefusedTheInstallationLock, zel::os::test::kPlanters,
                         zel::os::test::planterName);

// A registry that cannot be written lets no device go: the removal changes nothing and keeps the
// driver the devices load, so the boards still open, the run fails, and the main dialog's box says
// the driver was not removed, with the reason the system gave, not the user's rights. Once the
// registry can be written, the installation and the removal work.
TEST_F(DefaultInstallation, RemovalThatLeavesTheDevicesKeepsTheirDriverAndSaysWhy) {
    bool picture = false;
    ASSERT_EQ(openBoardsAndFetchAPicture(&picture), 5);
    const fs::path lock = zel::reg::detail::storeFilePath(zel::reg::Hive::LocalMachine).string() + ".lock";
    fs::remove(lock);
    fs::create_directory(lock);
    EXPECT_EQ(runProgram("/u"), 1);
    const auto boxes = useMainDialog(IDC_REMOVE);
    fs::remove(lock);
    const auto box = std::find_if(boxes.begin(), boxes.end(),
                                  [](const std::string& b) { return b.rfind("Драйвер не удален.", 0) == 0; });
    ASSERT_NE(box, boxes.end());
    EXPECT_NE(box->find("cannot open the lock file " + lock.string()), std::string::npos) << *box;
    EXPECT_EQ(box->find("недостаточно прав"), std::string::npos) << *box;
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 5);
    EXPECT_TRUE(picture);

    EXPECT_EQ(runProgram("-i"), 0);
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 5);
    EXPECT_EQ(runProgram("/u"), 0);
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 0);
}

// The user's registry unreadable (its store's mode taken away) or damaged: the removal cannot list
// the devices, and says so with the registry's own words, in the log and in the main dialog's box,
// never the user's rights. Unattended, the removal and the installation fail; nothing of the root
// changes, so the driver's module stays and the boards still open. Once the registry is whole again,
// the removal takes the driver.
class RegistryNotRead : public DefaultInstallation,
                        public ::testing::WithParamInterface<zel::reg::test::HiveFault> {};

TEST_P(RegistryNotRead, RemovalKeepsTheDriverAndSaysTheRegistrysReason) {
    ASSERT_EQ(runProgram("-i"), 0);
    const fs::path module = root_.path() / "drive_c/WINDOWS/system32/drivers/Bt878cap.sys";
    ASSERT_TRUE(fs::exists(module));
    const fs::path store = zel::reg::test::machineStore();
    const auto before = rootFiles(root_.path());
    const std::string said = GetParam().plant(store);
    ASSERT_FALSE(said.empty());

    int removal = -1, installation = -1;
    const bool started = zel::reg::test::startWithOwnerRightsOnly([&] {
        removal = runProgram("/u");
        installation = runProgram("-i");
    });
    std::vector<std::string> boxes, log;
    if (started) {
        const zel::reg::test::OwnerRightsOnly ownerRights;
        if (ownerRights.held())
            boxes = useMainDialog(IDC_REMOVE, &log);
    }
    GetParam().lift(store);
    if (!started)
        GTEST_SKIP() << "the programs cannot be started without root's override of file modes";
    EXPECT_EQ(removal, 1);
    EXPECT_EQ(installation, 1);
    EXPECT_EQ(differences(before, rootFiles(root_.path())), std::vector<std::string>{});
    const std::string refusal = "Не удалось получить список устройств: " + said;
    EXPECT_NE(std::find(log.begin(), log.end(), " " + refusal), log.end()) << ::testing::PrintToString(log);
    const auto box = std::find_if(boxes.begin(), boxes.end(),
                                  [](const std::string& b) { return b.rfind("Драйвер не удален.", 0) == 0; });
    ASSERT_NE(box, boxes.end()) << ::testing::PrintToString(boxes);
    EXPECT_NE(box->find(refusal), std::string::npos) << *box;
    EXPECT_EQ(box->find("недостаточно прав"), std::string::npos) << *box;
    bool picture = false;
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 5);
    EXPECT_TRUE(picture);

    EXPECT_EQ(runProgram("/u"), 0);
    EXPECT_FALSE(fs::exists(module));
}
INSTANTIATE_TEST_SUITE_P(Faults, RegistryNotRead, ::testing::ValuesIn(zel::reg::test::hiveFaults()),
                         zel::reg::test::hiveFaultName);

// Another device's node with an id longer than the 200 characters a device id is read into, added
// as a user would with the registry tool, is none of the removal's business: the run takes the
// whole driver and says so, and the other node stays.
TEST_F(DefaultInstallation, RemovalBesideAnotherDeviceWithALongIdTakesTheWholeDriver) {
    ASSERT_EQ(runProgram("-i"), 0);
    const std::string other =
        "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1234&DEV_0001\\" + std::string(180, 'a');
    const auto added =
        zel::os::startProgram("reg", {"add", other, "/v", "DeviceDesc", "/d", "Other", "/f"}, true);
    ASSERT_TRUE(added.started && added.exitCode == 0) << added.error;
    const fs::path module = root_.path() / "drive_c/WINDOWS/system32/drivers/Bt878cap.sys";
    ASSERT_TRUE(fs::exists(module));

    EXPECT_EQ(runProgram("/u"), 0);
    EXPECT_FALSE(fs::exists(module));
    EXPECT_TRUE(zel::setup::oemInfNames().empty());
    EXPECT_TRUE(zel::reg::keyExists(other));
    bool picture = false;
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 0);
}

// Unattended runs started at the same moment on one machine: none aborts, each says it succeeded,
// and the device tree stays whole (one driver class key per device node, no orphans). Each run is
// waited for to its end, as a run alone is: the second waits for the first's installation lock,
// which on a loaded machine under the sanitizers takes minutes; the test's own time limit stands
// guard over a run that never ends.
TEST_F(DefaultInstallation, UnattendedRunsAtTheSameTimeQueueUp) {
    constexpr int kWholeRun = std::numeric_limits<int>::max();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::vector<std::pair<std::string, std::string>> pairs = {{"-i", "-i"}, {"/u", "-i"}, {"/u", "/u"}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first + " with " + second);
        const auto a = zel::os::startProgram("DrvRefresh", {first}, false);
        const auto b = zel::os::startProgram("DrvRefresh", {second}, false);
        ASSERT_TRUE(a.started && b.started);
        EXPECT_EQ(zel::os::waitProgram(a.pid, kWholeRun), 0);
        EXPECT_EQ(zel::os::waitProgram(b.pid, kWholeRun), 0);
        size_t classKeys = 0;
        if (auto cls = zel::reg::Key::open(
                "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}"))
            classKeys = cls->subKeyNames().size();
        size_t bound = 0;
        for (const auto& node : zel::setup::deviceNodes())
            bound += node.service.empty() ? 0 : 1;
        EXPECT_EQ(classKeys, bound);
    }
    EXPECT_EQ(runProgram("-i"), 0);
    EXPECT_EQ(zel::setup::deviceNodes().size(), 5u);
    bool picture = false;
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 5);
}

// A package that leaves the boards without their driver is a failed installation, whatever the
// reason; it leaves the machine as it found it, so the boards that opened before still do; and
// nothing is copied from outside the package folder or to outside the INF's folders, nor kept of a
// package refused half-way.
TEST_F(DefaultInstallation, UnattendedInstallFailsWhenTheBoardsGetNoDriver) {
    bool pictureBefore = false;
    const int boardsBefore = openBoardsAndFetchAPicture(&pictureBefore);
    std::vector<uint32_t> problemsBefore;
    for (const auto& node : zel::setup::deviceNodes())
        problemsBefore.push_back(zel::setup::deviceProblem(node.instanceId));
    const fs::path secret = root_.path() / "secret.txt";
    std::ofstream(secret) << "not a driver";
    std::string hostSecret = secret.string();
    std::replace(hostSecret.begin(), hostSecret.end(), '/', '\\');
    const std::string inf = shippedInf();
    const std::string copyLine = "[Bt878cap.CopyFiles]\nBt878cap.sys\n";
    const std::pair<const char*, std::string> cases[] = {
        {"no INF in the program folder", ""},
        {"a copied file that is not there",
         replaced(inf, copyLine, "[Bt878cap.CopyFiles]\n\"Bt878 cap.sys\"\n")},
        {"a quoted name in two pieces",
         replaced(inf, copyLine, "[Bt878cap.CopyFiles]\n\"Bt878\"\"cap.sys\"\n")},
        {"CopyFiles naming no section",
         replaced(inf, "CopyFiles=Bt878cap.CopyFiles", "CopyFiles=Gone.CopyFiles")},
        {"a source outside the package",
         replaced(inf, copyLine, "[Bt878cap.CopyFiles]\nBt878cap.sys," + hostSecret + "\n")},
        {"a source climbing out",
         replaced(inf, copyLine,
                  "[Bt878cap.CopyFiles]\nBt878cap.sys,..\\..\\..\\..\\..\\..\\..\\..\\" +
                      hostSecret.substr(1) + "\n")},
        {"a target on the drive's root", replaced(inf, "DefaultDestDir=12", "DefaultDestDir=10,..")},
        {"a second copy section whose file is not there",
         replaced(
             replaced(inf, "CopyFiles=Bt878cap.CopyFiles", "CopyFiles=Bt878cap.CopyFiles,Second.CopyFiles"),
             "[DestinationDirs]\n", "[Second.CopyFiles]\nSecond.sys\n[DestinationDirs]\n")},
    };
    int n = 0;
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(runProgramFrom(packageFolder("p" + std::to_string(n++), text), "-i"), 1);
        std::vector<uint32_t> problems;
        for (const auto& node : zel::setup::deviceNodes())
            problems.push_back(zel::setup::deviceProblem(node.instanceId));
        EXPECT_EQ(problems, problemsBefore);
        std::error_code ec;
        EXPECT_FALSE(fs::exists(root_.path() / "drive_c/Bt878cap.sys", ec));
        EXPECT_FALSE(fs::exists(root_.path() / "drive_c/WINDOWS/system32/drivers/Bt878cap.sys", ec));
        bool picture = false;
        EXPECT_EQ(openBoardsAndFetchAPicture(&picture), boardsBefore);
        EXPECT_EQ(picture, pictureBefore);
    }
    // The shipped package, from the same kind of folder, works.
    EXPECT_EQ(runProgramFrom(packageFolder("good", inf), "-i"), 0);
    bool picture = false;
    EXPECT_EQ(openBoardsAndFetchAPicture(&picture), 5);
}

// Boards that a program holds open are in use: the removal in another process says that a restart
// is needed, and the run ends as one that did not fully succeed.
TEST_F(DefaultInstallation, RemovalOfDevicesHeldOpenAsksForARestart) {
    zel::kernel::HostOptions options;
    options.clock = zel::kernel::ClockMode::Virtual;
    options.hardware = machine_->pciFunctions();
    ASSERT_EQ(zel::kernel::startHost(options), 0);
    DDLLInit(1);
    TDdllOpenInfo info{};
    DDLLOpen(&info);
    ASSERT_EQ(info.BtOpened, 5);
    EXPECT_EQ(runProgram("/u"), 1);
    DDLLClose();
    zel::kernel::stopHost();
    // Closed, the next removal is clean.
    EXPECT_EQ(runProgram("-i"), 0);
    EXPECT_EQ(runProgram("/u"), 0);
}

// The installer's configuration survives a start of ZelTest while the capture driver is away:
// removed with DrvRefresh, ZelTest finds no board and says so; installed again, every stored link,
// camera count and board is there.
TEST_F(DefaultInstallation, ZelTestKeepsItsConfigurationWhileTheDriverIsAway) {
    std::vector<int32_t> modelsBefore;
    useZelTest([&](zeltest::TMainFormT& main) {
        modelsBefore.assign(main.BoardModel, main.BoardModel + main.BoardCount);
    });
    // A switcher on the first board's input, the DI board on COM5 and the WD board on COM6 (as the
    // hardware search stores them), then four cameras on the second board, applied in the window.
    const int32_t kms[6] = {212, 11, 0, 0, 0, 1}, bls[5] = {4, 11, 0, 0, 0};
    zelKey().writeBinary("_Kms1", {reinterpret_cast<const uint8_t*>(kms), sizeof kms});
    zelKey().writeBinary("_Bls1", {reinterpret_cast<const uint8_t*>(bls), sizeof bls});
    std::vector<uint8_t> dib(128, 0xAA), wd(32, 0);
    std::fill(dib.begin(), dib.begin() + 8, 0);
    dib[0] = 5, dib[1] = 1, dib[2] = 8;
    wd[0] = 6, wd[1] = 1, wd[2] = 8, wd[6] = 8;
    zelKey().writeBinary("DIBs", dib);
    zelKey().writeBinary("DIBWD", wd);
    useZelTest([](zeltest::TMainFormT& main) {
        main.ButKon->Click();
        main.CSpinBn[1]->enter(4);
        main.SetKonf->Click();
    });
    const auto configured = storedConfiguration();
    ASSERT_EQ(zelKey().readBinary("DIBs")->at(0), 5);
    ASSERT_EQ(zelKey().readBinary("_Kms1")->at(4), 11);

    useMainDialog(IDC_REMOVE);
    int32_t boardsWithout = 0;
    const auto boxes = useZelTest([&](zeltest::TMainFormT& main) { boardsWithout = main.BoardCount; });
    EXPECT_EQ(boardsWithout, 1); // the IP pseudo-board alone
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Найдено видеобластеров: 0 из 5", 0), 0u) << boxes[0];
    EXPECT_EQ(storedConfiguration(), configured);

    useMainDialog(IDC_INSTALL);
    int32_t cams = 0, boards = 0;
    uint8_t dibPort = 0, wdPort = 0;
    int32_t link = 0;
    std::vector<int32_t> modelsAfter;
    const auto after = useZelTest([&](zeltest::TMainFormT& main) {
        modelsAfter.assign(main.BoardModel, main.BoardModel + main.BoardCount);
        boards = main.BoardCount;
        cams = main.Config()->BoardCams[1];
        dibPort = main.Config()->Dib[0][0];
        wdPort = main.Config()->DibWd[0];
        link = main.Config()->Bls[0].Link[0];
    });
    EXPECT_TRUE(after.empty()) << after[0];
    EXPECT_EQ(boards, 6);
    EXPECT_EQ(cams, 4);
    EXPECT_EQ(dibPort, 5);
    EXPECT_EQ(wdPort, 6);
    EXPECT_EQ(link, 11);
    // Installed again, each chip is still known as part of its own board.
    EXPECT_EQ(modelsAfter, modelsBefore);
    // The stored switcher, boards with their links, and DI and WD boards are as configured. (The
    // single-chip board's model is taken anew from the chips at every start.)
    const auto now = storedConfiguration();
    for (const char* name : {"_Kms1", "_Bls1", "_Bls2", "DIBs", "DIBWD", "WD"}) {
        auto find = [name](const auto& values) {
            for (const auto& [n, bytes] : values)
                if (n == name)
                    return bytes;
            return zel::reg::Bytes{};
        };
        EXPECT_EQ(find(now), find(configured)) << name;
    }
}
