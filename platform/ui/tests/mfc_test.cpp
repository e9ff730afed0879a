// The MFC-shaped face: dialogs from templates, commands by control id, timers on the loop clock,
// messages sent and posted from other threads.
#include "platform/os/clock_wait.h"
#include "platform/os/machine_root.h"
#include "platform/os/perf_counter.h"
#include "platform/ui/desktop.h"
#include "platform/ui/mfc/afxwin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace zel::ui::mfc;

namespace {

const DialogTemplate kTemplate{500,
                               "Проба",
                               100,
                               60,
                               {{IDOK, ControlKind::DefPushButton, "OK", 5, 40, 40, 14},
                                {10, ControlKind::PushButton, "Go", 50, 40, 40, 14},
                                {11, ControlKind::Static, "", 5, 5, 90, 8},
                                {12, ControlKind::Progress, "", 5, 20, 90, 10}}};

// Counted from WM_USER, where a window class's own messages begin, so it is not taken for a system
// message.
constexpr UINT WM_APP_NOTE = WM_USER + 7;

// Every note any probe handled, kept outside the probes so that one handled by a probe that has
// gone shows too.
std::vector<std::string> allNotes;

class Probe : public CDialog {
public:
    Probe() : CDialog(kTemplate) { onCommand(10, [this] { ++goes; }); }
    std::vector<int64_t> ticks;
    std::vector<std::string> notes;
    int goes = 0;
    // The thread that handled the latest note; each note overwrites it.
    std::thread::id handledOn;

protected:
    bool OnInitDialog() override {
        SetTimer(1, 250);
        return true;
    }
    void OnTimer(UINT id) override {
        ticks.push_back(AfxGetApp()->loop().now());
        // The fourth tick comes at 1000 ms while the dialog stays open until 2000 ms, so a timer
        // left running would add more ticks and break the count.
        if (ticks.size() == 4)
            KillTimer(1);
    }
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
        if (message == WM_APP_NOTE) {
            handledOn = std::this_thread::get_id();
            notes.push_back(std::to_string(w));
            allNotes.push_back(std::to_string(w));
            // The reply is derived from the argument, so a sender can tell that its own message
            // was answered: 2 gives 4.
            return LRESULT(w * 2);
        }
        // Other messages must still reach the base class, or the dialog would lose its handling of
        // them.
        return CDialog::WindowProc(message, w, l);
    }
};

class Face : public ::testing::Test {
protected:
    // The tests compare loop times exactly, which a real clock would not allow. The setting
    // outlives a single test, so TearDown puts it back.
    void SetUp() override { zel::os::setVirtualCounter(true); }
    void TearDown() override { zel::os::setVirtualCounter(false); }
    zel::os::ScopedMachineRoot root;
};

} // namespace

TEST_F(Face, CommandsTimersAndTheDesktop) {
    CWinApp app("Probe");
    Probe dlg;
    uint64_t handle = 0;
    app.loop().after(100, [&] {
        // Kept outside the dialog for the checks after DoModal, which ask whether this window has
        // left the desktop.
        handle = dlg.m_hWnd;
        EXPECT_EQ(FindWindowByTitle("Проба"), handle);
        // The desktop entry holds the window's text: owner-only.
        const auto entry = zel::os::machineDir("desktop") / std::to_string(handle);
        EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        dlg.GetDlgItem(10)->control()->Click();
        dlg.GetDlgItem(10)->EnableWindow(false);
        dlg.GetDlgItem(10)->control()->Click(); // a disabled button cannot be pressed
        static_cast<CProgressCtrl*>(dlg.GetDlgItem(12))->SetPos(150);
    });
    // Well after the fourth tick at 1000 ms; the click on OK is what ends DoModal with IDOK.
    app.loop().after(2000, [&] { dlg.GetDlgItem(IDOK)->control()->Click(); });
    const int64_t start = app.loop().now();
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.goes, 1);
    ASSERT_EQ(dlg.ticks.size(), 4u);
    // Ticks are due at 250, 500, 750 and 1000 ms after the start, with no drift allowed.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(dlg.ticks[i] - start, int64_t(250 * (i + 1)));
    EXPECT_FALSE(zel::ui::isDesktopWindow(handle)); // gone with the dialog
    EXPECT_EQ(FindWindowByTitle("Проба"), 0u);
}

TEST_F(Face, MessagesFromOtherThreadsRunOnTheWindowsThread) {
    CWinApp app("Probe");
    Probe dlg;
    LRESULT reply = 0;
    std::thread worker;
    app.loop().after(10, [&] {
        // The capture is evaluated on the window's thread, so the ticket is reserved before the
        // worker begins to run; the worker then takes its place on the clock with it.
        worker = std::thread([&, ticket = zel::os::reserveClockParticipant()] {
            zel::os::ClockParticipant participant(ticket);
            dlg.PostMessage(WM_APP_NOTE, 1);
            // Note 1 was posted before this one is sent, and the test expects them handled in that
            // order.
            reply = dlg.SendMessage(WM_APP_NOTE, 2); // waits for the window's thread
            // Puts note 3 at about 510 ms, before the dialog is ended at 1000 ms.
            zel::os::sleepOnClock(500);
            dlg.PostMessage(WM_APP_NOTE, 3);
        });
    });
    app.loop().after(1000, [&] { dlg.EndDialog(IDCANCEL); });
    dlg.DoModal();
    // The worker writes reply, so it must have ended before reply is read here.
    worker.join();
    EXPECT_EQ(reply, 4);
    EXPECT_EQ(dlg.notes, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(dlg.handledOn, std::this_thread::get_id());
}

TEST_F(Face, MessagesForAWindowThatHasGoneAreDropped) {
    CWinApp app("Probe");
    auto gone = std::make_unique<Probe>();
    // Both dialogs are created without a modal loop, so the posted messages stay queued until
    // ProcessMessages is called below.
    gone->Create(nullptr);
    Probe live;
    live.Create(nullptr);
    // The list is shared by the whole process and may hold notes from tests that ran earlier.
    allNotes.clear();
    gone->PostMessage(WM_APP_NOTE, 1);
    live.PostMessage(WM_APP_NOTE, 2);
    // Destroyed while its note is still queued; its own list goes with it, so only allNotes could
    // show that note being handled.
    gone.reset();
    app.loop().ProcessMessages();
    // The live window's message came after the dropped one: the queue went on past it.
    EXPECT_EQ(allNotes, std::vector<std::string>{"2"});
    EXPECT_EQ(live.notes, std::vector<std::string>{"2"});
}
