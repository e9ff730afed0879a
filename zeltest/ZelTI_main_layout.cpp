// The main window as designed: every control with its name, place and designed caption. Control
// tables and run-time places are filled from these by FormCreate.
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

// Switcher s has its panel at 70 + (s - 1) * 98, so switcher 3 starts at 266. The panel is 90
// high, which leaves 8 pixels before the next one.
constexpr int kKommTop = 70, kKommPitch = 98;
// Board rows are 21 high on a pitch of 23: board 3 starts at 70 + 2 * 23 = 116.
constexpr int kBoardLeft = 600, kBoardTop = 70, kBoardPitch = 23;
// These count from board 0, unlike the two sets above: DI board 1 starts at 760 + 62 = 822,
// already below the designed height of 762.
constexpr int kDiTop = 760, kDiPitch = 62;

std::string num(int n) {
    return std::to_string(n);
}

} // namespace

// Numbers in control names have no common base. Switchers, outputs and video boards count from 1,
// PanWDINT, pDIB, BTestDB and lbDI from 0. A control added through a panel is placed relative to
// that panel, one added directly relative to the form.
void TMainFormT::buildDesignedForm() {
    SetBounds(0, 0, 1100, 762);
    // With every DI board and the WD board the window is taller than many screens.
    AutoScroll = true;
    Font.Name = "MS Sans Serif";
    Font.Size = 8;

    add<TBevel>("Bevel2", 4, 44, 1092, 762 - 76);
    add<TLabel>("Label1", 390, 4, 300, 18, " Kонфигурация  оборудования ")->Font.Style = zel::ui::fsBold;
    add<TStaticText>("StaticText2", 360, 26, 55, 17, "камер с");
    auto* spinBN = add<TCSpinEdit>("CSpinBN", 420, 23, 60, 21);
    spinBN->MaxValue = 1024;
    add<TStaticText>("StaticText5", 490, 26, 20, 17, "по");
    // Read-only because the last channel is derived: OnTim1 writes first channel + camera total -
    // 1 here on its ticks.
    add<TEdit>("EditNCpo", 512, 23, 60, 21)->ReadOnly = true;

    add<TStaticText>("StaticText1", 20, 50, 120, 17, "Коммутаторы");
    add<TLabel>("LabKmOut1", 246, 50, 50, 17, "Выходы");
    for (int s = 1; s <= kMaxSwitchers; ++s) {
        const int top = kKommTop + (s - 1) * kKommPitch;
        auto* komm = add<TPanel>("Komm" + num(s), 10, top, 232, 90);
        komm->Alignment = TAlignment::LeftJustify;
        komm->add<TLabel>("LKmType" + num(s), 6, 4, 200, 16);
        // Hidden until a switcher needs it. pnSNx2eClick animates this panel as a button and then
        // opens the link-chain window for switcher s.
        auto* cfg = komm->add<TPanel>("pnSNx2e" + num(s), 136, 62, 92, 22, "Конфигурация");
        cfg->Visible = false;
        // In the place of the link-chain panel: a switcher has one or the other.
        // Right of the place where a board's camera count is shown in the panel.
        auto* ext = komm->add<TPanel>("ExtK" + num(s), 136, 62, 92, 24, "Пульт");
        ext->Alignment = TAlignment::LeftJustify;
        ext->add<TButton>("BTestP" + num(s), 48, 2, 40, 20, "тест");
        ext->Visible = false;
        // The name holds the switcher first, then the output: output 2 of switcher 3 is "Kms32",
        // at 266 + 6 + 21 = 293. The boxes belong to the form, not to the switcher's panel, which
        // ends at 242.
        for (int j = 1; j <= 4; ++j)
            add<TCheckBox>("Kms" + num(s) + num(j), 248, top + 6 + (j - 1) * 21, 30, 17, num(j));
    }

    add<TStaticText>("StaticText3", 640, 30, 120, 17, "Видеобластеры");
    add<TLabel>("LabBlIn1", 600, 50, 330, 17, "Входы                      Всего камер ");
    add<TStaticText>("StaticText4", 990, 50, 60, 17, "Номера");
    for (int b = 1; b <= kMaxBoards; ++b) {
        const int top = kBoardTop + (b - 1) * kBoardPitch;
        auto* blast = add<TPanel>("Blast" + num(b), kBoardLeft, top, 250, 21);
        blast->Alignment = TAlignment::LeftJustify;
        blast->add<TCheckBox>("Bls" + num(b) + "1", 3, 2, 18, 17);
        blast->add<TButton>("ButtSync" + num(b), 202, 1, 46, 19, "синхр");
        add<TStaticText>("Km" + num(b), 858, top + 2, 74, 17, "Всего камер");
        auto* spin = add<TCSpinEdit>("CSpinBn" + num(b), 934, top, 50, 21);
        spin->MaxValue = 4;
        add<TButton>("BTestB" + num(b), 988, top, 42, 21, "тест");
        // The number is one less than the board's: board 1 has "PanWDINT0".
        add<TPanel>("PanWDINT" + num(b - 1), 1034, top, 30, 21, "WD")->Visible = false;
    }

    // Branch controls of a branch switcher: designed hidden.
    for (int s = 1; s <= 4; ++s) {
        // The literals 70 and 98 repeat kKommTop and kKommPitch, so that branch panel s stands
        // level with switcher panel s. Change them together, or the two columns drift apart.
        auto* bran = add<TPanel>("PanBran" + num(s), 300, 70 + (s - 1) * 98, 240, 90);
        bran->Visible = false;
        for (int j = 1; j <= 4; ++j) {
            // The order of the numbers differs within this loop: "Vet" and "CBbr" put the branch
            // before the switcher, "CSpinBr" and "PanBr" the switcher before the branch. Branch 2
            // of switcher 3 is "CBbr2pb3" but "CSpinBr3Mod2".
            bran->add<TPanel>("Vet" + num(j) + "pb" + num(s), 4, 4 + (j - 1) * 21, 60, 19, "Ветвь" + num(j));
            bran->add<TCheckBox>("CBbr" + num(j) + "pb" + num(s), 68, 5 + (j - 1) * 21, 18, 17);
            // OnTim1 turns this value v into v * 3 + 1 cameras, so the limit of 42 allows up to
            // 127 on one branch.
            bran->add<TCSpinEdit>("CSpinBr" + num(s) + "Mod" + num(j), 90, 4 + (j - 1) * 21, 50, 19)
                ->MaxValue = 42;
            bran->add<TPanel>("PanBr" + num(s) + "T" + num(j), 146, 4 + (j - 1) * 21, 40, 19, "тест");
        }
    }

    add<TPanel>("panSelKom", 320, 560, 160, 22, "Выберите   коммутатор");
    add<TRadioGroup>("rgSelKom", 320, 584, 160, 42);
    add<TButton>("JustDisp", 320, 630, 160, 25, "Настройка каналов");

    add<TButton>("ButKon", 10, 664, 110, 25, "Редактировать");
    add<TButton>("SetKonf", 124, 664, 110, 25, "Применить");
    add<TButton>("DelKonf", 238, 664, 110, 25, "Отменить");
    add<TButton>("TestBtn", 10, 694, 180, 25, "Поиск нового оборудования");
    add<TButton>("DelOldBtn", 194, 694, 154, 25, "Удаление оборудования");
    add<TButton>("Telem", 352, 664, 100, 25, "Телеметрия");
    add<TButton>("BuTestWDI", 352, 694, 140, 25, "Тест WD внутр. типа")->Visible = false;
    add<TButton>("BuVS", 456, 664, 136, 25, "Анализ видеосигнала");
    auto* gb = add<TGroupBox>("gbWD", 600, 722 - 36, 150, 34);
    gb->add<TLabel>("Label2", 4, 12, 110, 16, "     WD клав. типа");
    gb->add<TCheckBox>("cbWD", 124, 12, 18, 17);
    add<TBitBtn>("OKBitBtn", 990, 690, 96, 27, "Выход");

    // Digital-input and watchdog area.
    add<TStaticText>("stDIB", 10, 728, 130, 17, "ZEL-DI, ZEL-WD/DI (");
    // The two remark panels finish the text that StaticText "stDIB" leaves open with its bracket.
    // The three are separate controls on one row, so their places and captions have to be changed
    // together.
    auto* r1 = add<TPanel>("pRemark1", 142, 729, 40, 15);
    r1->add<TLabel>("lRemark1", 2, 0, 36, 15, "-NC");
    auto* r2 = add<TPanel>("pRemark2", 186, 729, 40, 15);
    r2->add<TLabel>("lRemark2", 2, 0, 36, 15, "-NO )");
    add<TLabel>("lbINs", 240, 728, 50, 17, "Входы");
    for (int k = 0; k < kMaxDiBoards; ++k) {
        const int top = kDiTop + k * kDiPitch;
        // The panel is named from k, the marks and number labels from k + 1: the board with k = 2
        // has "pDIB20", but "Lab3all", "Pan31all" and "lbNumINs31".
        auto* p = add<TPanel>("pDIB" + num(k) + "0", 10, top, 330, 24);
        p->Alignment = TAlignment::LeftJustify;
        p->add<TLabel>("Lab" + num(k + 1) + "all", 168, 4, 24, 16, "все");
        p->add<TPanel>("Pan" + num(k + 1) + "1all", 196, 5, 14, 14);
        p->add<TPanel>("Pan" + num(k + 1) + "2all", 214, 5, 14, 14);
        // Below the band of input indicators that stands over the panel's top edge.
        p->add<TButton>("BTestDB" + num(k), 282, 7, 44, 16, "тест");
        add<TLabel>("lbDI" + num(k), 346, top + 4, 420, 16, "Входы");
        add<TLabel>("lbOUT" + num(k), 346, top + 40, 60, 16, "Выходы");
        add<TLabel>("lbNumINs" + num(k + 1) + "1", 346, top - 12, 30, 14);
        add<TLabel>("lbNumINs" + num(k + 1) + "2", 20, top - 12, 30, 14)->Visible = false;
    }
    // Made at 0, 0 and hidden, since their places are only known at run time. There are 44 for
    // each DI board, the same number by which Panel1Click splits an index into board and input, so
    // both must change together.
    for (int i = 1; i <= kMaxDiBoards * 44; ++i)
        add<TPanel>("Panel" + num(i), 0, 0, 7, 14)->Visible = false;
    auto* wd = add<TPanel>("PanWD", 620, kDiTop, 330, 24);
    wd->Alignment = TAlignment::LeftJustify;
    // The board's caption is longer than a DI board's: its marks stand further right.
    wd->add<TLabel>("Lab5all", 190, 4, 24, 16, "все");
    wd->add<TPanel>("ncWD", 216, 5, 14, 14);
    wd->add<TPanel>("noWD", 234, 5, 14, 14);
    wd->add<TButton>("BTestWD", 282, 7, 44, 16, "тест");
    // The indicators run from right to left: number 0 is at 935 and number 7 at 886. At 14 high
    // and 7 above kDiTop, they straddle the panel's top edge.
    for (int i = 0; i < 8; ++i)
        add<TPanel>("PanWD" + num(i), 620 + 330 - 8 - 7 * (i + 1), kDiTop - 7, 7, 14)->Visible = false;

    // One text: the hardware search's steps.
    add<TStatusBar>("StatusBar", 0, 762 - 20, 1100, 20)->SimplePanel = true;
}

} // namespace zeltest
