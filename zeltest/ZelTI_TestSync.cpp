/*
 * Measures how far each camera of one board runs out of step with the board's first camera.
 * Showing the form lays out the rows, builds the capture requests and starts the board; an idle
 * pass then takes at most one frame. A frame with tag 0 renews the reference phase, while a frame
 * with another valid tag has its folded difference stored under that tag and the marks redrawn.
 * Closing withdraws the request and releases the board.
 */
#include "zeltest/ZelTI_TestSync.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "caphub/CapHub.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

TSyncForm* SyncForm = nullptr;

namespace {

constexpr int32_t kFieldLines = 312;
constexpr int kItemWidth = 120, kItemLastLine = 90;

// Rows fill columns of 16 that lie 112 pixels apart: index 17 lands at left 112, top 80.
int rowLeft(int i) { return 112 * (i / 16); }
int rowTop(int i) { return 56 + 24 * (i % 16); }

} // namespace

// Phases wrap at 312 lines, so near neighbours can seem far apart: phase 310 against reference 5
// differs by 305, which folds to -7. The accepted range is wider than one field, so neither loop
// can step over it.
int32_t FoldPhase(int32_t phase, int32_t reference) {
    int32_t d = phase - reference;
    while (d > 157)
        d -= kFieldLines;
    while (d < -156)
        d += kFieldLines;
    return d;
}

TSyncForm::TSyncForm() {
    Name = "SyncForm";
    Caption = "Синхр.камер";
    SetBounds(0, 0, 464, 500);
    for (int i = 0; i < kCameras; ++i) {
        Caption_[i] = add<TLabel>("Label" + std::to_string(i + 1), 16 + rowLeft(i), rowTop(i), 48, 16);
        Shape[i] = add<TPanel>("Shape" + std::to_string(i + 1), 64 + rowLeft(i), rowTop(i), 12, 12);
        Shape[i]->BevelOuter = TBevelCut::None;
        Shape[i]->Color = zel::ui::clWhite;
        // Numbered from 129 so that the names do not clash with those of the caption labels.
        Result[i] = add<TLabel>("Label" + std::to_string(129 + i), 80 + rowLeft(i), rowTop(i), 32, 16);
    }
    StatusBar = add<TStatusBar>("StatusBar", 0, 481, 464, 19);
    StatusBar->SimplePanel = true;
    OnCreate = [this](TObject* o) { OnCreateForm(o); };
    OnShow = [this](TObject* o) { OnShowForm(o); };
    OnClose = [this](TObject* o, TCloseAction& a) { OnCloseForm(o, a); };
    OnDestroy = [this](TObject* o) { OnDestroyForm(o); };
}

TSyncForm::~TSyncForm() = default;

void TSyncForm::OnCreateForm(TObject*) {
    VideoDesc = std::make_unique<TVideoOut>();
    std::memset(DigInitDone, 0, sizeof DigInitDone);
    std::memset(DigReqOn, 0, sizeof DigReqOn);
    AddIdleHandler([this](TObject* sender, bool& done) { OnId(sender, done); });
}

void TSyncForm::OnDestroyForm(TObject*) { VideoDesc.reset(); }

void TSyncForm::OnShowForm(TObject*) {
    RefPhase = -1;
    std::fill(std::begin(PhaseTable), std::end(PhaseTable), 0);
    // Starting values that Marks shows in yellow until a frame replaces them; the entries left at
    // 0 show green.
    PhaseTable[1] = -2;
    PhaseTable[2] = 2;
    const TMainFormT& m = *MainFormT;
    const HwConfigRec& c = *m.Config();
    Items.clear();
    // Reset before the check below, so that without a valid board Marks finds no cameras and
    // returns.
    Cameras = 0;
    TestChan = m.TestBoard - 1;
    if (TestChan < 0 || TestChan >= kMaxBoards)
        return;
    const int b = TestChan;
    // The rows, the phase table and the request list hold 128 cameras.
    Cameras = std::clamp(c.BoardCams[b], 0, kCameras);
    BoardInputs[b] = Cameras;
    // Goes through all 128 rows, because the form is reused and the board shown before may have
    // had more cameras.
    for (int i = 0; i < kCameras; ++i) {
        const bool shown = i < Cameras;
        Caption_[i]->Visible = Shape[i]->Visible = Result[i]->Visible = shown;
        if (!shown)
            continue;
        // The number on the board comes first, the one offset by TestCamBase in brackets: with a
        // base of 16 the first row reads "1 (17)".
        Caption_[i]->Caption = std::to_string(i + 1) + " (" + std::to_string(i + m.TestCamBase + 1) + ")";
        Result[i]->Font.Color = zel::ui::clWhite;
        Result[i]->Font.Style = zel::ui::fsBold;
        Result[i]->Caption = "-+";
    }
    Width = std::max(Cameras / 32 + 1, 4) * 112 + 16;

    const int32_t mode = m.TestDigMode;
    // In these modes item i belongs to row i, so there is no need to look into the channel table.
    if (mode == 2 || mode == 3) {
        for (int i = 0; i < Cameras; ++i)
            Items.push_back(TestItem(uint32_t(i), i, kItemWidth, kItemLastLine));
    } else {
        // A board on a switcher's output 1: one item per camera of its channel table.
        for (const ChanRec& e : c.Chan)
            if (e.Board == b + 1 && int(Items.size()) < Cameras)
                Items.push_back(TestItem(e.Input, e.Input, kItemWidth, kItemLastLine));
    }
    // A serial switcher is reached on its own COM port; the other families ignore the link.
    const int sw = m.TestSwitcher - 1;
    const int32_t link = (mode == 4 || mode == 5) && sw >= 0 && sw < kMaxSwitchers ? c.Kms[sw].ComPort : m.TestSwitcher;
    const int32_t r = DDLLDigInit(b, mode, link, 4, 1, 0);
    if (r != 0) {
        DigInitDone[b] = 0;
        ShowInitError();
        return;
    }
    // The two flags record how far the start got, and OnCloseForm undoes just those steps.
    DigInitDone[b] = 1;
    DDLLDigReq(b, int32_t(Items.size()), Items.data(), 0);
    DigReqOn[b] = 1;
}

// Without a running request the marks are still drawn, from whatever the phase table holds.
void TSyncForm::OnId(TObject*, bool& Done) {
    if (!Visible)
        return;
    Done = false;
    const bool capturing = TestChan >= 0 && TestChan < kMaxBoards && DigReqOn[TestChan] == 1;
    if (capturing) {
        // With no new frame, or one from another board, the marks stay as they are.
        if (DDLLGetVideoOut(TestChan, VideoDesc.get(), FrameBuf) == 0 || VideoDesc->Board != TestChan)
            return;
        const uint32_t t = VideoDesc->Tag;
        const int32_t p = VideoDesc->Phase;
        // The first camera's frame supplies the reference; it has no difference of its own to
        // store.
        if (t == 0) {
            RefPhase = p;
            return;
        }
        // The tag becomes an index into PhaseTable, which ends at 127.
        if (t >= uint32_t(kCameras))
            return;
        PhaseTable[t] = FoldPhase(p, RefPhase);
    }
    Marks();
}

void TSyncForm::Marks() {
    if (Cameras < 1)
        return;
    // The first camera is its own reference, so it is green without a look at the table.
    Shape[0]->Color = zel::ui::clLime;
    Result[0]->Caption.clear();
    for (int i = 1; i < Cameras; ++i) {
        const int32_t d = PhaseTable[i];
        // 0 is green, up to 6 lines either way yellow, the rest red: -6 gives yellow with the text
        // "-6", 7 gives red.
        Shape[i]->Color = d == 0 ? zel::ui::clLime : (d >= -6 && d <= 6 ? zel::ui::clYellow : zel::ui::clRed);
        Result[i]->Caption = d == 0 ? "" : std::to_string(d);
    }
}

void TSyncForm::OnCloseForm(TObject*, TCloseAction&) {
    if (TestChan < 0 || TestChan >= kMaxBoards)
        return;
    if (DigReqOn[TestChan] == 1) {
        DDLLDigReq(TestChan, 0, Items.data(), 0);
        // From here on OnId no longer takes the board as capturing and stops asking it for frames.
        DigReqOn[TestChan] = 0;
    }
    if (DigInitDone[TestChan] == 1)
        DDLLDigInit(TestChan, 0, 0, DigInitArg[TestChan], 0, 0);
}

} // namespace zeltest
