/*
 * Edits how many cameras hang on each unit of the tested switcher's chain and lets single relays
 * be switched. Showing the window derives the layout from the stored switcher type, fills the list
 * from KommTable and puts the test board into relay mode. The check boxes then send relay states
 * straight to that board. Closing parses the list first, and only a good list ends relay mode and
 * is written to the configuration. The switcher and board come from the main window, so MainFormT
 * must exist before the window is shown.
 */
#include "zeltest/Nx2e.h"

#include <algorithm>
#include <cstring>

#include "caphub/CapHub.h"
#include "platform/os/message_box.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

TFXx2e* FXx2e = nullptr;

namespace {

constexpr int32_t kRelayMode = 11;
// Indexed by rgTZ->ItemIndex when the type is saved. The group offers only the first two items;
// FormShow sets index 2 itself.
constexpr int32_t kTypeOfIndex[3] = {314, 315, 316};

// Nine digits at most keep the value below the int32_t limit, so stoi cannot overflow. Empty text,
// a sign or a blank gives ok = false.
int32_t decimalValue(const std::string& text, bool& ok) {
    ok = !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), ::isdigit);
    return ok ? std::stoi(text) : 0;
}

} // namespace

// The lines are read from the last to the first, so of several bad lines the one with the highest
// number is reported. With eight units "8=123" gives 12, while "3=300" gives 300 & 0xFF = 44. The
// counts are gathered in a local copy, so out is untouched on failure.
bool ParseUnitCounts(const std::vector<std::string>& lines, int linkCount, UnitCounts& out, int& badLine) {
    UnitCounts counts;
    for (int p = std::min<int>(linkCount, TFXx2e::kUnits) - 1; p >= 0; --p) {
        // A line missing from the list, or one without "=", ends up as an empty value and is
        // therefore reported as bad.
        const std::string line = p < int(lines.size()) ? lines[p] : "";
        const size_t e = line.rfind('=');
        std::string value = e == std::string::npos ? "" : line.substr(e + 1);
        // The last line's value is read as its first two characters.
        if (p == std::min<int>(linkCount, TFXx2e::kUnits) - 1)
            value = value.substr(0, 2);
        bool ok = false;
        const int32_t v = decimalValue(value, ok);
        if (!ok) {
            badLine = p + 1;
            return false;
        }
        counts.counts[p] = uint8_t(v & 0xFF);
    }
    out = counts;
    return true;
}

TFXx2e::TFXx2e() {
    Name = "FXx2e";
    Caption = "Конфигурация камер коммутатора ";
    SetBounds(0, 0, 364, 260);
    rgTZ = add<TRadioGroup>("rgTZ", 8, 8, 124, 64, "Тип звеньев комм");
    rgTZ->Items = {" 12x2", "   6x2"};
    rgTZ->OnClick = [this](TObject* o) { rgTZClick(o); };
    KeyTitle = add<TLabel>("KeyTitle", 140, 8, 90, 16, "Адрес звена");
    ValueTitle = add<TLabel>("ValueTitle", 236, 8, 80, 16, "Кол.камер");
    vleAddr = add<TMemo>("vleAddr", 140, 26, 200, 160);
    vleAddr->Font.Name = "Lucida Console";
    panRele = add<TPanel>("panRele", 360, 8, 98, 180, "Тест реле");
    panRele->VerticalAlignment = TVerticalAlignment::taAlignTop; // above the check boxes
    panRele->Visible = false;
    for (int i = 1; i <= kUnits; ++i)
        for (int j = 0; j < 8; ++j) {
            // The caption is the relay's number from 1: row 3, column 1 shows 11, and its click
            // sends relay index 10. Only columns 0 and 1 are shown, which makes 16 relays.
            TCheckBox* cb = panRele->add<TCheckBox>("cbZ" + std::to_string(i) + "r" + std::to_string(j),
                                                    44 * j + 8, 19 * i, 40, 17, std::to_string(j * 8 + i));
            cb->OnClick = [this, i, j](TObject*) { cbZ1r0Click(i, j); };
            if (j >= 2)
                cb->Enabled = cb->Visible = false;
            cbZ[i - 1][j] = cb;
        }
    Button1 = add<TButton>("Button1", 140, 200, 90, 25, "Выход");
    Button1->OnClick = [this](TObject* o) { Button1Click(o); };
    OnShow = [this](TObject* o) { FormShow(o); };
    OnClose = [this](TObject* o, TCloseAction& a) { FormClose(o, a); };
}

// Only index 1, the "6x2" units, gets the relay panel, and the form is widened to make room for
// it.
void TFXx2e::layoutForIndex(int index) {
    if (index == 1) {
        panRele->Visible = true;
        panRele->Width = 98;
        Width = 480;
    } else {
        panRele->Visible = false;
        Width = 364;
    }
    LinkCount = kUnits;
}

void TFXx2e::FormShow(TObject*) {
    const TMainFormT& m = *MainFormT;
    const HwConfigRec& c = *m.Config();
    // TestBoard counts from 1, so 0 becomes -1 here and the range checks then skip the board
    // calls.
    TestChan = m.TestBoard - 1;
    const int sw = std::clamp(m.TestSwitcher - 1, 0, kMaxSwitchers - 1);
    Caption = "Конфигурация камер коммутатора " + std::to_string(m.TestSwitcher);
    // With no item chosen, a type outside the cases below stays as it is stored, because Xx2eSave
    // writes a type only for indexes 0 to 2.
    rgTZ->ItemIndex = -1;
    switch (c.Kms[sw].Type % 100) {
    case 13:
    case 14:
        rgTZ->ItemIndex = 0;
        layoutForIndex(0);
        break;
    case 15:
        rgTZ->ItemIndex = 1;
        layoutForIndex(1);
        break;
    case 16:
        // Type 316 has no item of its own; the index stays so that closing keeps the type.
        rgTZ->ItemIndex = 2;
        layoutForIndex(2);
        break;
    default:
        break;
    }
    Xx2eLoad();
    // The flag is set only when the call returned 0, and FormClose ends relay mode only where it
    // is set.
    if (TestChan >= 0 && TestChan < kMaxBoards)
        DigInitDone[TestChan] = DDLLDigInit(TestChan, kRelayMode, c.Kms[sw].ComPort, 0, 0, 0) == 0;
}

void TFXx2e::Xx2eLoad() {
    const int sw = std::clamp(MainFormT->TestSwitcher - 1, 0, kMaxSwitchers - 1);
    const HwConfigRec& c = *MainFormT->Config();
    vleAddr->Lines.clear();
    for (int u = 1; u <= kUnits; ++u)
        vleAddr->Lines.push_back(std::to_string(u) + "=" + std::to_string(c.KommTable[sw][u - 1]));
    for (int i = 1; i <= kUnits; ++i)
        for (int j = 0; j < 2; ++j)
            cbZ[i - 1][j]->Enabled = i <= LinkCount;
}

// The list is filled again from the configuration, so counts typed but not yet saved are lost when
// an item is picked. Index -1 and index 2 are left alone, as FormShow lays those out.
void TFXx2e::rgTZClick(TObject*) {
    if (rgTZ->ItemIndex != 0 && rgTZ->ItemIndex != 1)
        return;
    layoutForIndex(rgTZ->ItemIndex);
    Xx2eLoad();
}

void TFXx2e::cbZ1r0Click(int row, int column) {
    if (TestChan < 0 || TestChan >= kMaxBoards)
        return;
    // The state goes out as an array of one value, starting at relay 8 * column + row - 1. Row 3
    // in column 1 is relay 10.
    int32_t state = cbZ[row - 1][column]->Checked ? 1 : 0;
    DDLLBtMessage(TestChan, 8 * column + (row - 1), &state, 1);
}

void TFXx2e::Button1Click(TObject*) { Close(); }

void TFXx2e::FormClose(TObject*, TCloseAction& Action) {
    // The whole list is checked before anything is written: with a bad value the window stays
    // open and the configuration as it was.
    UnitCounts counts;
    int bad = 0;
    if (!ParseUnitCounts(vleAddr->Lines, LinkCount, counts, bad)) {
        Application->MessageBox("Неверное количество камер звена " + std::to_string(bad), "Ошибка",
                                zel::os::MB_ICONERROR | zel::os::MB_OK);
        Action = TCloseAction::caNone;
        return;
    }
    // Relay mode ends only after the list has passed, so a refused close leaves the relay check
    // boxes working.
    if (TestChan >= 0 && TestChan < kMaxBoards && DigInitDone[TestChan]) {
        DDLLDigInit(TestChan, 0, 0, 0, 0, 0);
        DigInitDone[TestChan] = 0;
    }
    const int sw = std::clamp(MainFormT->TestSwitcher - 1, 0, kMaxSwitchers - 1);
    uint8_t* rele = MainFormT->Config()->Rele2e[sw];
    const uint8_t relay[4] = {uint8_t(MainFormT->TestBoard), 8, 16, 0};
    // Only "6x2" units keep a relay record, with the 1-based board number in its first byte. For
    // another choice the four bytes are cleared, so no old record outlives a change of type.
    if (rgTZ->ItemIndex == 1)
        std::memcpy(rele, relay, 4);
    else
        std::memset(rele, 0, 4);
    Xx2eSave(counts);
}

void TFXx2e::Xx2eSave(const UnitCounts& counts) {
    TMainFormT& m = *MainFormT;
    HwConfigRec& c = *m.Config();
    const int sw = std::clamp(m.TestSwitcher - 1, 0, kMaxSwitchers - 1);
    // The configuration and the main window's found type change together. Stored types ending in
    // 13 and 14 both show as item 0 and are saved as 314.
    if (rgTZ->ItemIndex >= 0 && rgTZ->ItemIndex <= 2)
        c.Kms[sw].Type = m.KmsFoundType[sw] = kTypeOfIndex[rgTZ->ItemIndex];
    // A switcher's row has 16 bytes but the chain fills only 8, so the whole row is cleared before
    // the copy.
    std::memset(c.KommTable[sw], 0, sizeof c.KommTable[sw]);
    std::memcpy(c.KommTable[sw], counts.counts, size_t(std::min(LinkCount, kUnits)));
    m.LinkCamTotal = 0;
    for (int p = 0; p < std::min(LinkCount, kUnits); ++p)
        m.LinkCamTotal += c.KommTable[sw][p];
}

} // namespace zeltest
