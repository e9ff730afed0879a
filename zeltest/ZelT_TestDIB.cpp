/*
 * Shows the live state of one digital input board, or of the WD board, by exchanging bytes through
 * the main window's port methods. Showing the window lays out the indicators for the selected
 * board; after that an idle handler polls the modules and a timer can alternate their outputs.
 * InState links these parts: polling fills it from replies, mouse handlers change its output
 * entries, and the next command carries them to the board. The main window's WdTestBusy flag
 * silences both polling and timer while a WD exchange runs.
 */
#include "zeltest/ZelT_TestDIB.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/os/message_box.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

TFTestDIB* FTestDIB = nullptr;

namespace {

// The kind of a module equals its number of input lines. Kind 9 uses the two remaining positions
// of its eleven, 9 and 10, as outputs.
constexpr int kKind8 = 8, kKind9 = 9, kKind11 = 11;
constexpr int kReplyPauseMs = 50;
const char* const kNoData = " Нет данных от СОМ-порта ";
const char* const kRebootQuestion =
    "  Запуск этого теста (при условии правильной установки и правильной работы WD) \n"
    "     приведет к тому , что примерно через 15 сек. компьютер будет перегружен !   \n \n"
    "                               Вы уверены , что хотите этот тест запустить?  ";

// Replies come from a device on a real line: the pause passes on the wall clock.
void replyPause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReplyPauseMs));
}

constexpr int kRowTop = 40, kRowLeft = 24, kPitch = 20;

} // namespace

TFTestDIB::TFTestDIB() {
    Name = "FTestDIB";
    Caption = "Проверка платы цифровых входов";
    SetBounds(0, 0, kRowLeft * 2 + kDibShapes * kPitch, 250);
    for (int k = 0; k < kDibShapes; ++k) {
        // Module 0 at the right, its first line right-most.
        const int left = kRowLeft + (kDibShapes - 1 - k) * kPitch;
        Shape[k] = add<TPanel>("Shape" + std::to_string(k + 1), left, kRowTop, ShapeSize, ShapeSize);
        Shape[k]->BevelOuter = TBevelCut::None;
        Shape[k]->Color = zel::ui::clSilver;
    }
    lbNumEnd = add<TLabel>("lbNumEnd", kRowLeft, kRowTop - 20, 40, 16);
    lbNumBeg = add<TLabel>("lbNumBeg", Width - kRowLeft - 40, kRowTop - 20, 40, 16);
    lbNumBeg->Alignment = TAlignment::RightJustify;
    lbINs = add<TLabel>("lbINs", Width / 2 - 30, kRowTop - 20, 60, 16, "Входы");
    Panel1 = add<TPanel>("Panel1", kRowLeft, kRowTop + 26, Width - 2 * kRowLeft, 24);
    lbOUTs = add<TLabel>("lbOUTs", Width / 2 - 30, kRowTop + 100, 60, 16, "Выходы");
    ShDOP1 = add<TPanel>("ShDOP1", kRowLeft, 150, 16, 16);
    ShDOP1->Color = zel::ui::clSilver;
    add<TLabel>("lbDOP1", kRowLeft + 22, 150, 100, 16, "\" Разомкнут\"");
    ShDOP2 = add<TPanel>("ShDOP2", kRowLeft, 172, 16, 16);
    ShDOP2->Color = zel::ui::clLime;
    add<TLabel>("lbDOP2", kRowLeft + 22, 172, 100, 16, "\" Замкнут\"");
    lbPROVWD = add<TLabel>("lbPROVWD", 200, 150, 260, 16);
    lbPROVWD->Visible = false;
    buWDR = add<TButton>("buWDR", 200, 172, 100, 25, "Тест WD ");
    PanTestOuts = add<TPanel>("PanTestOuts", Width - 360, 140, 336, 60);
    PanTestOuts->Visible = false;
    labPrVih = PanTestOuts->add<TLabel>("labPrVih", 8, 8, 180, 16);
    rgNZ = PanTestOuts->add<TRadioGroup>("rgNZ", 196, 2, 136, 54, " Номер  звена ");
    // The items run from 4 down to 1, matching modules drawn right to left, so the module number
    // is 4 minus ItemIndex.
    rgNZ->Items = {"4  ", "3  ", "2  ", "1 "};
    rgNZ->Columns = 4;
    rgNZ->Enabled = false;
    StBarDIB = add<TStatusBar>("StBarDIB", 0, 231, Width, 19);
    StBarDIB->SimplePanel = true;

    labPrVih->OnClick = [this](TObject* o) { labPrVihClick(o); };
    buWDR->OnClick = [this](TObject* o) { buWDRClick(o); };
    for (int m = 0; m < kDibModules; ++m)
        for (int b = 0; b < 2; ++b) {
            // The press and the release both invert: the output stays inverted while the button is held.
            TPanel* output = Shape[kDibLines * m + 9 + b];
            output->OnMouseDown = output->OnMouseUp = [this, m, b](TObject*, TMouseButton, TShiftState, int, int) {
                OnOutputMouse(m, b);
            };
        }
    Timer1.Name = "Timer1";
    Timer1.Interval = 3000;
    Timer1.Enabled = false;
    Timer1.OnTimer = [this](TObject* o) { Timer1Timer(o); };
    OnCreate = [this](TObject* o) { OnCr(o); };
    OnShow = [this](TObject* o) { OnSh(o); };
    OnClose = [this](TObject* o, TCloseAction& a) { OnCl(o, a); };
}

// Saves the designed positions before OnSh moves any output indicator, so each showing can start
// from them. InState is filled with -1, meaning no known state.
void TFTestDIB::OnCr(TObject*) {
    for (int k = 0; k < kDibShapes; ++k)
        DibShapes[k] = {Shape[k]->Left, Shape[k]->Top};
    ShapeSize = Shape[0]->Height;
    std::fill(std::begin(InState), std::end(InState), -1);
    AddIdleHandler([this](TObject* sender, bool& done) { OnTestIdle(sender, done); });
}

// Returns the record of the board chosen by DibIndex. The index is clamped, so a value beyond the
// range selects the WD board and a negative one the first DI board. The pointer leads into the
// live configuration and not to a copy.
const uint8_t* TFTestDIB::record() const {
    const HwConfigRec& c = *MainFormT->Config();
    const int k = std::clamp(MainFormT->DibIndex, 0, kWdIndex);
    return k == kWdIndex ? c.DibWd : c.Dib[k];
}

int TFTestDIB::lineMode(int m, int i) const {
    return (record()[8 + 4 * m + i / 4] >> (2 * (i % 4))) & 3;
}

// Prepares the window for the board selected at this moment. Everything is set again on each
// showing, because the same window serves DI boards with different modules as well as the WD
// board.
void TFTestDIB::OnSh(TObject*) {
    TMainFormT& main = *MainFormT;
    const int k = std::clamp(main.DibIndex, 0, kWdIndex);
    const uint8_t* r = record();
    rgNZ->ItemIndex = 3;
    const int modules = std::min<int>(r[1], kDibModules);
    bool outputs = false;
    for (int m = 0; m < modules; ++m)
        outputs = outputs || r[2 + m] == kKind9;
    PanTestOuts->Visible = outputs;
    // The timer runs whenever the board has outputs, but its handler does nothing until the output
    // test is switched on.
    Timer1.Enabled = outputs;
    OutTestTicks = 0;
    // The click handler toggles, so setting 1 first makes the window open with the output test off
    // and with the label text and colour to match.
    OutTestOn = 1;
    labPrVihClick(nullptr);
    StBarDIB->SimpleText = " ";

    if (k < kWdIndex) {
        buWDR->Visible = buWDR->Enabled = false;
        lbPROVWD->Visible = false;
        Caption = main.Config()->DibCount < 2 ? "Проверка платы цифровых входов "
                                               : "Проверка платы цифровых входов. Плата " + std::to_string(k + 1);
        lbNumBeg->Caption = std::to_string(main.DibNumFirst[k]);
        lbNumEnd->Caption = std::to_string(main.DibNumLast[k]);
        lbOUTs->Visible = true;
    } else {
        buWDR->Visible = true;
        buWDR->Enabled = false;
        Caption = "Проверка ZEL-WD/DI ";
        lbNumBeg->Caption = std::to_string(main.DibNumFirst[kWdIndex]);
        lbNumEnd->Caption.clear();
        lbOUTs->Visible = false;
        WdAnswerError = 0;
        // Two different bytes must both come back for the WD board to pass, so a stale or constant
        // answer fails at least one of them. The busy flag keeps polling and timer off the line
        // meanwhile.
        main.WdTestBusy = 1;
        for (uint8_t probe : {uint8_t(0x71), uint8_t(0x72)}) {
            main.WriteWD(probe);
            replyPause();
            if (main.ReadPortWD(1) != probe)
                WdAnswerError = 1;
        }
        main.WdTestBusy = 0;
        setWdResult(WdAnswerError == 0);
    }

    int outputModules = 0;
    for (int m = 0; m < kDibModules; ++m) {
        const int kind = r[2 + m];
        for (int i = 0; i < kDibLines; ++i) {
            TPanel* s = Shape[kDibLines * m + i];
            // Indicators return to their designed places first, since an earlier board may have
            // had its outputs moved. Kind 8 then hides positions 8 to 10.
            s->SetBounds(DibShapes[kDibLines * m + i].left, DibShapes[kDibLines * m + i].top, ShapeSize, ShapeSize);
            s->Visible = kind != 0 && !(kind == kKind8 && i >= 8);
        }
        if (kind == kKind9) {
            ++outputModules;
            // Below the board panel, clear of it.
            const int top = Panel1->Top + Panel1->Height + ShapeSize / 2;
            Shape[kDibLines * m + 9]->Top = Shape[kDibLines * m + 10]->Top = top;
            Shape[kDibLines * m + 9]->Left = DibShapes[kDibLines * m + 4].left;
            Shape[kDibLines * m + 10]->Left = DibShapes[kDibLines * m + 5].left;
        }
        for (int i = 0; i < kDibLines; ++i) {
            // An output starts at 1 if its configured mode is 2 and at 0 otherwise, and the first
            // poll sends that state. Inputs start unknown.
            const bool output = kind != kKind11 && kind != kKind8 && i >= 9;
            InState[kDibLines * m + i] = output ? (lineMode(m, i) == 2 ? 1 : 0) : -1;
        }
    }
    // The first number sums the input lines and the second counts the outputs: modules of 8 and 9
    // lines give "17-2".
    Panel1->Caption = " COM - " + std::to_string(r[0]) + " (" + std::to_string(r[2] + r[3] + r[4] + r[5]) + "-" +
                      std::to_string(2 * outputModules) + " )" + (k == kWdIndex ? " + WD" : "");
    for (TPanel* s : Shape)
        s->Color = zel::ui::clSilver;
}

// Besides showing the verdict, this decides whether the restart test can be started: its button is
// enabled only after a correct answer.
void TFTestDIB::setWdResult(bool ok) {
    lbPROVWD->Visible = true;
    lbPROVWD->Caption = ok ? "Тест  ZEL-WD   -   OK !!! " : "Тест  ZEL-WD   -   Ошибка !!! ";
    lbPROVWD->Font.Color = ok ? zel::ui::clGreen : zel::ui::clRed;
    buWDR->Enabled = ok;
}

void TFTestDIB::showNoData() {
    StBarDIB->SimpleText = kNoData;
}

// One exchange with the board: true with the reply when the board answered with its lines.
bool TFTestDIB::boardReply(int command, int& reply) {
    TMainFormT& main = *MainFormT;
    // The WD board is asked with its own fixed byte, and the command argument is ignored for it.
    if (main.DibIndex == kWdIndex) {
        main.WriteWD(0x70);
        replyPause();
        reply = main.ReadPortWD(4);
    } else {
        main.WritePort(command);
        replyPause();
        reply = main.ReadPort5();
    }
    // No reply, or a module's error answer: both are errors, never lines to show.
    return reply >= 0;
}

// Runs one exchange for module m and updates its indicators; an empty or unknown kind sends
// nothing. Input states are cleared beforehand, so a failed exchange leaves them unknown, although
// the colours on screen stay as they were.
void TFTestDIB::pollModule(int m) {
    const int kind = record()[2 + m];
    int last = 0; // lines reset before the exchange: 0..last-1
    int command = 0x40 + 4 * m;
    if (kind == kKind11)
        last = 11;
    else if (kind == kKind8)
        last = 8;
    else if (kind == kKind9) {
        last = 9;
        // The two low bits carry the outputs, position 9 in bit 0 and position 10 in bit 1. Module
        // 1 with only position 9 set sends 0x40 + 4 + 1 = 0x45. That is why the output states are
        // not cleared with the inputs.
        command += (InState[kDibLines * m + 9] != 0 ? 1 : 0) + (InState[kDibLines * m + 10] != 0 ? 2 : 0);
    } else
        return;
    for (int i = 0; i < last; ++i)
        InState[kDibLines * m + i] = -1;
    int r = 0;
    if (!boardReply(command, r)) {
        showNoData();
        return;
    }
    StBarDIB->SimpleText.clear();
    // Bit i of the reply is line i, and a line with mode 0 stays unknown. The output positions are
    // refreshed too, and the next command sends these values back.
    for (int i = 0; i < kDibLines; ++i)
        InState[kDibLines * m + i] = lineMode(m, i) == 0 ? -1 : (r >> i) & 1;
    for (int i = 0; i < last; ++i) {
        const int s = InState[kDibLines * m + i];
        if (s >= 0)
            Shape[kDibLines * m + i]->Color = s == 0 ? zel::ui::clLime : zel::ui::clSilver;
    }
}

// Setting Done to false asks for further idle calls, so polling repeats while the window is
// visible. idleBusy_ blocks a nested call, which would otherwise mix two exchanges on the same
// line.
void TFTestDIB::OnTestIdle(TObject*, bool& Done) {
    if (!Visible || idleBusy_ || MainFormT == nullptr || MainFormT->WdTestBusy)
        return;
    Done = false;
    idleBusy_ = true;
    for (int m = 0; m < kDibModules; ++m)
        pollModule(m);
    idleBusy_ = false;
}

// Every tick swaps which of the two outputs of the chosen module is set. For module 1 the first
// tick sends 0x42 and the second 0x41; the output whose bit is clear is shown lime.
void TFTestDIB::Timer1Timer(TObject*) {
    TMainFormT& main = *MainFormT;
    if (main.WdTestBusy || OutTestOn == 0)
        return;
    ++OutTestTicks;
    if (rgNZ->ItemIndex >= 0 && rgNZ->ItemIndex <= 3)
        OutTestLink = 4 - rgNZ->ItemIndex;
    const int m = OutTestLink - 1;
    const bool even = OutTestTicks % 2 == 0;
    Shape[kDibLines * m + 9]->Color = even ? zel::ui::clSilver : zel::ui::clLime;
    Shape[kDibLines * m + 10]->Color = even ? zel::ui::clLime : zel::ui::clSilver;
    main.WritePort(0x40 + 4 * m + (even ? 1 : 2));
    replyPause();
    if (main.ReadPort5() == -1)
        showNoData();
}

// The caption names what the next click will do, so it offers switching off while the test runs.
// The module selector can be used only during the test.
void TFTestDIB::labPrVihClick(TObject*) {
    OutTestOn = OutTestOn ? 0 : 1;
    rgNZ->Enabled = OutTestOn != 0;
    labPrVih->Caption = OutTestOn ? "Выключить проверку выходов" : "Включить проверку выходов";
    labPrVih->Font.Color = OutTestOn ? zel::ui::clRed : zel::ui::clGreen;
}

// Only InState changes here; the next poll carries the new value to the board. An unknown state of
// -1 becomes 0, like a 1 does.
void TFTestDIB::OnOutputMouse(int m, int b) {
    if (m < 0 || m >= kDibModules || b < 0 || b > 1)
        return;
    int32_t& s = InState[kDibLines * m + 9 + b];
    s = s == 0 ? 1 : 0;
}

void TFTestDIB::buWDRClick(TObject*) {
    TMainFormT& main = *MainFormT;
    if (Application->MessageBox(kRebootQuestion, "Сообщение", zel::os::MB_SYSTEMMODAL | zel::os::MB_YESNO) !=
        zel::os::IDYES)
        return;
    // With a correct echo the flag is deliberately left set on return: the main window's Timer7
    // takes over, and this window must not poll in the meantime. The tick count is cleared before
    // that timer starts.
    main.WdTestBusy = 1;
    main.WriteWD(0x73);
    replyPause();
    main.WdBlinkTicks = 0;
    if (main.ReadPortWD(5) == 0x73) {
        main.Timer7.Enabled = true;
        return;
    }
    // A wrong echo: the test is abandoned and shown as failed, and the poll goes on.
    buWDR->Font.Color = zel::ui::clBlack;
    main.Timer7.Enabled = false;
    main.WdTestBusy = 0;
    setWdResult(false);
}

// The idle handler stays registered after closing and does nothing while the window is hidden, so
// just the timer has to be stopped.
void TFTestDIB::OnCl(TObject*, TCloseAction&) {
    Timer1.Enabled = false;
}

} // namespace zeltest
