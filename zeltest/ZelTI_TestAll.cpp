/*
 * Shows live thumbnails of the cameras that a switcher feeds to one capture board. Showing the
 * window reads the test context from MainFormT, starts the board, in slave modes after its master
 * board, and requests the cameras. From then on the application's idle event fetches one frame at
 * a time into FrameBuf and draws it into the thumbnail chosen by the frame's tag. Closing cancels
 * the request before it shuts the boards down. The capture flags, TestChan and FrameBuf are shared
 * with the board test window, so the idle handler works only while this window is visible.
 */
#include "zeltest/ZelTI_TestAll.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "caphub/CapHub.h"
#include "platform/os/message_box.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

TZELForm* ZELForm = nullptr;

namespace {

constexpr int kThumbWidth = 120, kThumbHeight = 256;

bool slaveMode(int32_t mode) { return mode == 19 || mode == 9 || mode == 8 || mode == 12; }

// Gives the mode the master board needs before a slave can start. Mode 8 has no case of its own
// and takes the default, 6; FormShow calls this only after slaveMode() said yes.
int32_t masterModeOf(int32_t slaveMode) {
    switch (slaveMode) {
    case 19:
        return 17;
    case 9:
        return 7;
    case 12:
        return 11;
    default:
        return 6;
    }
}

bool extraOutputs(int family, int32_t mode) { return (family == 8 || family == 9) && (mode == 7 || mode == 17); }

} // namespace

TZELForm::TZELForm() {
    Name = "ZELForm";
    Caption = "Тест коммутатора";
    SetBounds(0, 0, 731, 579);
    for (int k = 0; k < kImages; ++k) {
        // Six columns 122 apart, rows 92 apart: k = 31 falls in column 1 of row 5, at left 123 and
        // top 461, and ends at 243, just clear of gbDopC at 250.
        Image[k] = add<TImage>("Image" + std::to_string(k + 1), 1 + 122 * (k % 6), 1 + 92 * (k / 6), 120, 90);
        Image[k]->Stretch = true;
        Image[k]->OnClick = [this](TObject* o) { Image1Click(o); };
    }
    gbDopC = add<TGroupBox>("gbDopC", 250, 466, 300, 84, "Доп. выходы для мониторов");
    Label1 = gbDopC->add<TLabel>("Label1", 24, 20, 260, 16, "1                2                3                4");
    for (int k = 0; k < 4; ++k) {
        TCSpinEdit* s = gbDopC->add<TCSpinEdit>("spinM" + std::to_string(k + 1), 8 + 72 * k, 44, 60, 22);
        s->MinValue = 1;
        s->MaxValue = 24;
        s->Value = 1;
        s->OnChange = [this, k](TObject*) { spinMChange(k + 1); };
        spinM[k] = s;
    }
    StatusBar = add<TStatusBar>("StatusBar", 0, 560, 731, 19);
    StatusBar->SimplePanel = true;
    OnCreate = [this](TObject* o) { FormCreate(o); };
    OnShow = [this](TObject* o) { FormShow(o); };
    OnClose = [this](TObject* o, TCloseAction& a) { FormClose(o, a); };
    OnDestroy = [this](TObject* o) { FormDestr(o); };
}

TZELForm::~TZELForm() = default;

void TZELForm::FormCreate(TObject*) {
    for (TImage* im : Image)
        im->Picture.resize(kThumbWidth, kThumbHeight);
    BuildConversionTables();
    VideoDesc = std::make_unique<TVideoOut>();
    std::memset(DigInitDone, 0, sizeof DigInitDone);
    std::memset(DigReqOn, 0, sizeof DigReqOn);
    std::memset(FetchOn, 0, sizeof FetchOn);
    AddIdleHandler([this](TObject* sender, bool& done) { ApplicationEventsIdle(sender, done); });
}

void TZELForm::FormDestr(TObject*) { VideoDesc.reset(); }

void TZELForm::FormShow(TObject*) {
    for (TImage* im : Image) {
        im->Visible = false;
        im->Canvas.Brush.Color = zel::ui::clGray;
        im->Canvas.Font.Color = zel::ui::cl3DLight;
        im->Canvas.Font.Size = 24;
    }
    const TMainFormT& m = *MainFormT;
    const HwConfigRec& c = *m.Config();
    Items.clear();
    TestChan = m.TestBoard - 1;
    const int sw = m.TestSwitcher - 1;
    if (TestChan < 0 || TestChan >= kMaxBoards || sw < 0 || sw >= kMaxSwitchers)
        return;
    const int b = TestChan;
    const int32_t mode = m.TestDigMode;
    SwPort = c.Kms[sw].ComPort;
    // Link packs two one-based numbers in decimal: units are the switcher output, tens the board.
    // A board link of 23 gives SwOutput 2; a switcher link of 23 further down gives MasterBoard 1.
    SwOutput = c.Bls[b].Link[0] % 10 - 1;
    const int family = c.Kms[sw].Type / 100;
    CamBase = m.TestCamBase;

    gbDopC->Visible = extraOutputs(family, mode);
    if (gbDopC->Visible)
        for (TCSpinEdit* s : spinM)
            s->MaxValue = c.BoardCams[b];

    // A side output shows the cameras of the board on output 1.
    int source = b;
    if (slaveMode(mode)) {
        MasterBoard = c.Kms[sw].Link[0] / 10 - 1;
        if (MasterBoard < 0 || MasterBoard >= kMaxBoards)
            return;
        source = MasterBoard;
    }
    for (const ChanRec& e : c.Chan)
        if (e.Board == source + 1 && int(Items.size()) < kMaxItems)
            Items.push_back(TestItem(uint32_t(Items.size()), e.Input, kThumbWidth, kThumbHeight));
    // The request count never runs past the items built.
    BoardInputs[b] = std::clamp(c.BoardCams[source], 0, int32_t(Items.size()));

    int32_t r = 0;
    if (slaveMode(mode)) {
        // The master goes first because the slave's start argument names it: output in bits 8 to
        // 15, master board in the low byte, so SwOutput 2 with MasterBoard 0 gives 0x0200. The
        // master's flag stays set if the slave then fails, so FormClose still shuts it down.
        r = DDLLDigInit(MasterBoard, masterModeOf(mode), SwPort, 0, 0, 0);
        DigInitDone[MasterBoard] = r == 0;
        if (r == 0)
            r = DDLLDigInit(b, mode, ((SwOutput << 8) & 0xFF00) | MasterBoard, 0, 0, 0);
    } else {
        r = DDLLDigInit(b, mode, SwPort, 0, 0, 0);
    }
    if (r != 0) {
        DigInitDone[b] = 0;
        ShowInitError();
        return;
    }
    DigInitDone[b] = 1;
    if (BoardInputs[b] > 0)
        DDLLDigReq(b, BoardInputs[b], Items.data(), 0);
    DigReqOn[b] = 1;
    FetchOn[b] = 1;
    Rate.restart(Application->now());
    // The second argument is a zero-based camera, as in spinMChange, so all four outputs start on
    // camera 1.
    if (extraOutputs(family, mode))
        for (int32_t k = 0; k < 4; ++k)
            DDLLBtMessage(b, 0, &k, 1);
}

void TZELForm::ApplicationEventsIdle(TObject*, bool& Done) {
    if (!Visible || idleBusy_ || TestChan < 0 || TestChan >= kMaxBoards)
        return;
    // False keeps the idle events coming, so frames are polled continuously; idleBusy_ stops a
    // nested idle event from overwriting FrameBuf and VideoDesc while they are being drawn.
    Done = false;
    idleBusy_ = true;
    if (DDLLGetVideoOut(TestChan, VideoDesc.get(), FrameBuf) != 0)
        ImOut(MainFormT->BoardKind[TestChan], VideoDesc->Tag);
    idleBusy_ = false;
}

void TZELForm::ImOut(int family, uint32_t tag) {
    // Tags count from 0, and more than 32 cameras share thumbnails: tag 32 is drawn over tag 0 and
    // labelled 33.
    TImage* im = Image[tag % kImages];
    const TVideoOut& d = *VideoDesc;
    switch (family) {
    case dfBt878:
        DrawFrameRows(d, im->Picture, d.LastLine, d.NoVideo != 0);
        break;
    case dfP7134:
    case dfP7134nb:
    case dfTW6801: // CapHub leaves the lines packed, as for the other families
        DrawFrameRows(d, im->Picture, d.LastLine, false);
        break;
    default:
        break;
    }
    const TMainFormT& m = *MainFormT;
    im->Canvas.TextOut(0, 0, std::to_string(tag + 1) + "/" +
                                 std::to_string(m.Config()->ChanBNC + int64_t(tag) + CamBase));
    im->Visible = true;
    if (Rate.frame(Application->now()))
        StatusBar->SimpleText = Rate.text();
}

void TZELForm::spinMChange(int output) {
    if (TestChan < 0 || TestChan >= kMaxBoards)
        return;
    const int32_t v = std::min(spinM[output - 1]->Value, MainFormT->Config()->BoardCams[TestChan]);
    int32_t target = output - 1;
    DDLLBtMessage(TestChan, v - 1, &target, 1);
}

void TZELForm::FormClose(TObject*, TCloseAction&) {
    for (TImage* im : Image)
        im->Visible = false;
    if (TestChan < 0 || TestChan >= kMaxBoards)
        return;
    if (DigReqOn[TestChan] == 1)
        DDLLDigReq(TestChan, 0, Items.data(), 0);
    // Goes through every board, since a slave test has started the master as well as TestChan.
    for (int i = 0; i < kMaxBoards; ++i)
        if (DigInitDone[i] == 1)
            DDLLDigInit(i, 0, 0, DigInitArg[TestChan], 0, 0);
}

} // namespace zeltest
