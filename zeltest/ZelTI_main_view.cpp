// The configuration view: the main window's controls built from the configuration record, their
// enabled state and colours in view and editing, and the link lines.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "zeltest/ZelTI_main.h"

namespace zeltest {

using namespace zel::ui;

namespace {

// How far right the WD board's panel and indicators stand when DI boards are shown.
constexpr int kWdShiftBesideDi = 145;
// The window as designed, without a DI area, and what each row of the area adds.
constexpr int kDesignedHeight = 762, kDiRowHeight = 62;

std::string num(int n) {
    return std::to_string(n);
}

void setEnabled(TControl* c, bool on) {
    c->Enabled = on;
}

} // namespace

// ViewConfig must come first: it builds the view from the record, and MainButtons then sets which
// of the window's buttons can be pressed. The sixth argument is -1 when KmsShown is zero, which
// hides JustDisp, panSelKom and rgSelKom instead of greying them.
void TMainFormT::initMForm() {
    ViewConfig();
    MainButtons(1, 0, 1, 1, 1, HwConfig->KmsShown != 0 ? 1 : -1, 1, 1, 0);
}

// Writes the captions of switcher s, a zero-based index. The hundreds of Type give the family and
// the remainder the first number of the size, so type 208 reads "8 x 2". ViewConfig calls this for
// non-zero types only, so an empty slot keeps whatever captions it had.
void TMainFormT::switcherCaptions(int s) {
    const HwConfigRec& c = *HwConfig;
    const int32_t type = c.Kms[s].Type;
    const int family = type / 100;
    pnSNx2e[s]->Visible = false;
    const bool onBoard = family == 2 || family == 3 || family == 8 || family == 9;
    std::string a = num(type % 100), b = num(family);
    // These types do not follow the hundreds rule, so their size text is written out by hand.
    // Without the branch type 316, for example, would read "16 x 3" instead of "6 x 1e".
    if (family == 9)
        a = "24", b = "8u";
    else if (type == 313)
        a = "X", b = "Xe";
    else if (type == 314)
        a = "12", b = "2e";
    else if (type == 315)
        a = "6", b = "2e";
    else if (type == 316)
        a = "6", b = "1e";
    Komm[s]->Caption = std::string(onBoard ? "                DEV-" : "                COM-") +
                       num(KmsFoundPort[s]) + "   " + a + " x " + b;
    if (family == 3) {
        pnSNx2e[s]->Visible = true;
        pnSNx2e[s]->Caption = "Конфигурация";
    }
    auto outputs = [&](const char* o2, const char* o3, const char* o4) {
        Kms[s][1]->Caption = o2, Kms[s][2]->Caption = o3, Kms[s][3]->Caption = o4;
    };
    // Outputs are labelled only where there is more than one to tell apart, so a single-output
    // type gets blanks. The first output's caption is not touched here, and a family outside these
    // branches keeps all its captions.
    if (family == 1 || type == 316)
        outputs("", "", "");
    else if (family == 2 || family == 3)
        outputs("2", "", "");
    else if (family == 8 || family == 9 || family == 4)
        outputs("2", "3", "4");
}

// Rebuilds the whole view from HwConfig and can be called again at any time: sizes and positions
// are computed from constants and the stored layout, not from the controls' current places, so
// repeated calls do not drift.
void TMainFormT::ViewConfig() {
    const HwConfigRec& c = *HwConfig;
    const bool wdBoard = c.DibWd[0] != 0;
    // A row of the DI area for every board found (the search finds up to four DI boards and the
    // WD board); a screen too small for the window scrolls it.
    const int n = std::clamp(c.DibCount, 0, kMaxDiBoards) + (wdBoard ? 1 : 0);
    // Two DI boards and a WD board give 762 + 62 * 3 = 948. With more than 24 boards Height
    // becomes 998 while ViewBaseHeight stays 948. The bevel, the status bar and the OK button are
    // placed from Height, so it has to be final before them.
    ViewBaseHeight = kDesignedHeight + kDiRowHeight * n;
    // The extra rows for many boards are added to the height of the DI area, never twice.
    Height = ViewBaseHeight + (BoardCount > 24 ? 50 : 0);
    Bevel2->Height = Height - 76;
    StatusBar->Top = Height - StatusBar->Height;
    OKBitBtn->Top = Height - 72;

    BlastCaption();

    // The button starts hidden and comes back as soon as one board carries a WD mark, so a mark
    // removed from the record also removes the button.
    BuTestWDI->Visible = false;
    for (int b = 0; b < kMaxBoards; ++b) {
        PanWDINT[b]->Visible = WdMark(*HwConfig, b) != 0;
        if (PanWDINT[b]->Visible)
            BuTestWDI->Visible = true;
    }

    for (int s = 0; s < kMaxSwitchers; ++s)
        if (c.Kms[s].Type != 0)
            switcherCaptions(s);

    PanWD->Visible = wdBoard;
    for (TPanel* p : PanWDn)
        p->Visible = wdBoard;
    if (wdBoard)
        PanWD->Caption = std::string("                 ZEL-WD/DI ") + "(8-0) COM-" + num(c.DibWd[0]);
    // Beside DI boards the WD board stands further right, clear of the end of the first DI row's
    // "Входы" line (the window is then tall enough for "Выход" to stand below it).
    const int wdShift = wdBoard && c.DibCount != 0 ? kWdShiftBesideDi : 0;
    PanWD->Left = WdPanelLeft + wdShift;
    // The WD board's eight indicators follow those of the DI boards in the layout table, which is
    // why their index starts at kMaxDiBoards * 44.
    for (int i = 0; i < 8; ++i)
        PanWDn[i]->Left = DiPanelLayout[kMaxDiBoards * 44 + i].left + wdShift;

    // Inputs are numbered through all DI boards in one sequence, and before holds how many numbers
    // are already taken. If board 0 has modules of 8 and 9 lines it gets 1 to 17, and the next
    // board starts at 18.
    int before = 0;
    for (int k = 0; k < kMaxDiBoards; ++k) {
        const uint8_t* d = c.Dib[k];
        // Byte 0 of a board's record is its COM port, byte 1 its module count and bytes 2 to 5 the
        // input lines of each module. The count is clamped to 4 because it bounds the reading of
        // those four bytes.
        int modules = std::clamp<int>(d[1], 0, 4), firstModules = 0, all = 0, outputs = 0;
        for (int m = 0; m < 4; ++m) {
            all += d[2 + m];
            // A module of kind 9 has two outputs besides its nine inputs; the other kinds add
            // none. Kinds 8 and 9 together give the caption "(17-2)".
            outputs += d[2 + m] == 9 ? 2 : 0;
            if (m < modules)
                firstModules += d[2 + m];
        }
        // Board 0 takes the sum over all four module slots, while the later boards take only the
        // slots within their module count.
        const int own = k == 0 ? all : firstModules;
        // A board without a port gets no captions, but its lines still advance the numbering, so
        // the boards after it keep their numbers.
        if (d[0] == 0) {
            lbNumINs[k][0]->Visible = lbNumINs[k][1]->Visible = false;
            before += own;
            continue;
        }
        pDIB[k]->Caption = std::string("                 ZEL-DI ") + "(" + num(all) + "-" + num(outputs) +
                           ") " + "COM-" + num(d[0]);
        lbDI[k]->Caption = "Входы" + std::string(105, ' ') + "|";
        // The test window shows these same first and last numbers for the selected board, so they
        // have to be set here before it opens.
        DibNumFirst[k] = before + 1;
        DibNumLast[k] = before + own;
        before += own;
        lbNumINs[k][0]->Caption = num(DibNumFirst[k]);
        lbNumINs[k][0]->Visible = true;
        lbNumINs[k][1]->Caption = num(DibNumLast[k]);
        lbNumINs[k][1]->Visible = false;
        for (int m = 0; m < 4; ++m)
            for (int line = 9; line <= 10; ++line) {
                const int i = k * 44 + m * 11 + line;
                // On a kind 9 module positions 9 and 10 are outputs and stand below the board's
                // panel, apart from the inputs. The other branch puts them back in the row, which
                // matters when a module's kind has changed since the last call.
                if (d[2 + m] == 9) {
                    DiPanel[i]->Top = DiPanelLayout[i].top + pDIB[k]->Height + 7;
                    DiPanel[i]->Left = DiPanelLayout[i].left + 36;
                } else {
                    DiPanel[i]->Top = DiPanelLayout[i].top;
                    DiPanel[i]->Left = DiPanelLayout[i].left;
                }
            }
    }

    // The values go in first because EnablesColors reads the CBbr check marks while a link is
    // pending. RePaint comes last, since it draws to the window size and bevel height set above.
    ValuesToScr();
    EnablesColors();
    Visibles();
    VisiblesRemove();
    RePaint();
}

// Captions each present board with its one-based number and model name; a model not listed gets
// the number alone. A slot with model 0 is skipped and keeps its caption, as Visibles hides it
// anyway.
void TMainFormT::BlastCaption() {
    const HwConfigRec& c = *HwConfig;
    for (int b = 0; b < kMaxBoards; ++b) {
        const int32_t model = c.Bls[b].Model;
        if (model == 0)
            continue;
        std::string suffix;
        switch (model) {
        case kModelKappa1:
            suffix = "  Kappa-1";
            break;
        case kModelKappa4:
            suffix = "  Kappa-4";
            break;
        case kModelP7134:
            suffix = "  P7134";
            break;
        case kModelTW6801:
            suffix = "  TW6801";
            break;
        case kModelP7134nb:
            suffix = "  P7134nb";
            break;
        case kModelIpBoard:
            suffix = "  IP-камеры";
            break;
        default:
            break;
        }
        Blast[b]->Caption = "       " + num(b + 1) + suffix;
        Bls[b]->Visible = model != kModelIpBoard;
        // ViewConfig runs this before ValuesToScr, so the larger limit is in place by the time the
        // camera count is written into the spin edit.
        if (model == kModelIpBoard)
            CSpinBn[b]->MaxValue = kMaxIpCams;
    }
}

// Shows what the record says is present and hides the rest. The camera count controls Km and
// CSpinBn are left to VisiblesRemove, because their visibility depends on how a board is linked
// and not just on its presence.
void TMainFormT::Visibles() {
    const HwConfigRec& c = *HwConfig;
    bool anySwitcher = false;
    for (int s = 0; s < kMaxSwitchers; ++s) {
        const bool on = c.KmsFamily[s] != 0;
        anySwitcher = anySwitcher || on;
        Komm[s]->Visible = on;
        for (TCheckBox* k : Kms[s])
            k->Visible = on;
        // The ExtK control and the test button belong to family 4 alone. This is read from Type,
        // whereas the switcher's own visibility comes from KmsFamily.
        const bool console = c.Kms[s].Type / 100 == 4;
        ExtK[s]->Visible = console;
        BTestP[s]->Visible = console;
    }
    LabKmOut1->Visible = anySwitcher;

    bool anyBoard = false;
    for (int b = 0; b < kMaxBoards; ++b) {
        const int32_t model = c.Bls[b].Model;
        const bool on = model != 0;
        anyBoard = anyBoard || on;
        Blast[b]->Visible = BTestB[b]->Visible = ButtSync[b]->Visible = on;
        // The IP pseudo-board has no input to wire.
        Bls[b]->Visible = on && model != kModelIpBoard;
    }
    LabBlIn1->Visible = anyBoard;

    const bool wdBoard = c.DibWd[0] != 0;
    const bool area = c.DibCount != 0 || wdBoard;
    stDIB->Visible = area;
    lbINs->Visible = false;
    pRemark1->Visible = pRemark2->Visible = lRemark1->Visible = lRemark2->Visible = area;
    for (int k = 0; k < kMaxDiBoards; ++k) {
        const bool present = area && c.Dib[k][0] != 0;
        lbDI[k]->Visible = lbOUT[k]->Visible = BTestDB[k]->Visible = pDIB[k]->Visible = present;
        lbNumINs[k][0]->Visible = present;
        // All 44 indicators are hidden first and then shown module by module, so lines of a
        // removed or smaller module do not linger. A kind 8 module shows 8 indicators, any other
        // non-zero kind the full 11.
        for (int i = 0; i < 44; ++i)
            DiPanel[k * 44 + i]->Visible = false;
        if (!present)
            continue;
        for (int m = 0; m < 4; ++m) {
            const uint8_t kind = c.Dib[k][2 + m];
            const int lines = kind == 8 ? 8 : kind != 0 ? 11 : 0;
            for (int n = 0; n < lines; ++n)
                DiPanel[k * 44 + m * 11 + n]->Visible = true;
        }
    }
    PanWD->Visible = area && wdBoard;
    for (TPanel* p : PanWDn)
        p->Visible = area && wdBoard;
    gbWD->Visible = true;
    // Only bit 0 of WdOn drives the check box; the other bits have no effect on it.
    cbWD->Checked = (c.WdOn & 1) != 0;
}

// Places the camera count controls of each board beside whatever feeds it, using the link kind
// from boardLinkKindNow. Zero and negative kinds hide both controls, 2 selects the board's own
// place, and other positive kinds a place beside a switcher.
void TMainFormT::VisiblesRemove() {
    const HwConfigRec& c = *HwConfig;
    for (int b = 0; b < kMaxBoards; ++b) {
        const bool ip = c.Bls[b].Model == kModelIpBoard;
        const int kind = boardLinkKindNow(b);
        const int max = ip ? kMaxIpCams : c.BoardCamMax[b];
        if (kind == 0) {
            Km[b]->Visible = CSpinBn[b]->Visible = false;
        } else if (kind == 2) {
            // Kind 2 has to be tested before the general positive case, which would otherwise use
            // it as a switcher place. Km is shown for the first board only, while each such board
            // has its own spin edit.
            const CountPlace& p = OwnCountPlace[b];
            Km[b]->Left = p.kmLeft, Km[b]->Top = p.kmTop;
            CSpinBn[b]->Left = p.spinLeft, CSpinBn[b]->Top = p.spinTop;
            Km[b]->Visible = b == 0;
            CSpinBn[b]->Visible = true;
            CSpinBn[b]->MaxValue = max;
        } else if (kind > 0) {
            // The tens of the kind select the place, so kind 31 uses entry 3. The IP pseudo-board
            // takes just the horizontal position and keeps its vertical one.
            const CountPlace& p = SwitcherCountPlace[kind / 10];
            Km[b]->Left = p.kmLeft, CSpinBn[b]->Left = p.spinLeft;
            if (!ip)
                Km[b]->Top = p.kmTop, CSpinBn[b]->Top = p.spinTop;
            Km[b]->Visible = CSpinBn[b]->Visible = true;
            CSpinBn[b]->MaxValue = max;
        } else {
            Km[b]->Visible = CSpinBn[b]->Visible = false;
        }
    }
}

// Copies the record into the controls; ValuesFromScr is the way back. A negative ChanLast is shown
// as 0, and the CBbr and CSpinBrMod values are filled only for those of the first four switchers
// whose KmsIs100 is 1.
void TMainFormT::ValuesToScr() {
    const HwConfigRec& c = *HwConfig;
    CSpinBN->Value = c.ChanBNC;
    EditNCpo->Text = num(std::max(c.ChanLast, 0));
    for (int b = 0; b < kMaxBoards; ++b) {
        CSpinBn[b]->Value = c.BoardCams[b];
        Bls[b]->Checked = c.Bls[b].Link[0] != 0;
    }
    for (int s = 0; s < kMaxSwitchers; ++s)
        for (int j = 0; j < 4; ++j)
            Kms[s][j]->Checked = c.Kms[s].Link[j] != 0;
    for (int s = 0; s < 4; ++s)
        if (c.KmsIs100[s] == 1)
            for (int j = 0; j < 4; ++j) {
                CBbr[s][j]->Checked = c.KmsOutUsed[s][j] != 0;
                CSpinBrMod[s][j]->Value = c.KmsOutThird[s][j];
            }
}

// Reads the edited values back into the record. The link check boxes are not among them: the links
// in Bls and Kms stay as they are, whatever the boxes show.
void TMainFormT::ValuesFromScr() {
    HwConfigRec& c = *HwConfig;
    c.ChanBNC = CSpinBN->Value;
    int last = 0;
    const std::string& t = EditNCpo->Text;
    // from_chars does not skip leading spaces and reports empty, non-numeric and out-of-range text
    // as an error, and all of these end as 0. Trailing characters are ignored, so "12a" gives 12,
    // and a negative number becomes 0 below.
    if (std::from_chars(t.data(), t.data() + t.size(), last).ec != std::errc())
        last = 0;
    c.ChanLast = std::max(last, 0);
    for (int b = 0; b < kMaxBoards; ++b)
        c.BoardCams[b] = CSpinBn[b]->Value;
    for (int s = 0; s < 4; ++s)
        if (c.KmsIs100[s] == 1)
            for (int j = 0; j < 4; ++j) {
                c.KmsOutUsed[s][j] = CBbr[s][j]->Checked ? 1 : 0;
                c.KmsOutThird[s][j] = CSpinBrMod[s][j]->Value;
            }
}

// Tells whether zero-based output j exists on switcher s for linking. Family 1 and type 316 have
// one output, families 2 and 3 otherwise have two, and families 4, 8 and 9 accept every j, so the
// caller must keep j within 0 to 3.
bool TMainFormT::outputEligible(int s, int j) const {
    const int32_t type = HwConfig->Kms[s].Type;
    switch (type / 100) {
    case 1:
        return j == 0;
    case 2:
        return j <= 1;
    case 3:
        return type == 316 ? j == 0 : j <= 1;
    case 4:
    case 8:
    case 9:
        return true;
    default:
        return false;
    }
}

// True when some real board still has an unlinked input. Together with switcherOutputFreeExists it
// lets EnablesColors offer a free end only when the opposite side has a free end to join it to.
bool TMainFormT::boardInputFreeExists() const {
    const HwConfigRec& c = *HwConfig;
    for (int b = 0; b < kMaxBoards; ++b)
        if (c.Bls[b].Model != 0 && c.Bls[b].Model != kModelIpBoard && c.Bls[b].Link[0] == 0)
            return true;
    return false;
}

bool TMainFormT::switcherOutputFreeExists() const {
    const HwConfigRec& c = *HwConfig;
    for (int s = 0; s < kMaxSwitchers; ++s)
        for (int j = 0; j < 4; ++j)
            if (c.Kms[s].Type != 0 && outputEligible(s, j) && c.Kms[s].Link[j] == 0)
                return true;
    return false;
}

// Sets enabled states and colours for three situations: viewing, editing, and editing with one end
// of a link already picked. In viewing both flags are false, so apart from the branch switchers
// that are skipped, all link boxes end up disabled.
void TMainFormT::EnablesColors() {
    const HwConfigRec& c = *HwConfig;
    const bool editing = EditMode == 1 && LinkEndPending == 0;
    const bool pending = EditMode == 1 && LinkEndPending == 1;

    for (TPanel* p : pnSNx2e) {
        p->Enabled = editing;
        p->Font.Color = editing ? clBlack : clSilver;
        p->Color = editing ? clBtnFace : clTeal;
    }
    CSpinBN->Enabled = editing;
    CSpinBN->Color = editing ? clWhite : clMenu;
    // The WD check box stays usable while a link is pending, but not when a WD board is present.
    cbWD->Enabled = EditMode == 1 && c.DibWd[0] == 0;

    const bool freeInput = boardInputFreeExists();
    const bool freeOutput = switcherOutputFreeExists();
    for (int s = 0; s < kMaxSwitchers; ++s) {
        if (c.Kms[s].Type == 100)
            continue; // a branch switcher's outputs are left as they are
        for (int j = 0; j < 4; ++j) {
            const bool eligible = c.Kms[s].Type != 0 && outputEligible(s, j);
            const bool wired = c.Kms[s].Link[j] != 0;
            bool on = false;
            if (editing) {
                // A wired output stays enabled even when no board input is free; an unwired one
                // needs a free input to connect to.
                on = eligible && (wired || freeInput);
            } else if (pending) {
                // With one end picked, only its possible partners stay enabled. If the end is
                // itself an output (Kind 0), that output alone remains. Otherwise it is a board:
                // State 1 offers the unwired outputs, any other state just the output already
                // wired to that board.
                const LinkEnd& a = LinkEndA;
                if (a.Kind == 0)
                    on = a.Number == s + 1 && a.Index == j + 1;
                else if (a.State == 1)
                    on = eligible && !wired;
                else if (a.Number >= 1 && a.Number <= kMaxBoards)
                    on = c.Bls[a.Number - 1].Link[0] == (s + 1) * 10 + (j + 1);
            }
            setEnabled(Kms[s][j], on);
        }
    }

    for (int b = 0; b < kMaxBoards; ++b) {
        const int32_t model = c.Bls[b].Model;
        const bool board = model != 0 && model != kModelIpBoard;
        const int32_t link = c.Bls[b].Link[0];
        const bool wired = link != 0;
        bool on = false;
        if (editing) {
            on = board && (wired || freeOutput);
        } else if (pending) {
            // The mirror image of the outputs above. A switcher's link holds the board number in
            // the tens, so a code of 51 enables board 5 alone. Number and Index are range-checked
            // because they are used as array subscripts.
            const LinkEnd& a = LinkEndA;
            if (a.Kind == 1)
                on = a.Number == b + 1;
            else if (a.State == 1)
                on = board && !wired;
            else if (a.Number >= 1 && a.Number <= kMaxSwitchers && a.Index >= 1 && a.Index <= 4)
                on = c.Kms[a.Number - 1].Link[a.Index - 1] / 10 == b + 1;
        }
        setEnabled(Bls[b], on);

        // Here s is the one-based number of the switcher feeding the board, and 0 stands for both
        // an unwired board and a code outside the switcher range. Later subscripts therefore use s
        // - 1 and run only when s is non-zero.
        const int s = wired && link / 10 >= 1 && link / 10 <= kMaxSwitchers ? link / 10 : 0;
        const int family = s ? c.Kms[s - 1].Type / 100 : 0;
        if (s == 0 || !editing) {
            Km[b]->Color = s == 0 ? clMenu : clTeal;
            Km[b]->Font.Color = s == 0 ? clBlack : clMenu;
            Km[b]->Font.Style = s == 0 ? 0u : unsigned(fsBold);
        } else {
            Km[b]->Color = clTeal;
            Km[b]->Font.Color = family == 3 ? clMenu : clWhite;
            Km[b]->Font.Style = fsBold;
        }

        TCSpinEdit* spin = CSpinBn[b];
        if (!editing) {
            spin->Enabled = false, spin->Color = clMenu;
        } else if (s == 0) {
            spin->Enabled = model != kModelIpBoard;
            spin->Color = spin->Enabled ? clWhite : clMenu;
        } else if (family == 3) {
            // The count of a board fed by a family 3 switcher cannot be edited here and gets its
            // own grey. Boards behind a type 100 switcher and the IP pseudo-board are locked too,
            // in the usual menu colour.
            spin->Enabled = false, spin->Color = cl3DLight;
        } else {
            spin->Enabled = !(c.Kms[s - 1].Type == 100 || model == kModelIpBoard);
            spin->Color = spin->Enabled ? clWhite : clMenu;
        }
    }

    if (pending)
        for (int s = 0; s < 4; ++s)
            for (int j = 0; j < 4; ++j) {
                // Vet is indexed by output first and switcher second, the reverse of CBbr and
                // CSpinBrMod. This loop runs only while a link is pending, so these controls are
                // not re-enabled here afterwards.
                Vet[j][s]->Color = clTeal;
                Vet[j][s]->Font.Color = CBbr[s][j]->Checked ? clMenu : clBlack;
                CBbr[s][j]->Enabled = false, CBbr[s][j]->Color = clTeal;
                CSpinBrMod[s][j]->Enabled = false, CSpinBrMod[s][j]->Color = clMenu;
            }
    DoShIColor();
}

// Modes of the inputs: five boards (the WD board last) of 44 indicators, two bits each.
static void decodeModes(const HwConfigRec& c, uint8_t modes[5][44]) {
    // The size is spelled out because an array parameter is a pointer, and sizeof would give the
    // pointer's size. Modules that are absent keep mode 0, which the painting leaves uncoloured.
    std::memset(modes, 0, 5 * 44);
    for (int k = 0; k < kMaxDiBoards; ++k)
        for (int m = 0; m < 4; ++m) {
            if (c.Dib[k][2 + m] == 0)
                continue;
            for (int r = 0; r < 11; ++r)
                modes[k][m * 11 + r] = (c.Dib[k][8 + 4 * m + r / 4] >> (2 * (r % 4))) & 3;
        }
    for (int r = 0; r < 8; ++r)
        modes[4][r] = (c.DibWd[8 + r / 4] >> (2 * (r % 4))) & 3;
}

void TMainFormT::DefShIColor() {
    DoShIColor();
}

// Colours the input indicators by mode and shows the per-board mode controls. Those controls stay
// visible throughout editing, while the indicators respond only when no link is pending and are
// dimmed otherwise.
void TMainFormT::DoShIColor() {
    const HwConfigRec& c = *HwConfig;
    const bool editing = EditMode == 1;
    const bool active = editing && LinkEndPending == 0;
    for (int k = 0; k < kMaxDiBoards; ++k) {
        const bool show = editing && c.Dib[k][0] != 0;
        LabAll[k]->Visible = PanAll[k][0]->Visible = PanAll[k][1]->Visible = show;
    }
    const bool wd = editing && c.DibWd[0] != 0;
    LabAll[4]->Visible = ncWD->Visible = noWD->Visible = wd;

    const TColor one = active ? clLime : clGreen, two = active ? clSilver : clMenu;
    uint8_t modes[5][44];
    decodeModes(c, modes);
    // Modes 0 and 3 change the enabled state but leave the colour as it was. The two remark panels
    // below take the same colours, so the legend matches the indicators in both states.
    auto paint = [&](TPanel* p, uint8_t mode) {
        p->Enabled = active;
        if (mode == 1)
            p->Color = one;
        else if (mode == 2)
            p->Color = two;
    };
    for (int k = 0; k < kMaxDiBoards; ++k)
        for (int i = 0; i < 44; ++i)
            paint(DiPanel[k * 44 + i], modes[k][i]);
    for (int i = 0; i < 8; ++i)
        paint(PanWDn[i], modes[4][i]);
    pRemark1->Color = one;
    pRemark2->Color = two;
}

// Redraws the link lines from the switchers' side of the record. The guard covers calls made
// before the record and the controls exist.
void TMainFormT::RePaint() {
    if (!HwConfig || Komm[0] == nullptr)
        return;
    const HwConfigRec& c = *HwConfig;
    if (Surface.width() != Width || Surface.height() != Height)
        Surface.resize(std::max(Width, 0), std::max(Height, 0), toPixel(Color));
    Canvas.Pen.Color = clMenu;
    Canvas.Pen.Width = 2;
    Canvas.Brush.Color = clMenu;
    Canvas.Brush.Style = BrushStyle::Solid;
    // The strip between the switcher column and the board column is wiped first, so lines of
    // removed links disappear.
    Canvas.FillRect(Rect(Komm[0]->Left - 1, Komm[0]->Top - 8, Blast[0]->Left, Bevel2->Top + Bevel2->Height));
    Canvas.Pen.Color = EditMode == 1 ? RGB(240, 240, 240) : clBlack;
    for (int s = 0; s < kMaxSwitchers; ++s) {
        const int family = c.Kms[s].Type / 100;
        if (c.Kms[s].Type == 0)
            continue;
        // For families 1 to 4 the family number serves as the count of outputs to look at; 8 and 9
        // have four. Unused outputs hold no link and are skipped below.
        const int outputs = std::clamp(family == 8 || family == 9 ? 4 : family, 0, 4);
        for (int j = 0; j < outputs; ++j) {
            const int32_t link = c.Kms[s].Link[j];
            const int b = link / 10, i = link % 10;
            if (link <= 0 || b < 1 || b > kMaxBoards || i < 1 || i > 4)
                continue;
            const LinkPoint from = LinkAnchors.kommOutput[s][j];
            const LinkPoint to = LinkAnchors.boardInput[b - 1];
            Canvas.MoveTo(from.x, from.y);
            // The inputs of a board are drawn 4 pixels apart. Link 53 therefore ends at board 5's
            // anchor, lowered by (3 - 1) * 4 = 8.
            Canvas.LineTo(to.x, to.y + (i - 1) * 4);
        }
    }
}

// For most arguments 1 enables the button and any other value disables it. selKom has three
// states: 1 shows and enables its group, -1 hides it, and another value such as 0 shows it
// disabled.
void TMainFormT::MainButtons(int butKon, int setKonf, int buTestWdi, int telem, int ok, int selKom,
                             int testBtn, int delOld, int delKonf) {
    ButKon->Enabled = butKon == 1;
    SetKonf->Enabled = setKonf == 1;
    BuTestWDI->Enabled = buTestWdi == 1;
    Telem->Enabled = telem == 1;
    OKBitBtn->Enabled = ok == 1;
    for (TControl* g : {static_cast<TControl*>(JustDisp), static_cast<TControl*>(panSelKom),
                        static_cast<TControl*>(rgSelKom)}) {
        g->Visible = selKom != -1;
        g->Enabled = selKom == 1;
    }
    TestBtn->Enabled = testBtn == 1;
    DelOldBtn->Enabled = delOld == 1;
    DelKonf->Enabled = delKonf == 1;
}

// Mode 0 enables the test buttons by the recorded device states, 1 leaves only ButtSync of the IP
// pseudo-board, 2 disables everything and 3 enables everything. Modes 0 and 1 do not touch the
// main window's own buttons, so after mode 2 these need mode 3 or MainButtons to come back.
void TMainFormT::TestButtons(int mode) {
    const HwConfigRec& c = *HwConfig;
    const bool all = mode == 3;
    for (int b = 0; b < kMaxBoards; ++b) {
        const bool ip = c.Bls[b].Model == kModelIpBoard;
        switch (mode) {
        case 0:
            BTestB[b]->Enabled = c.BoardState[b] == 2;
            // The IP pseudo-board reverses the test: its button is enabled while BoardState2 is
            // not 2, that of a real board when it is.
            ButtSync[b]->Enabled = ip ? c.BoardState2[b] != 2 : c.BoardState2[b] == 2;
            break;
        case 1:
            BTestB[b]->Enabled = false;
            ButtSync[b]->Enabled = ip;
            break;
        default:
            BTestB[b]->Enabled = ButtSync[b]->Enabled = all;
            break;
        }
    }
    for (int s = 0; s < kMaxSwitchers; ++s)
        BTestP[s]->Enabled = mode == 0 ? c.KmsState[s] == 2 : all;
    for (int k = 0; k < kMaxDiBoards; ++k)
        BTestDB[k]->Enabled = mode == 0 ? c.DibState[k] == 2 : all;
    BTestWD->Enabled = mode == 0 || all;
    if (mode >= 2) {
        for (TControl* ctl :
             std::initializer_list<TControl*>{ButKon, SetKonf, DelKonf, DelOldBtn, TestBtn, OKBitBtn,
                                              JustDisp, panSelKom, rgSelKom, Telem, BuTestWDI, BuVS})
            ctl->Enabled = all;
        Label2->Font.Color = all ? clBlack : clGray;
    }
}

} // namespace zeltest
