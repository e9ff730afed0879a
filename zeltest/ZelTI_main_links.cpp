// The edit cycle of the main window: entering editing with a backup copy, drawing and removing
// links, the editing timer, input modes of DI and WD boards, apply, cancel, removing equipment,
// and the start-up pass that derives and stores the configuration once at every start.
#include <algorithm>
#include <cstring>

#include "platform/ui/vcl/application.h"
#include "zeltest/Nx2e.h"
#include "zeltest/Pause.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

// IpCamSetupDone is cleared first, so that apply or cancel touches the saved IP camera settings
// only if the set-up program ran during this edit.
void TMainFormT::ButKonClick(TObject*) {
    IpCamSetupDone = 0;
    ButKonF();
}

// The backup is taken before editing can change HwConfig, and DelKonfClick copies it back. Both
// copies are plain memcpy, so HwConfigRec must stay free of members that own memory. The timer
// starts last, once the window shows the state being edited.
void TMainFormT::ButKonF() {
    std::memcpy(HwConfigBackup.get(), HwConfig.get(), sizeof(HwConfigRec));
    EditMode = 1;
    LinkEndPending = 0;
    LinkEndA = LinkEndB = {};
    RePaint();
    MainButtons(0, 1, 0, 0, 0, HwConfig->KmsShown != 0 ? 0 : -1, 0, 0, 1);
    BuVS->Enabled = false;
    TestButtons(1);
    EnablesColors();
    Timer1.Enabled = true;
}

// Collects a link from two clicks, in either order: the first is kept as LinkEndA, the second
// completes the pair. Kind is 0 for a switcher output and 1 for a board input. State is the box's
// check mark at the time of the call, or 0 if the sender is no check box.
void TMainFormT::LinkClick(int kind, int number, int index, TObject* Sender) {
    const auto* box = dynamic_cast<const TCheckBox*>(Sender);
    const LinkEnd end{kind, number, index, box && box->Checked ? 1 : 0};
    if (LinkEndPending == 0) {
        LinkEndPending = 1;
        LinkEndA = end;
    } else {
        LinkEndPending = 0;
        LinkEndB = end;
    }
    Links();
}

// Runs after both clicks. With one end pending it only redraws; with two it writes the link and
// derives the configuration again. Two ends of the same kind change no link, but the pair is used
// up.
void TMainFormT::Links() {
    if (EditMode == 0)
        return;
    if (LinkEndPending == 1) {
        RePaint();
        EnablesColors();
        return;
    }
    if (LinkEndA.Kind != LinkEndB.Kind) {
        const LinkEnd& s = LinkEndA.Kind == 0 ? LinkEndA : LinkEndB;
        const LinkEnd& b = LinkEndA.Kind == 1 ? LinkEndA : LinkEndB;
        // Ends come from the window's own check boxes; anything else changes nothing.
        if (s.Number >= 1 && s.Number <= kMaxSwitchers && s.Index >= 1 && s.Index <= 4 && b.Number >= 1 &&
            b.Number <= kMaxBoards && b.Index >= 1 && b.Index <= 4) {
            // A link is stored at both ends, each holding the other's number * 10 + index. Output
            // 3 of switcher 2 joined to input 1 of board 1 gives Kms[1].Link[2] = 11 and
            // Bls[0].Link[0] = 23. Zero means no link.
            int32_t& out = HwConfig->Kms[s.Number - 1].Link[s.Index - 1];
            int32_t& in = HwConfig->Bls[b.Number - 1].Link[b.Index - 1];
            if (s.State == 1 && b.State == 1) {
                out = b.Number * 10 + b.Index;
                in = s.Number * 10 + s.Index;
            } else {
                out = 0;
                in = 0;
            }
        }
    }
    RePaint();
    Def2part();
    EnablesColors();
    VisiblesRemove();
}

// Polls the controls during editing: branch settings first, then cameras per board, then the
// channel range, as each step uses the result of the one before.
void TMainFormT::OnTim1(TObject*) {
    HwConfigRec& c = *HwConfig;
    for (int s = 0; s < 4; ++s) {
        if (c.Kms[s].Type != 100)
            continue;
        for (int j = 0; j < 4; ++j) {
            const uint8_t used = CBbr[s][j]->Checked ? 1 : 0;
            // Recolours only on a change, not on every tick.
            if (used != c.KmsOutUsed[s][j]) {
                c.KmsOutUsed[s][j] = used;
                EnablesColors();
            }
            c.KmsOutThird[s][j] = CSpinBrMod[s][j]->Value;
        }
    }
    // Cleared on each tick, so that a branch no longer used or linked does not keep its old count.
    std::memset(c.KmsOutCams, 0, sizeof c.KmsOutCams);

    for (int b = 0; b < kMaxBoards; ++b) {
        const int kind = c.BoardLinkKind[b];
        if (kind < 1) {
            c.BoardCamSpin[b] = 0;
            c.BoardCams[b] = 0;
            continue;
        }
        // The tens are a switcher index from 0, not a number from 1: 21 means Kms[2], and the
        // units digit 1 is what lets its branches be counted.
        const int s = kind / 10;
        if (kind % 10 == 1 && s < kMaxSwitchers && c.Kms[s].Type == 100) {
            int sum = 0;
            for (int j = 0; j < 4; ++j)
                if (c.KmsOutUsed[s][j]) {
                    // A used branch has at least one camera: a setting of 0 or less gives 1, a
                    // setting of 2 gives 7.
                    c.KmsOutCams[s][j] = std::max(c.KmsOutThird[s][j], 0) * 3 + 1;
                    sum += c.KmsOutCams[s][j];
                }
            // Here the sum overwrites the spin edit; for other linked boards the spin edit is the
            // source.
            c.BoardCamSpin[b] = c.BoardCams[b] = sum;
            CSpinBn[b]->Value = sum;
        } else {
            c.BoardCamSpin[b] = c.BoardCams[b] = std::max(CSpinBn[b]->Value, 0);
        }
    }

    int total = 0;
    for (int b = 0; b < kMaxBoards; ++b)
        total += c.BoardCams[b];
    // ChanBNC of 0 stands for "no cameras yet". Numbering then starts at 1, so 5 cameras take
    // channels 1 to 5. The captions and colours below wait for the next tick.
    if (total != 0 && c.ChanBNC == 0) {
        // The first camera just appeared.
        c.ChanBNC = 1;
        CSpinBN->Enabled = true;
        CSpinBN->MaxValue = 1024;
        CSpinBN->Value = 1;
        CSpinBN->MinValue = 1;
        c.ChanLast = c.ChanBNC + total - 1;
        EditNCpo->Text = std::to_string(c.ChanLast);
        return;
    }
    if (total != 0) {
        c.ChanBNC = CSpinBN->Value;
        c.ChanLast = c.ChanBNC + total - 1;
        // With first channel 1020 and 10 cameras the last would be 1029, so the first moves back
        // by 5 to 1015 and the last becomes 1024.
        if (c.ChanLast > 1024) {
            // The last channel number stays within 1024; the first never goes below 1.
            c.ChanBNC = std::max(c.ChanBNC - (c.ChanLast - 1024), 1);
            CSpinBN->Value = c.ChanBNC;
            c.ChanLast = c.ChanBNC + total - 1;
        }
    } else {
        // Back to 0, so that the next camera takes the "just appeared" path again. The minimum is
        // lowered before the value, as it was 1 while there were cameras.
        c.ChanBNC = 0;
        CSpinBN->MinValue = 0;
        CSpinBN->MaxValue = 1024;
        CSpinBN->Value = 0;
        CSpinBN->Enabled = false;
        c.ChanLast = 0;
    }
    EditNCpo->Text = std::to_string(c.ChanLast);

    for (int s = 0; s < kMaxSwitchers; ++s) {
        const int family = c.Kms[s].Type / 100;
        if (family == 3)
            switcherCaptions(s);
        else if (family == 8 || family == 9)
            Kms[s][1]->Caption = "2", Kms[s][2]->Caption = "3", Kms[s][3]->Caption = "4";
    }
    DoShIColor();
}

// Stops the timer first, so that no tick changes HwConfig while it is derived and stored. Both
// SetKonfClick and the start-up pass in OnTim2 come through here.
void TMainFormT::SetKonF() {
    Timer1.Enabled = false;
    EditMode = 0;
    LinkEndPending = 0;
    LinkEndA = LinkEndB = {};
    if (IpCamSetupDone == 1)
        DoNewMainFolder();
    IpCamSetupDone = 0;
    Def1part();
    Def2part();
    Def3part();
    TestButtons(0);
    WriteRegistry();
    initMForm();
}

void TMainFormT::SetKonfClick(TObject*) {
    StoredKept = 0; // the user's own apply stores what the window shows
    SetKonF();
    BuVS->Enabled = true;
    CheckSerialDriver();
}

// The timer must stop before the backup is copied back, or a tick would write the edited controls
// over the restored record. ViewConfig then shows that record; the registry is not written by this
// method itself.
void TMainFormT::DelKonfClick(TObject*) {
    Timer1.Enabled = false;
    std::memcpy(HwConfig.get(), HwConfigBackup.get(), sizeof(HwConfigRec));
    EditMode = 0;
    LinkEndPending = 0;
    LinkEndA = LinkEndB = {};
    if (IpCamSetupDone == 1)
        DoOldMainFolder();
    IpCamSetupDone = 0;
    ViewConfig();
    MainButtons(1, 0, 1, 1, 1, HwConfig->KmsShown != 0 ? 1 : -1, 1, 1, 0);
    TestButtons(0);
    BuVS->Enabled = true;
}

void TMainFormT::DelOldBtnClick(TObject*) {
    DelOldEq();
}

// Stores the cleared configuration at once, without waiting for an apply.
void TMainFormT::DelOldEq() {
    StoredKept = 0;
    std::fill(std::begin(KmsFoundType), std::end(KmsFoundType), 0);
    std::fill(std::begin(KmsFoundPort), std::end(KmsFoundPort), 0);
    Clear1part(0);
    Init2part();
    Def3part();
    TestButtons(0);
    WriteRegistry();
    initMForm();
}

void TMainFormT::pnSNx2eClick(int s) {
    TPanel* p = pnSNx2e[s - 1];
    p->BevelOuter = TBevelCut::Lowered;
    // Lets the lowered edge be painted before the pause; otherwise the press would not be seen.
    Application->ProcessMessages();
    ClockPause(100);
    p->BevelOuter = TBevelCut::Raised;
    Application->ProcessMessages();
    TestSwitcher = s;
    ConfigXx2e(s);
}

// The board comes from the link of output 1 (31 gives board 3), or from ComPort if that names no
// board. TestBoard keeps the link's own result even when ComPort is used. LinkCamTotal carries the
// camera count into the modal window and back.
void TMainFormT::ConfigXx2e(int s) {
    HwConfigRec& c = *HwConfig;
    const KmsRec& k = c.Kms[s - 1];
    TestBoard = k.Link[0] / 10;
    int board = TestBoard >= 1 && TestBoard <= kMaxBoards ? TestBoard : 0;
    if (board == 0 && k.ComPort >= 1 && k.ComPort <= kMaxBoards)
        board = k.ComPort;
    // A window that leaves the total as it found it changes no camera count.
    LinkCamTotal = board ? CSpinBn[board - 1]->Value : 0;
    if (FXx2e)
        FXx2e->ShowModal();
    if (board)
        CSpinBn[board - 1]->Value = LinkCamTotal;
    EnablesColors();
}

// Modes change only while editing and with no link half drawn. Index 100 is board 2, input 12;
// board 4 stands for the WD board.
void TMainFormT::Panel1Click(TObject* Sender) {
    if (EditMode != 1 || LinkEndPending != 0)
        return;
    for (int i = 0; i < kMaxDiBoards * 44; ++i)
        if (DiPanel[i] == Sender)
            return DIBcontrol(i / 44, i % 44);
    for (int i = 0; i < 8; ++i)
        if (PanWDn[i] == Sender)
            return DIBcontrol(4, i);
}

// Inputs are packed in groups of 11, two bits each, with 4 bytes per group from byte 8. Input 16
// is group 1, place 5: byte 8 + 4 + 1 = 13, shift 2. Each click swaps modes 1 and 2; a stored 0
// becomes 1 and a stored 3 also becomes 1.
void TMainFormT::DIBcontrol(int board, int n) {
    if (board < 0 || board > 4 || n < 0 || n >= 44)
        return;
    uint8_t* block = board < 4 ? HwConfig->Dib[board] : HwConfig->DibWd;
    const int m = n / 11, r = n % 11;
    uint8_t& byte = block[8 + 4 * m + r / 4];
    const int shift = 2 * (r % 4);
    int mode = ((byte >> shift) & 3) + 1;
    if (mode > 2)
        mode = 1;
    byte = static_cast<uint8_t>((byte & ~(3 << shift)) | (mode << shift));
}

void TMainFormT::DIBcontrolAll(int board, int mode) {
    if (board < 0 || board > 4)
        return;
    uint8_t* block = board < 4 ? HwConfig->Dib[board] : HwConfig->DibWd;
    for (int m = 0; m < 4; ++m) {
        // 0x55 puts 1 into all four bit pairs of a byte, 0xAA puts 2. The group's fourth byte gets
        // only its three lower pairs.
        std::memset(block + 8 + 4 * m, mode == 1 ? 0x55 : 0xAA, 3);
        block[11 + 4 * m] = mode == 1 ? 0x15 : 0x2A;
    }
}

void TMainFormT::Pan11allClick(TObject* Sender) {
    for (int k = 0; k < kMaxDiBoards; ++k)
        for (int m = 0; m < 2; ++m)
            if (PanAll[k][m] == Sender)
                return DIBcontrolAll(k, m + 1);
    if (Sender == ncWD)
        DIBcontrolAll(4, 1);
    else if (Sender == noWD)
        DIBcontrolAll(4, 2);
}

// Start-up in steps: the first tick enters editing, the second applies, the third leaves the timer
// off. Between ticks the message loop runs, so Timer1 can fire. Turning Timer2 off on entry
// prevents a second tick during a step.
void TMainFormT::OnTim2(TObject*) {
    Timer2.Enabled = false;
    if (StartTicks == 0) {
        StartTicks = 1;
        ButKonF();
        BuVS->Enabled = true;
        Timer2.Enabled = true;
    } else if (StartTicks == 1) {
        StartTicks = 2;
        SetKonF();
        Timer2.Enabled = true;
    }
}

} // namespace zeltest
