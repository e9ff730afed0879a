// The dialogs of DrvRefresh, headless in virtual time, with a scripted user and scripted message
// boxes; screenshots through the Qt backend.
#include "drvrefresh/DialogProgress.h"
#include "drvrefresh/DrvRfr03App.h"
#include "drvrefresh/DrvRfr03Dlg.h"
#include "drvrefresh/ZelCenterDetection.h"
#include "drvrefresh/resource.h"
#include "drvrefresh/tests/drvrefresh_fixture.h"
#include "platform/os/message_box.h"
#include "platform/os/process.h"
#include "platform/os/restart.h"
#include "platform/os/tests/refused_locks.h"
#include "platform/setup/machine_files.h"
#include "platform/ui/desktop.h"
#include "platform/ui/mfc/clipboard.h"
#include "platform/ui/qt/qt_backend.h"

#include <QImage>

#include <csignal>

using namespace drvtest;
using namespace zel::ui::mfc;

namespace {

struct Box {
    std::string caption, text;
    uint32_t flags;
};

// Runs `action` on the loop once `ready` holds (checked every 50 ms of clock time).
void whenTrue(zel::ui::vcl::TApplication& loop, std::function<bool()> ready, std::function<void()> action) {
    // Each failed check arms a new one, so the action runs at most once. There is no time limit: a
    // condition that never holds keeps polling for as long as the loop runs. Both callables are
    // copied into the timer, but the locals they capture by reference must outlive the loop's run.
    loop.after(50, [&loop, ready, action] {
        if (ready())
            action();
        else
            whenTrue(loop, ready, action);
    });
}

// The id must belong to the dialog's template, since neither the window nor its control is checked
// for null.
void click(CWnd& dialog, int id) { dialog.GetDlgItem(id)->control()->Click(); }

std::vector<std::string> lines(DialogLog* log) {
    std::vector<std::string> out;
    for (int i = 0; i < log->m_list.GetCount(); ++i) {
        std::string s;
        log->m_list.GetText(i, s);
        out.push_back(s);
    }
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// A real process whose image is the given name (a copy of sleep), on this machine root.
class FakeProgram {
public:
    // The copy gets its own file name, so the process list shows that name as its image. Its
    // argument keeps it asleep far longer than a test takes; it ends through stop().
    FakeProgram(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        fs::copy_file("/bin/sleep", folder / name, fs::copy_options::overwrite_existing);
        pid_ = zel::os::startProgram((folder / name).string(), {"600"}, false).pid;
    }
    ~FakeProgram() { stop(); }
    // Waits for the killed process so that a later search does not still meet it. The pid then
    // becomes -1, which makes a second call harmless: a test may stop the program midway and the
    // destructor calls this again.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            zel::os::waitProgram(pid_, 5000);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Stands in for the user at message boxes: each one is recorded in order and answered at once, so
// a modal question never blocks the loop. A test that needs another answer than OK replaces
// `answer` before it runs the dialog.
class DrvRefreshDialogs : public DrvRefreshMachine {
protected:
    void SetUp() override {
        DrvRefreshMachine::SetUp();
        zel::os::setMessageBoxHook([this](const std::string& text, const std::string& caption, uint32_t flags) {
            boxes.push_back({caption, text, flags});
            return answer(text);
        });
    }
    void TearDown() override {
        // The hook holds this fixture's address, so it is taken out before the fixture goes.
        zel::os::setMessageBoxHook({});
        DrvRefreshMachine::TearDown();
    }
    std::vector<Box> boxes;
    std::function<int(const std::string&)> answer = [](const std::string&) { return zel::os::IDOK; };
};

} // namespace

// Plays a whole session by timers set before DoModal, because DoModal blocks until the dialog
// closes. The states are sampled in order: at rest, after the removal, during the installation and
// at its end.
TEST_F(DrvRefreshDialogs, MainDialogRemovesThenInstallsAndOffersARestart) {
    CDrvRfr03App app;
    CDrvRfr03Dlg dlg;
    auto& loop = app.loop();
    // Only the restart question, known by its first words, is declined; the notice before the
    // installation gets OK.
    answer = [](const std::string& text) { return text.rfind("Для корректной", 0) == 0 ? zel::os::IDCANCEL : zel::os::IDOK; };
    std::vector<std::string> log, states;
    bool closeRefused = false;
    loop.after(100, [&] { states.push_back(dlg.GetDlgItemText(IDC_STATE)); });
    loop.after(1000, [&] {
        EXPECT_TRUE(dlg.GetDlgItem(IDC_REMOVE)->IsWindowEnabled());
        click(dlg, IDC_REMOVE);
        // Read straight after the click: the removal has finished by the time the click returns,
        // whereas the installation started next goes on in the background.
        states.push_back(dlg.GetDlgItemText(IDC_STATE));
        click(dlg, IDC_INSTALL);
    });
    loop.after(1500, [&] {
        dlg.SendMessage(WM_CLOSE); // refused while the installation runs
        closeRefused = dlg.modalRunning() && !dlg.GetDlgItem(IDOK)->IsWindowEnabled();
        states.push_back(dlg.GetDlgItemText(IDC_STATE));
    });
    // The exit button is enabled before any job as well, so its state alone would close the dialog
    // too early. spinner() > 0 holds the action back until an installation has been under way.
    whenTrue(
        loop, [&] { return dlg.GetDlgItem(IDOK)->IsWindowEnabled() && dlg.HasTimer(0) == false && dlg.spinner() > 0; },
        [&] {
            states.push_back(dlg.GetDlgItemText(IDC_STATE));
            log = lines(dlg.logWindow());
            click(dlg, IDOK);
        });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(states[0], "Выберите действие.");
    EXPECT_EQ(states[1], "Драйвер удален.");
    // Only the beginning is compared, because what follows the bracket depends on the moment of
    // the sample.
    EXPECT_EQ(states[2].rfind("Установка оборудования [", 0), 0u);
    EXPECT_EQ(states.back(), "Установка завершена.");
    EXPECT_TRUE(closeRefused);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Внимание!");
    EXPECT_EQ(boxes[0].text.rfind("Пожалуйста, дождитесь завершения установки драйверов.", 0), 0u);
    EXPECT_EQ(boxes[1].flags, zel::os::MB_OKCANCEL | zel::os::MB_ICONINFORMATION);
    EXPECT_FALSE(fs::exists(zel::os::restartLogPath())); // Cancel: no restart
    EXPECT_EQ(log[0], "------------------------------------");
    EXPECT_EQ(log[1], "Удаление драйвера.");
    // The engine's lines come before the dialog's verdict.
    const auto done = std::find(log.begin(), log.end(), "Драйвер удален.");
    ASSERT_NE(done, log.end());
    // The engine ends its removal log with "  Ok." and a blank line, so the "  Ok." stands two
    // lines above the verdict.
    EXPECT_EQ(*(done - 2), "  Ok.");
    EXPECT_EQ(log[2], "Удаление устройств:");
    EXPECT_TRUE(contains(log, "Установка драйвера."));
    EXPECT_TRUE(contains(log, "Установлено: Connexant BT Video"));
    EXPECT_EQ(log.back(), ""); // below version 6 the dialog adds no lines of its own at the end
    EXPECT_EQ(zel::setup::deviceNode(btDeviceId())->service, "Bt878cap");
}

// The job lock that cannot be had: the dialog's installation neither removes nor installs, its log
// names why, and it reports the removal and the installation as not done, offering no restart.
TEST_F(DrvRefreshDialogs, RefusedJobLockFailsTheInstallationAndSaysWhy) {
    // The refusal is planted before the dialog exists, and the returned words are what the log and
    // the box must quote later.
    const std::string said = zel::os::test::lockRefusals().front().plant(root.path(), "DrvRefreshJob");
    ASSERT_FALSE(said.empty());
    CDrvRfr03App app;
    CDrvRfr03Dlg dlg;
    // Needed because the exit button is enabled before the click too; without the flag the first
    // check after 50 ms would already close the dialog.
    bool clicked = false;
    std::vector<std::string> log;
    std::string state;
    app.loop().after(1000, [&] {
        click(dlg, IDC_INSTALL);
        clicked = true;
    });
    whenTrue(
        app.loop(), [&] { return clicked && dlg.GetDlgItem(IDOK)->IsWindowEnabled(); },
        [&] {
            log = lines(dlg.logWindow());
            state = dlg.GetDlgItemText(IDC_STATE);
            click(dlg, IDOK);
        });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    const std::string refused =
        "Ошибка: другая копия программы не может быть исключена, операция не выполняется: lock "
        "\"DrvRefreshJob\": " +
        said;
    // The installation button runs a removal first and then the installation. Each asks for the
    // lock on its own, so the same refusal is logged twice.
    EXPECT_EQ(std::count(log.begin(), log.end(), refused), 2) << "the removal's and the installation's";
    EXPECT_FALSE(contains(log, "Удаление устройств:"));
    // The box names the refusal, not the user's rights.
    const std::string notRemoved = "Драйвер не удален.\n\nlock \"DrvRefreshJob\": " + said;
    EXPECT_TRUE(contains(log, notRemoved));
    EXPECT_TRUE(contains(log, "Установка не выполнена."));
    EXPECT_EQ(state, "Установка не выполнена.");
    ASSERT_EQ(boxes.size(), 2u); // the notice before the installation, the removal's failure
    EXPECT_EQ(boxes[1].text, notRemoved);
    EXPECT_FALSE(fs::exists(zel::os::restartLogPath()));
    zel::os::test::clearLockRefusal(root.path());
    EXPECT_EQ(zel::setup::deviceNodes().size(), 1u); // nothing was removed
}

// The default answer accepts the restart question. The proof is one line in the restart log,
// counted by its line feed.
TEST_F(DrvRefreshDialogs, RestartIsRecordedNeverPerformed) {
    CDrvRfr03App app;
    CDrvRfr03Dlg dlg;
    app.loop().after(1000, [&] { click(dlg, IDC_INSTALL); });
    whenTrue(app.loop(), [&] { return dlg.GetDlgItem(IDOK)->IsWindowEnabled() && dlg.spinner() > 0; },
             [&] { click(dlg, IDOK); });
    dlg.DoModal();
    auto text = zel::setup::readFile(zel::os::restartLogPath());
    ASSERT_TRUE(text);
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1);
}

// In virtual time: at 500 ms the buttons are found disabled, at 1000 ms a removal is forced and
// refused and the process is ended, and at 2100 ms the dialog must have enabled both buttons again
// by itself.
TEST_F(DrvRefreshDialogs, ZelCenterIsRefusedUntilItsProcessEnds) {
    FakeProgram zelCenter(root.path() / "programs", "ZELCENTER");
    ASSERT_GT(zelCenter.pid(), 0);
    ASSERT_EQ(FindZelCenterProcess(), zelCenter.pid());
    CDrvRfr03App app;
    CDrvRfr03Dlg dlg;
    std::vector<std::string> log;
    bool disabledAtStart = false, enabledAfter = false;
    app.loop().after(500, [&] { disabledAtStart = !dlg.GetDlgItem(IDC_INSTALL)->IsWindowEnabled(); });
    app.loop().after(1000, [&] {
        // The message bypasses the disabled button, so the handler's own check is tested. It is
        // sent, not posted, so the refusal is already in the log when the next line reads it.
        dlg.SendMessage(WM_COMMAND, IDC_REMOVE); // as a click would, were the button enabled
        log = lines(dlg.logWindow());
        zelCenter.stop();
    });
    app.loop().after(2100, [&] {
        enabledAfter = dlg.GetDlgItem(IDC_INSTALL)->IsWindowEnabled() && dlg.GetDlgItem(IDC_REMOVE)->IsWindowEnabled();
        click(dlg, IDOK);
    });
    dlg.DoModal();
    EXPECT_TRUE(disabledAtStart);
    EXPECT_TRUE(enabledAfter);
    // One box comes from the start of the dialog and one from the forced command. The log holds
    // lines for the command alone, so the refusal at the start writes none.
    ASSERT_EQ(boxes.size(), 2u); // one per refusal, none on release
    EXPECT_EQ(boxes[0].text, "Пожалуйста, завершите работу ZelCenter.");
    EXPECT_EQ(boxes[0].caption, "Внимание!");
    EXPECT_EQ(log, (std::vector<std::string>{"------------------------------------", "Удаление драйвера.",
                                             "Ошибка: работает ZelCenter."}));
    EXPECT_EQ(zel::setup::deviceNodes().size(), 1u); // nothing was removed
}

// The title is matched in any case but needs the space after the name, while the class must match
// exactly, case included.
TEST_F(DrvRefreshDialogs, ZelCenterWindowsAndProcessNames) {
    struct Case {
        const char* className;
        const char* title;
        bool found;
    };
    for (const Case& c : {Case{"TMainForm", "ZELCENTER 3.2.1", true}, Case{"TMainForm", "ZelCenter", false},
                          Case{"TMainFormX", "ZelCenter 3", false}, Case{"tmainform", "ZelCenter 3", false}}) {
        const uint64_t w = zel::ui::registerDesktopWindow(c.className, c.title);
        EXPECT_EQ(FindZelCenterWindow() == w, c.found) << c.className << " " << c.title;
        // Taken away in each round, or the window of the first case would answer for the later
        // ones.
        zel::ui::unregisterDesktopWindow(w);
    }
    // The file name is compared whole, so a longer name that merely begins with the program's is
    // no match.
    FakeProgram backup(root.path() / "programs", "zelcenter.exe.bak");
    EXPECT_EQ(FindZelCenterProcess(), 0);
    const pid_t simulated = zel::setup::startSimulatedProcess("ZelCenter.exe", "", "", "", 1000);
    EXPECT_EQ(FindZelCenterProcess(), simulated);
}

// No timer closes this dialog: DoModal has to return by itself once it sees the window of the
// running copy, and the result is IDCANCEL without a click.
TEST_F(DrvRefreshDialogs, ASecondCopyStepsAsideForTheRunningOne) {
    const uint64_t running = zel::ui::registerDesktopWindow("#32770", "Драйвер ZEL");
    CDrvRfr03App app;
    CDrvRfr03Dlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(zel::ui::desktopWindows().front().handle, running); // brought to the top
    zel::ui::unregisterDesktopWindow(running);
}

TEST_F(DrvRefreshDialogs, UnattendedRemovalClosesByItselfWithItsResult) {
    CDrvRfr03App app;
    DialogProgress dlg;
    dlg.SetMode(RunModeRemove);
    std::vector<std::pair<int64_t, std::string>> texts;
    // Samples every 100 ms and stops once the dialog has closed, so the last entry is the text the
    // user saw at the end. The function captures itself by reference and must stay alive while the
    // loop runs.
    std::function<void()> sample = [&] {
        if (!dlg.modalRunning())
            return;
        texts.push_back({app.loop().now(), dlg.GetDlgItemText(IDC_RESULT)});
        app.loop().after(100, sample);
    };
    // Starts a moment later than the dialog; a sample taken before DoModal would find no modal run
    // and end the series at once.
    app.loop().after(1, sample);
    const int64_t start = app.loop().now();
    dlg.DoModal();
    const int64_t took = app.loop().now() - start;
    // The dialog must stay open for at least 2100 ms of virtual time and be gone by 2500 ms.
    EXPECT_GE(took, 7 * 300);
    EXPECT_LE(took, 7 * 300 + 400);
    EXPECT_EQ(texts.back().second, "Удаление завершено.");
    EXPECT_FALSE(dlg.Failed());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(zel::setup::deviceNodes().empty());

    // Without rights the run removes nothing: it fails, and says so.
    zel::hw::Machine::load(root.path() / "hardware/machine.json")->writePnpEntries();
    zel::setup::setUserIsAdministrator(false);
    DialogProgress again;
    again.SetMode(RunModeRemove);
    std::string text;
    // The text is caught while the dialog is open, since it closes by itself and no click ends
    // this run.
    whenTrue(app.loop(), [&] { return again.GetDlgItemText(IDC_RESULT) != ""; },
             [&] { text = again.GetDlgItemText(IDC_RESULT); });
    again.DoModal();
    EXPECT_TRUE(again.Failed());
    EXPECT_EQ(text, "Удаление не выполнено.");
}

TEST_F(DrvRefreshDialogs, UnattendedInstallationBarAndCloseRequests) {
    CDrvRfr03App app;
    DialogProgress dlg;
    dlg.SetMode(RunModeInstall);
    std::vector<int> bar;
    bool closeIgnored = false;
    std::function<void()> sample = [&] {
        if (!dlg.modalRunning())
            return;
        bar.push_back(dlg.m_progress.GetPos());
        app.loop().after(300, sample);
    };
    app.loop().after(350, sample);
    app.loop().after(600, [&] {
        // The window's close request and Escape arrive by different messages, and both must leave
        // the unattended run going.
        dlg.SendMessage(WM_CLOSE);
        dlg.SendMessage(WM_COMMAND, IDCANCEL); // Escape
        closeIgnored = dlg.modalRunning();
    });
    dlg.DoModal();
    EXPECT_TRUE(closeIgnored);
    ASSERT_GE(bar.size(), 3u);
    EXPECT_GE(bar.front(), 12);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    // The last sample can be 100 only if the full bar stays on show for a whole sampling step of
    // 300 ms before the dialog closes.
    EXPECT_EQ(bar.back(), 100);
    EXPECT_FALSE(dlg.Failed());
    EXPECT_EQ(zel::setup::deviceNode(btDeviceId())->service, "Bt878cap");
}

// With the removal at 100, the installation positions fit 12 + 0.88 * progress, rounded: 10 gives
// 20.8 and so 21, 90 gives 91.2 and so 91. A progress of 120 is held at 100. In a plain removal
// the position equals the progress.
TEST(DialogProgressBar, PositionsForProgressValues) {
    const std::pair<unsigned, int> install[] = {{0, 12}, {10, 21}, {25, 34}, {50, 56}, {90, 91}, {100, 100}, {120, 100}};
    for (auto [progress, position] : install)
        EXPECT_EQ(DialogProgress::BarPosition(RunModeInstall, 100, progress), position) << progress;
    for (unsigned progress : {0u, 10u, 50u, 100u})
        EXPECT_EQ(DialogProgress::BarPosition(RunModeRemove, progress, 0), int(progress));
}

namespace {

// Runs the real argument parsing without a window: InitInstance keeps the mode and returns false,
// so Run ends before any message loop. A mode still at -1 would mean that InitInstance was not
// reached.
class ParseOnly : public CWinApp {
public:
    ParseOnly() : CWinApp("DrvRefresh") {}
    bool InitInstance() override {
        CustomCommandLineInfo info;
        ParseCommandLine(info);
        mode = info.GetRunMode();
        return false;
    }
    int mode = -1;
};

} // namespace

// A switch takes "/" or "-" and must match whole and in lower case: "/I", "/install" and "/iu" all
// fall back to the dialog. An unknown switch does not stop the search, so "/x /i" installs, and
// "/u" before "/i" removes.
TEST(CommandLine, RunModeTable) {
    zel::os::ScopedMachineRoot root;
    struct Case {
        std::vector<std::string> args;
        int mode;
    };
    const Case cases[] = {
        {{}, RunModeDialog},           {{"file.txt"}, RunModeDialog},   {{"/i"}, RunModeInstall},
        {{"-i"}, RunModeInstall},      {{"/u"}, RunModeRemove},         {{"-u"}, RunModeRemove},
        {{"/u", "/i"}, RunModeRemove}, {{"/x", "/i"}, RunModeInstall},  {{"/I"}, RunModeDialog},
        {{"/install"}, RunModeDialog}, {{"i"}, RunModeDialog},          {{"/iu"}, RunModeDialog},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"DrvRefresh"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // These pointers lead into the strings of argv, which therefore must not change until Run
        // returns.
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        ParseOnly app;
        app.Run(int(raw.size()), raw.data());
        EXPECT_EQ(app.mode, c.mode) << (c.args.empty() ? "(none)" : c.args.front());
    }
}

TEST_F(DrvRefreshDialogs, LogWindowCopiesClearsAndHides) {
    CDrvRfr03App app;
    DialogLog log;
    log.Create(nullptr);
    SetClipboardText("earlier");
    log.OnCopy();
    EXPECT_EQ(GetClipboardText(), "earlier"); // an empty list leaves the clipboard alone
    for (const char* s : {"a", "b", "c"})
        log.AddLine(s);
    // The selection follows the newest line, the third one at index 2.
    EXPECT_EQ(log.m_list.GetCurSel(), 2);
    log.OnCopy();
    EXPECT_EQ(GetClipboardText(), "a\nb\nc\n");
    log.ShowWindow(SW_SHOW);
    log.SendMessage(WM_CLOSE);
    EXPECT_FALSE(log.IsWindowVisible());
    EXPECT_EQ(log.m_list.GetCount(), 3); // hiding keeps the lines
    log.OnClear();
    log.LogA("%s", "50% done");
    // The thread is joined before the loop is pumped, so its line has been handed over by then and
    // ProcessMessages can bring it into the list, after the line logged earlier.
    std::thread([&] { log.LogW(L"%ls", L"from a worker"); }).join();
    app.loop().ProcessMessages();
    EXPECT_EQ(lines(&log), (std::vector<std::string>{"50% done", "from a worker"}));
}

TEST_F(DrvRefreshDialogs, Screenshots) {
    // Qt reads the platform name when its application object is created, so this has to come
    // before the backend; it lets the windows be drawn without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CDrvRfr03App app;
    zel::ui::qt::QtBackend backend(app.loop());
    app.loop().setBackend(&backend);
    const fs::path folder = fs::path(ZEL_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    CDrvRfr03Dlg main;
    DialogProgress progress;
    progress.SetMode(RunModeInstall);
    // Opens the log window through its button and fills it with sample lines, one with a full
    // device id, so the picture shows how long lines fit.
    app.loop().after(400, [&] {
        click(main, IDC_LOG);
        main.logWindow()->AddLine("Удаление устройств:");
        main.logWindow()->AddLine("Удаление PCI\\VEN_109E&DEV_036E&SUBSYS_00000000&REV_11\\4&1F7DBC9F&0&08F0");
        main.logWindow()->AddLine(" OK");
        backend.screenshot(*main.form(), folder / "drvrefresh-main.png");
        backend.screenshot(*main.logWindow()->form(), folder / "drvrefresh-log.png");
        click(main, IDOK);
    });
    main.DoModal();
    bool shot = false;
    // Timed from the end of the main dialog, this falls within the unattended installation. If the
    // progress dialog closed sooner, `shot` would stay false and the test would fail.
    app.loop().after(700, [&] {
        backend.screenshot(*progress.form(), folder / "drvrefresh-progress.png");
        shot = true;
    });
    progress.DoModal();
    // The backend is destroyed before the app, so the loop must let go of its pointer first.
    app.loop().setBackend(nullptr);
    ASSERT_TRUE(shot);
    QImage mainShot(QString::fromStdString((folder / "drvrefresh-main.png").string()));
    ASSERT_FALSE(mainShot.isNull());
    EXPECT_EQ(mainShot.width(), dluToPixelsX(132));
    // The mask drops the alpha byte. The logo's band colour is written as 0x8A4A1E in BGR order
    // and so appears in the picture as RGB 0x1E4A8A.
    EXPECT_EQ(mainShot.pixelColor(5, 5).rgb() & 0xFFFFFF, 0x1E4A8Au); // the logo's band
    for (const char* name : {"drvrefresh-log.png", "drvrefresh-progress.png"})
        EXPECT_FALSE(QImage(QString::fromStdString((folder / name).string())).isNull()) << name;
}
