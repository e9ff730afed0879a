// The test launchers of the main window: each checks the configuration, writes the test context
// that its window reads when shown and shows the window modally. Also the IP camera set-up
// program's run, the internal watchdog test and the blink of the WD board test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "caphub/CapHub.h"
#include "platform/os/message_box.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_IPtest.h"
#include "zeltest/ZelTI_TM.h"
#include "zeltest/ZelTI_TestAll.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_TestExt.h"
#include "zeltest/ZelTI_TestSync.h"
#include "zeltest/ZelTI_main.h"
#include "zeltest/ZelT_TestDIB.h"

namespace zeltest {

namespace {

constexpr uint32_t kWarning = zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONWARNING;
const char* const kNoIpCameras =
    "IP-камеры не настроены: тестировать нечего.\n"
    "Их число задаёт программа настройки IP-камер (кнопка \"настр\" в строке \"IP-камеры\").";
constexpr const char* kIpSetupProgram = "IpCamLink.bin";
// How long an ended set-up program may take to be reaped, once the process list no longer shows it.
constexpr int kIpSetupExitWaitMs = 2000;
const std::string kWdStopCaption = "                Стоп             ";

void warn(const std::string& text) { Application->MessageBox(text, "Предупреждение", kWarning); }

// The switcher number of a link value (switcher × 10 + output), 0 when it names none.
int switcherOfLink(int32_t link) {
    // Integer division drops the output digit: link 32 is switcher 3, output 2. A result of 1 to
    // kMaxSwitchers can be used as an index into Kms once 1 is taken off, while a link such as 5
    // gives 0.
    const int s = link / 10;
    return s >= 1 && s <= kMaxSwitchers ? s : 0;
}

} // namespace

// The family is a switcher's Type divided by 100. Family 4 gives mode 5 on output 1 and mode 8 on
// a side output. A family outside the table, or a side output of family 1, gives no value, and the
// callers then leave TestDigMode as it was.
std::optional<int32_t> DigModeForLink(int family, bool outputOne) {
    struct Row {
        int family;
        int32_t master, slave; // slave 0: no side outputs
    };
    static constexpr Row kRows[] = {{1, 4, 0}, {2, 7, 9}, {3, 11, 12}, {4, 5, 8}, {8, 7, 9}, {9, 17, 19}};
    for (const Row& r : kRows)
        if (r.family == family) {
            const int32_t mode = outputOne ? r.master : r.slave;
            return mode ? std::optional<int32_t>(mode) : std::nullopt;
        }
    return std::nullopt;
}

// Board and switcher handlers are given numbers from 1, and the click methods take 1 off again to
// index the configuration. The loop variable is captured by value, so a button keeps its own
// number after the loop has ended.
void TMainFormT::wireTestLaunchers() {
    for (int b = 0; b < kMaxBoards; ++b) {
        BTestB[b]->OnClick = [this, b](TObject*) { BTestBClick(b + 1); };
        ButtSync[b]->OnClick = [this, b](TObject*) { BTestSi(b + 1); };
    }
    for (int s = 0; s < kMaxSwitchers; ++s)
        BTestP[s]->OnClick = [this, s](TObject*) { BTestPClick(s + 1); };
    // Unlike boards and switchers, digital-input boards are passed on from 0, because DibIndex
    // serves directly as the array index.
    for (int k = 0; k < kMaxDiBoards; ++k)
        BTestDB[k]->OnClick = [this, k](TObject*) { BTestDBClick(k); };
    BTestWD->OnClick = [this](TObject* o) { BTestWDClick(o); };
    JustDisp->OnClick = [this](TObject* o) { JustDispClick(o); };
    Telem->OnClick = [this](TObject* o) { TelemClick(o); };
    BuTestWDI->OnClick = [this](TObject* o) { BuTestWDIClick(o); };
    // The timer stays off until BuTestWDIClick starts it. Its interval of 1000 ms is what makes
    // the tick count in the caption a count of seconds.
    Timer4.Name = "Timer4";
    Timer4.Interval = 1000;
    Timer4.Enabled = false;
    Timer4.OnTimer = [this](TObject* o) { Timer4Timer(o); };
    Timer7.Name = "Timer7";
    Timer7.Interval = 1000;
    Timer7.Enabled = false;
    Timer7.OnTimer = [this](TObject* o) { Timer7Timer(o); };
}

// --- board and switcher tests

void TMainFormT::BTestBClick(int board) {
    if (board < 1 || board > kMaxBoards)
        return;
    // The buttons are switched back at the end of this method, after the modal window has closed,
    // so BTestBi and BTestKi can return at any point without doing it themselves.
    TestButtons(1);
    const int32_t link = HwConfig->Bls[board - 1].Link[0];
    // A zero link means that the board is tested directly. A link that is not zero but names no
    // valid switcher opens no window.
    if (link != 0) {
        if (const int s = switcherOfLink(link))
            BTestKi(board, s);
    } else {
        BTestBi(board);
    }
    TestButtons(0);
}

// The board number must already be checked, as BTestBClick does, since it indexes the arrays here.
// The Test fields have to be set before ShowModal, which returns when the window is closed.
void TMainFormT::BTestBi(int board) {
    const int b = board - 1;
    const HwConfigRec& c = *HwConfig;
    if (BoardModel[b] == kModelIpBoard) {
        if (c.BoardCams[b] > 0) {
            TestBoard = board;
            IPTestForm->ShowModal();
        } else {
            Application->MessageBox(kNoIpCameras, "Предупреждение", kWarning);
        }
        return;
    }
    TestBoard = board;
    TestDevCode = BoardModel[b];
    TestDigMode = BoardModel[b] == kModelKappa1 ? 2 : 3;
    // The camera base is the number of cameras on the boards before this one. With 4, 2 and 8
    // cameras on the first three boards, board 3 gets a base of 6.
    TestCamBase = 0;
    for (int i = 0; i < b; ++i)
        TestCamBase += c.BoardCams[i];
    TestForm->Caption = " Тест Видеобластера  " + std::to_string(board);
    TestForm->StatusBar->SimpleText.clear();
    TestForm->ShowModal();
}

// The switcher number must be valid, as switcherOfLink ensures for BTestBClick. The last digit of
// the board's link tells output 1 from the side outputs, and so picks both the digitising mode and
// the camera base.
void TMainFormT::BTestKi(int board, int switcher) {
    const HwConfigRec& c = *HwConfig;
    const int32_t link = c.Bls[board - 1].Link[0];
    TestBoard = board;
    TestSwitcher = switcher;
    if (auto mode = DigModeForLink(c.Kms[switcher - 1].Type / 100, link % 10 == 1))
        TestDigMode = *mode;
    // A board behind a side output counts its cameras from the board on output 1.
    int k = board;
    // For example, board 3 with link 12 hangs on output 2 of switcher 1. If that switcher's first
    // link is 21, output 1 leads to board 2, so k becomes 2 and the base is the camera count of
    // board 1.
    if (link % 10 >= 2) {
        const int first = c.Kms[switcher - 1].Link[0] / 10;
        if (first >= 1 && first <= kMaxBoards)
            k = first;
    }
    TestCamBase = 0;
    // Boards on side outputs add nothing to the base. With links 11, 12 and 0 and 16, 16 and 4
    // cameras, a directly counted board 4 starts at 20, not 36.
    for (int i = 0; i < k - 1; ++i)
        if (c.Bls[i].Link[0] % 10 < 2)
            TestCamBase += c.BoardCams[i];
    ZELForm->Caption = " Тест комутатора ";
    ZELForm->StatusBar->SimpleText.clear();
    ZELForm->ShowModal();
}

void TMainFormT::BTestPClick(int switcher) {
    TestButtons(1);
    BTestPi(HwConfig->Kms[switcher - 1].Link[0] / 10, switcher);
    TestButtons(0);
}

void TMainFormT::BTestPi(int board, int switcher) {
    // A switcher whose first link is 0 arrives here as board 0 and is refused by the range check.
    // The comparison matters for a caller that takes the board from somewhere else than this link,
    // as BTestPClick does.
    if (board < 1 || board > kMaxBoards || HwConfig->Kms[switcher - 1].Link[0] / 10 != board) {
        warn("Проверьте связь с видеобластером");
        return;
    }
    TestBoard = board;
    TestSwitcher = switcher;
    TestExtForm->ShowModal();
}

// --- camera synchronisation check and the IP camera set-up

void TMainFormT::BTestSi(int board) {
    if (board < 1 || board > kMaxBoards)
        return;
    const int b = board - 1;
    const HwConfigRec& c = *HwConfig;
    // IP boards leave before TestButtons is called, as IpCamSetup disables and enables its own set
    // of controls.
    if (BoardModel[b] == kModelIpBoard)
        return IpCamSetup();
    // From here on every way out must call TestButtons(0), which is why the refusals below return
    // through it.
    TestButtons(1);
    TestBoard = board;
    TestDevCode = BoardModel[b];
    const int32_t link = c.Bls[b].Link[0];
    if (link % 10 > 1) {
        warn("Синхронизация камер должна производиться\n по основному каналу коммутатора");
        return TestButtons(0);
    }
    if (c.BoardCams[b] < 2) {
        warn("Количество камер должно быть 2 и более");
        return TestButtons(0);
    }
    TestCamBase = 0;
    for (int i = 0; i < b; ++i)
        TestCamBase += c.BoardCams[i];
    if (link != 0) {
        TestSwitcher = link / 10;
        const int s = switcherOfLink(link);
        // Side outputs were refused above, so this catches links that are incomplete: 20 names
        // switcher 2 but no output, and 1 names an output but no switcher.
        if (link % 10 != 1 || s == 0) {
            warn("Настраивайте камеры, используя 1-й выход коммутатора");
            return TestButtons(0);
        }
        if (auto mode = DigModeForLink(c.Kms[s - 1].Type / 100, true))
            TestDigMode = *mode;
    } else {
        TestDigMode = BoardModel[b] == kModelKappa1 ? 2 : 3;
    }
    SyncForm->Caption = " Настройка камер, подключенных к видеобластеру " + std::to_string(board);
    SyncForm->StatusBar->SimpleText.clear();
    SyncForm->ShowModal();
    TestButtons(0);
}

namespace {

// The controls that stay disabled while the IP camera set-up program runs.
template <class F> void forSetupControls(TMainFormT& m, F f) {
    f(m.CSpinBN);
    f(m.SetKonf);
    f(m.DelKonf);
    f(m.Label2);
    // Both limits are needed: the second keeps the index inside CSpinBn whatever BoardCount holds.
    // With a BoardCount of 3, the first two spin edits are covered.
    for (int b = 0; b < m.BoardCount - 1 && b < kMaxBoards; ++b)
        f(m.CSpinBn[b]);
}

// The box of a set-up program that failed: its exit code and what it said (a few lines at most).
std::string ipSetupFailure(const zel::os::ProgramEnd& end) {
    constexpr int kMaxLines = 6;
    std::string said;
    int lines = 0;
    std::istringstream in(end.errorOutput);
    // The line count is tested before reading, so nothing is read past the sixth kept line. Empty
    // lines are skipped and do not count towards the limit.
    for (std::string line; lines < kMaxLines && std::getline(in, line);) {
        if (line.empty())
            continue;
        said += "\n" + line;
        ++lines;
    }
    // Exit code 2 with the output "no camera" ends the text with "(код 2):" and the output on the
    // next line. Without any output the text ends at the closing bracket.
    return "Ошибка, программа настройки IP-камер завершилась с ошибкой (код " + std::to_string(end.exitCode) +
           ")" + (said.empty() ? "" : ":" + said);
}

} // namespace

// The program is started without waiting for it, then its name is polled in the process list while
// window messages are still served. After it has gone, the new camera count is read and the exit
// code is collected.
void TMainFormT::IpCamSetup() {
    DoCopyFolder();
    IpCamSetupDone = 1;
    forSetupControls(*this, [](TControl* c) { c->Enabled = false; });
    // The flag stays set while ProcessMessages runs handlers in the loop below, and is cleared on
    // the failed start as well as at the end.
    IpSetupRunning = 1;
    // The set-up program is one of ours: it is started from the program's own folder only.
    // Its error output says why it failed: kept, for the box below.
    const auto started = zel::os::startProgram(ExeFolder + kIpSetupProgram, {}, false, true);
    if (!started.started) {
        Application->MessageBox("Ошибка, не найдена программа настройки IP-камер", "Ошибка", zel::os::MB_OK);
        forSetupControls(*this, [](TControl* c) { c->Enabled = true; });
        IpSetupRunning = 0;
        return;
    }
    // The set-up program runs on the wall clock whatever clock the window runs on.
    const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // The first look must not come before the new process is listed, or the loop would take it for
    // ended at once.
    pause(500);
    for (;;) {
        Application->ProcessMessages();
        pause(10);
        // The search goes by name, not by the pid that was started, so another running process of
        // the same name also keeps the loop going.
        if (!FindProcess(kIpSetupProgram))
            break;
        pause(200);
    }
    forSetupControls(*this, [](TControl* c) { c->Enabled = true; });
    // The count is read after the program has left the process list, so what it stored while
    // running is picked up.
    DoNewIPValue();
    IpSetupRunning = 0;
    // Gone from the process list, it has ended: its exit code says whether its settings were made,
    // its error output why not.
    const auto end = zel::os::waitProgramEnd(started.pid, kIpSetupExitWaitMs);
    // With no end reported within the limit there is no exit code to judge, and the method
    // finishes without a box.
    if (!end)
        return;
    std::fputs(end->errorOutput.c_str(), stderr); // where it would have gone, warnings included
    if (end->exitCode != 0)
        Application->MessageBox(ipSetupFailure(*end), "Ошибка", zel::os::MB_OK);
}

bool TMainFormT::FindProcess(const char* fileName) {
    for (const zel::os::ProcessEntry& p : zel::os::processList())
        if (p.imageName == fileName)
            return true;
    return false;
}

// A missing Count and a registry error both lead to 0. The value then passes through the spin
// edit's own limits, and IpCamCount is taken from the control, so the two agree. Without a valid
// IpBoardIndex neither is changed.
void TMainFormT::DoNewIPValue() {
    int32_t count = 0;
    try {
        auto key = zel::reg::Key::create(std::string(kZelKeyPath) + "\\" + kIpCamSubKey);
        count = int32_t(key.readDword("Count").value_or(0));
    } catch (const zel::reg::Error&) {
    }
    if (IpBoardIndex >= 0 && IpBoardIndex < kMaxBoards) {
        TCSpinEdit* spin = CSpinBn[IpBoardIndex];
        spin->Value = spin->clamp(count);
        IpCamCount = spin->Value;
    }
}

// --- digital-input and WD board tests

void TMainFormT::BTestDBClick(int k) {
    DibIndex = k;
    BTestDIBi();
}

void TMainFormT::BTestWDClick(TObject*) {
    // The index one past the digital-input boards stands for the WD board, and BTestDIBi takes the
    // port from DibWd for it.
    DibIndex = kMaxDiBoards;
    const int n = HwConfig->DibCount;
    // The WD board is numbered after the last configured board: with two boards and a last number
    // of 32 it gets 33. With a board count of 0 or out of range it gets 1, and DibNumLast is not
    // read.
    DibNumFirst[kMaxDiBoards] = n >= 1 && n <= kMaxDiBoards ? DibNumLast[n - 1] + 1 : 1;
    BTestDIBi();
}

// The port is opened before the window is shown and stays open until it closes, so nothing else
// may call ResetPort meanwhile: that would close this port first.
void TMainFormT::BTestDIBi() {
    TestButtons(1);
    const HwConfigRec& c = *HwConfig;
    const uint8_t port = DibIndex < kMaxDiBoards ? c.Dib[std::clamp(DibIndex, 0, kMaxDiBoards - 1)][0] : c.DibWd[0];
    // The configuration counts ports from 1 and ResetPort from 0, so 3 is passed as 2 and opens
    // com3. An unset port 0 becomes -1, which is refused and ends in the error box. A failed
    // ResetPort leaves nothing open to close.
    if (ResetPort(int(port) - 1, 4)) {
        FTestDIB->Caption = "Проверка платы цифровых входов";
        FTestDIB->ShowModal();
        ClosePort();
    } else {
        Application->MessageBox("Ошибка при работе с COM-портом", "Ошибка",
                                zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONERROR);
    }
    TestButtons(0);
}

// --- channel set-up of a switcher

void TMainFormT::JustDispClick(TObject*) {
    // The radio group gives -1 when nothing is selected.
    const int i = rgSelKom->ItemIndex;
    if (i < 0 || i >= kMaxSwitchers)
        return;
    // This type has to be stopped here, because JustChanClick looks at the hundreds alone and
    // would handle 316 like any other switcher of family 3.
    if (HwConfig->Kms[i].Type == 316) {
        Application->MessageBox("Для этого коммутатора настройка каналов не требуется", "Сообщение",
                                zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONINFORMATION);
        return;
    }
    JustChanClick(i);
}

// Checks the switcher's links, builds the tables of outputs and boards, then shows TestForm in its
// calibration role. The tables must be complete before the window is shown.
void TMainFormT::JustChanClick(int switcherIndex) {
    if (EditMode == 1 || switcherIndex < 0 || switcherIndex >= kMaxSwitchers)
        return;
    const int n = switcherIndex + 1;
    const KmsRec& k = HwConfig->Kms[switcherIndex];
    const int family = k.Type / 100;
    int chips = 0;
    if (family == 2 || family == 3 || family == 8 || family == 9) {
        // The switcher number goes into the upper four bits and the family into the lower four:
        // switcher 2 of family 3 gives 0x23.
        TestDevCode = ((16 * n) & 0xF0) | family;
        chips = family <= 3 ? 2 : 4;
    } else if (family == 4) {
        TestDevCode = 4;
        chips = 4;
    }
    // Outputs beyond the chip count are not filled below, so they must be zero here, or boards
    // from an earlier run would pass the link check.
    std::fill(std::begin(CalibOutBoards), std::end(CalibOutBoards), 0);
    if (k.Link[0] == 0) {
        warn("Проверьте связь 1-го выхода коммутатора с видеобластером");
        return;
    }
    // A link that names no board counts as not linked.
    const auto boardOn = [&](int j) {
        const int b = k.Link[j] / 10;
        return b >= 1 && b <= kMaxBoards ? b : 0;
    };
    for (int j = 0; j < std::max(chips, 1); ++j)
        CalibOutBoards[j] = boardOn(j);
    // Output 1 alone is not enough: at least one further output has to lead to a valid board.
    if (CalibOutBoards[1] == 0 && CalibOutBoards[2] == 0 && CalibOutBoards[3] == 0) {
        warn("Проверьте наличие связей коммутатора с видеобластерами");
        return;
    }
    CalibFirstBoard = CalibOutBoards[0];
    std::fill(std::begin(CalibBoards), std::end(CalibBoards), 0);
    int marked = 0;
    for (int j = 0; j < chips; ++j)
        for (int b = 1; b <= kMaxBoards; ++b)
            if (CalibOutBoards[j] == b) {
                // This turns the table round, from board to output number. If output 1 leads to
                // board 2 and output 2 to board 3, CalibBoards[1] is 1 and CalibBoards[2] is 2.
                // When two outputs name the same board, the later one stays.
                CalibBoards[b - 1] = j + 1;
                ++marked;
            }
    if (marked > chips || chips == 0) {
        Application->MessageBox("Ошибка программы", "Ошибка", zel::os::MB_ICONERROR);
        return;
    }
    // BTestBi shows the same form with a real board number, so this special value is what marks
    // the run as a channel set-up. It is put back to 0 once the window has closed.
    TestBoard = kCalibBoard;
    TestSwitcher = n;
    TestButtons(1);
    TestForm->Caption = "  Настройка каналов ";
    TestForm->StatusBar->SimpleText.clear();
    TestForm->ShowModal();
    TestBoard = 0;
    TestDevCode = 0;
    TestButtons(0);
}

// --- telemetry

void TMainFormT::TelemClick(TObject*) {
    if (EditMode == 1)
        return;
    if (HwConfig->ChanLast == 0) {
        warn("Нет установленных камер!");
        return;
    }
    TestButtons(1);
    TestBoard = 0;
    TestDevCode = 0;
    ZelTM->StatusBar1->SimpleText.clear();
    ZelTM->Caption = "Телеметрия";
    ZelTM->ShowModal();
    TestBoard = 0;
    TestButtons(0);
}

// --- internal watchdog test and the WD test window's blink

void TMainFormT::BuTestWDIClick(TObject*) {
    HwConfigRec& c = *HwConfig;
    // One button starts and stops the test, and the timer's Enabled state records which of the two
    // a click means.
    if (Timer4.Enabled) {
        Timer4.Enabled = false;
        BuTestWDI->Caption = "Тест WD внутр. типа";
        for (int b = 0; b < kMaxBoards; ++b)
            if (WdMark(c, b) != 0) {
                int32_t out = 0;
                DDLLI2C_OFF(b, &out);
            }
        return;
    }
    const int answer = Application->MessageBox(
        "  Запуск этого теста (при условии правильной установки и правильной работы WD) \n"
        "     приведет к тому , что примерно через 15 сек. компьютер будет перегружен !   \n \n"
        "                               Вы уверены , что хотите этот тест запустить?  ",
        "Сообщение", zel::os::MB_SYSTEMMODAL | zel::os::MB_YESNO | zel::os::MB_ICONQUESTION);
    // Any answer but Yes leaves before a board is touched.
    if (answer != mrYes)
        return;
    for (int b = 0; b < kMaxBoards; ++b)
        if (WdMark(c, b) != 0) {
            int32_t out = 0;
            DDLLI2C_ON(b, &out);
        }
    // The counter and the caption start at 0 together, as the first tick comes a second after the
    // timer is enabled.
    WdIntSeconds = 0;
    BuTestWDI->Caption = kWdStopCaption + "0";
    Timer4.Enabled = true;
}

void TMainFormT::Timer4Timer(TObject*) {
    ++WdIntSeconds;
    BuTestWDI->Caption = kWdStopCaption + std::to_string(WdIntSeconds);
}

// At one tick a second, the first two change nothing, the third turns the button text red and the
// fourth turns it black again and stops the timer. WdTestBusy is released on that last tick, and
// the tick count returns to 0 so that the next blink starts from the beginning.
void TMainFormT::Timer7Timer(TObject*) {
    ++WdBlinkTicks;
    if (WdBlinkTicks == 3) {
        FTestDIB->buWDR->Font.Color = zel::ui::clRed;
    } else if (WdBlinkTicks >= 4) {
        WdBlinkTicks = 0;
        FTestDIB->buWDR->Font.Color = zel::ui::clBlack;
        Timer7.Enabled = false;
        WdTestBusy = 0;
        FTestDIB->WdAnswerError = 0;
    }
}

} // namespace zeltest
