/*
 * Runs a live test of a switcher and its console on one capture board. Showing the form opens the
 * board in the Nx4 mode, requests one small picture per camera and sends camera 1 to the three
 * monitor outputs. After that the idle handler polls the console, turns key codes into edit
 * changes and routing messages, and draws a fetched frame into the images whose chosen camera
 * matches its tag. Camera and the edits count from 1, while Shown, the tags and the routing count
 * from 0. Closing withdraws the request and releases the board.
 */
#include "zeltest/ZelTI_TestExt.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "caphub/CapHub.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

TTestExtForm* TestExtForm = nullptr;

namespace {

constexpr int kPicWidth = 120, kPicHeight = 256;
constexpr int kNx4Mode = 5;
constexpr int kMaxCameras = 32;

// The console feedback pictures: idle, previous key, key 12, next key.
zel::ui::Bitmap keyPicture(int index) {
    zel::ui::Bitmap pic(60, 80);
    zel::ui::Canvas c(pic);
    // Both tables follow the order of ImageList and are indexed unchecked, so index must be 0 to
    // 3; 1 gives a yellow "<", 2 a green "*".
    static constexpr zel::ui::TColor kFill[4] = {zel::ui::clSilver, zel::ui::clYellow, zel::ui::clLime,
                                                 zel::ui::clYellow};
    static constexpr const char* kMark[4] = {"", "<", "*", ">"};
    c.Brush.Color = kFill[index];
    c.FillRect({0, 0, 60, 80});
    c.Font.Size = 24;
    c.TextOut(20, 24, kMark[index]);
    return pic;
}

// A number typed on the console; -1 when the text is not one.
int32_t typedNumber(const std::string& text) {
    // Nine digits at most keep stoi in range: 999999999 fits an int32_t, a ten-digit number may
    // not.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return -1;
    return std::stoi(text);
}

} // namespace

TTestExtForm::TTestExtForm() {
    Name = "TestExtForm";
    Caption = "Расширенный тест коммутатора Nx4";
    SetBounds(0, 0, 560, 420);
    const int left[4] = {8, 190, 190, 360}, top[4] = {8, 8, 160, 160};
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k);
        Panel[k] = add<TPanel>("Panel" + n, left[k], top[k], k == 0 ? 174 : 164, 124);
        Image[k] = Panel[k]->add<TImage>("Image" + n, 2, 2, k == 0 ? 170 : 160, 120);
        Image[k]->Stretch = true;
        StaticText[k] = add<TStaticText>("StaticText" + std::to_string(k == 0 ? 4 : k), left[k], top[k] + 126,
                                         16, 16, n);
        Edit[k] = add<TCSpinEdit>("Edit" + n, left[k] + 24, top[k] + 126, 60, 22);
        // k is captured by value, so each edit reports its own output after the loop has ended.
        Edit[k]->OnChange = [this, k](TObject*) { Edit1Change(k); };
    }
    for (int m = 0; m < 3; ++m) {
        const std::string n = std::to_string(m + 1);
        MImage[m] = add<TImage>("MImage" + n, 8 + 70 * m, 312, 60, 80);
        NumText[m] = add<TStaticText>("NumText" + n, 8 + 70 * m, 396, 60, 16);
        // Stays hidden: its caption is the buffer for digits typed on the console.
        NumText[m]->Visible = false;
    }
    for (int i = 0; i < 4; ++i)
        ImageList[i] = keyPicture(i);
    AlarmBtn = add<TBitBtn>("AlarmBtn", 460, 380, 80, 25);
    AlarmBtn->Visible = false;
    OnCreate = [this](TObject* o) { FormCreate(o); };
    OnShow = [this](TObject* o) { FormShow(o); };
    OnClose = [this](TObject* o, TCloseAction& a) { FormClose(o, a); };
    OnDestroy = [this](TObject* o) { FormDestroy(o); };
}

TTestExtForm::~TTestExtForm() = default;

void TTestExtForm::FormCreate(TObject*) {
    for (TImage* im : Image)
        im->Picture.resize(kPicWidth, kPicHeight);
    BuildConversionTables();
    VideoDesc = std::make_unique<TVideoOut>();
    std::memset(DigInitDone, 0, sizeof DigInitDone);
    std::memset(DigReqOn, 0, sizeof DigReqOn);
    std::memset(FetchOn, 0, sizeof FetchOn);
    AddIdleHandler([this](TObject* sender, bool& done) { ApplicationEventsIdle(sender, done); });
}

void TTestExtForm::FormDestroy(TObject*) { VideoDesc.reset(); }

void TTestExtForm::FormShow(TObject*) {
    const TMainFormT& m = *MainFormT;
    const HwConfigRec& c = *m.Config();
    Items.clear();
    TestChan = m.TestBoard - 1;
    const int sw = m.TestSwitcher - 1;
    // The main window counts from 1, so an unset 0 becomes -1 and the form opens without touching
    // a board. The check also covers the array accesses with b and sw below.
    if (TestChan < 0 || TestChan >= kMaxBoards || sw < 0 || sw >= kMaxSwitchers)
        return;
    const int b = TestChan;
    const int32_t cameras = std::clamp(c.BoardCams[b], 0, kMaxCameras);
    for (int k = 0; k < 4; ++k) {
        Edit[k]->MinValue = 1;
        Edit[k]->MaxValue = cameras;
        Edit[k]->Value = 1;
        Camera[k] = 1;
        Shown[k] = 0;
    }
    for (int i = 0; i < 3; ++i) {
        showKeyImage(i, 0);
        NumText[i]->Caption.clear();
    }
    LastKeyTime = 0;
    BoardInputs[b] = cameras;
    const int32_t r = DDLLDigInit(b, kNx4Mode, c.Kms[sw].ComPort, 0, 0, 0);
    if (r != 0) {
        // Keeps FormClose from releasing a board that was not opened.
        DigInitDone[b] = 0;
        ShowInitError();
        return;
    }
    DigInitDone[b] = 1;
    for (int i = 0; i < cameras; ++i)
        Items.push_back(TestItem(uint32_t(i), i, kPicWidth, kPicHeight));
    DDLLDigReq(b, cameras, Items.data(), 0);
    DigReqOn[b] = 1;
    FetchOn[b] = 1;
    // The edits were set to camera 1 directly, without Edit1Change, so the monitors are brought in
    // line here; route takes that camera as 0.
    for (int output = 1; output <= 3; ++output)
        route(output, 0);
}

// output counts from 1 and camera from 0. Target 0 is the console, which the idle handler polls
// with the same call.
void TTestExtForm::route(int output, int32_t camera) {
    int32_t target = output;
    DDLLBtMessage(TestChan, camera, &target, 1);
}

void TTestExtForm::showKeyImage(int m, int index) { MImage[m]->Picture = ImageList[index]; }

// Calls Edit1Change by hand, and only for a new value, so setting the same value again sends no
// routing message.
void TTestExtForm::setEdit(int k, int32_t value) {
    if (Edit[k]->Value == value)
        return;
    Edit[k]->Value = value;
    Edit1Change(k);
}

void TTestExtForm::ApplicationEventsIdle(TObject*, bool& Done) {
    // idleBusy_ turns away a nested call, which would otherwise overwrite VideoDesc and FrameBuf
    // while a frame is being drawn.
    if (!Visible || idleBusy_ || TestChan < 0 || TestChan >= kMaxBoards)
        return;
    // Asks for another idle call at once, so frames keep coming without user input.
    Done = false;
    idleBusy_ = true;
    const int64_t now = Application->now();
    if (now - LastIdleTime > 10) {
        int32_t console = 0;
        // A non-zero answer is a key code; 0 means no key.
        if (const int32_t key = DDLLBtMessage(TestChan, 0, &console, 1))
            ConsoleKey(key);
    }
    LastIdleTime = now;
    // The key pictures fall back to idle once 250 ms have passed without another key that shows
    // one.
    if (LastKeyTime > 0 && now - LastKeyTime > 250) {
        for (int i = 0; i < 3; ++i)
            showKeyImage(i, 0);
        LastKeyTime = 0;
    }
    if (DDLLGetVideoOut(TestChan, VideoDesc.get(), FrameBuf) != 0)
        ImOut(MainFormT->BoardKind[TestChan], VideoDesc->Tag);
    idleBusy_ = false;
}

// Bits 4 to 7 of the code give the monitor, the low four bits the key. Code 29 (0x1D) is monitor
// 1, key 13: output 2 steps to the previous camera. Digits collect in the monitor's NumText until
// key 10 accepts them.
void TTestExtForm::ConsoleKey(int32_t key) {
    const int m = (key >> 4) & 15;
    int d = key & 15;
    // Digit 0 arrives as 15. A low part of 0 on monitor 0 would make the whole code 0, which the
    // idle handler reads as no key.
    if (d == 15)
        d = 0;
    if (m > 2)
        return;
    const int k = m + 1; // the monitor's output
    const int32_t n = Camera[k];
    const int32_t cameras = std::clamp(MainFormT->Config()->BoardCams[MainFormT->TestBoard - 1], 0, kMaxCameras);
    // At least 1, because a LastKeyTime of 0 means that no key picture is waiting to be reset.
    const int64_t now = std::max<int64_t>(Application->now(), 1);
    TStaticText* text = NumText[m];
    switch (d) {
    case 10: {
        const int32_t v = typedNumber(text->Caption);
        // An empty or out-of-range number changes nothing, but the buffer is cleared for the next
        // entry either way.
        if (v > 0 && v <= cameras)
            setEdit(k, v);
        text->Caption.clear();
        break;
    }
    case 11:
        break;
    case 12:
        LastKeyTime = now;
        showKeyImage(m, 2);
        break;
    case 13:
    case 14:
        LastKeyTime = now;
        // Wraps round at both ends: with 4 cameras, previous from 1 gives 4 and next from 4 gives
        // 1.
        if (d == 13)
            setEdit(k, n - 1 > 0 ? n - 1 : cameras);
        else
            setEdit(k, cameras > n ? n + 1 : 1);
        showKeyImage(m, d == 13 ? 1 : 3);
        // With a single camera the value stays the same and setEdit does nothing, so the route is
        // sent here as well. The check keeps camera -1 from being routed.
        if (Camera[k] > 0)
            route(k, Camera[k] - 1);
        break;
    default: {
        int32_t v = typedNumber(text->Caption);
        // Keeps the last two digits: typing 1, 2, 3 leaves "1", "12" and then "23".
        v = v < 0 ? d : (v % 10) * 10 + d;
        text->Caption = std::to_string(v);
        break;
    }
    }
}

// Reached from the edit's change event and, for console keys, through setEdit. Output 0 is shown
// on the form alone, so it sends no routing message.
void TTestExtForm::Edit1Change(int k) {
    const int32_t v = Edit[k]->Value;
    Shown[k] = v - 1;
    Camera[k] = v;
    if (k >= 1 && v > 0)
        route(k, v - 1);
}

// One frame can fill several images, since outputs may share a camera. An edit value of 0 leaves
// Shown at -1, which hides that image.
void TTestExtForm::ImOut(int family, uint32_t tag) {
    for (int k = 0; k < 4; ++k) {
        if (Shown[k] == -1)
            Image[k]->Visible = false;
        else if (Shown[k] >= 0 && uint32_t(Shown[k]) == tag)
            ImOut2(family, tag, k);
    }
}

void TTestExtForm::ImOut2(int family, uint32_t, int k) {
    const TVideoOut& d = *VideoDesc;
    if (family == dfBt878)
        DrawFrameRows(d, Image[k]->Picture, d.LastLine, d.NoVideo != 0);
    Image[k]->Visible = true;
}

void TTestExtForm::FormClose(TObject*, TCloseAction&) {
    for (TImage* im : Image)
        im->Visible = false;
    if (TestChan < 0 || TestChan >= kMaxBoards)
        return;
    // Undoes FormShow in reverse order: the request is withdrawn with a count of 0 before the
    // board is released.
    if (DigReqOn[TestChan] == 1)
        DDLLDigReq(TestChan, 0, Items.data(), 0);
    if (DigInitDone[TestChan] == 1)
        DDLLDigInit(TestChan, 0, 0, DigInitArg[TestChan], 0, 0);
}

} // namespace zeltest
