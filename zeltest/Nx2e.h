#pragma once
// The link-chain configuration of a family-3 switcher: the type of the chain's units, the cameras
// on each of its eight units and, for the "6x2" units, a test of their relays one by one. Created
// at program start; shown modally from the switcher's "Конфигурация" panel of the main window.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/vcl/forms.h"

namespace zeltest {

using namespace zel::ui::vcl;

// Reads the camera counts of the unit lines "u=n": each value is the text after the line's last
// "=", the last line's cut to two characters, kept in its low eight bits. False, with the 1-based
// line in badLine, when a value is not a decimal number.
struct UnitCounts {
    uint8_t counts[8] = {};
};
bool ParseUnitCounts(const std::vector<std::string>& lines, int linkCount, UnitCounts& out, int& badLine);

class TFXx2e : public TForm {
  public:
    static constexpr int kUnits = 8;

    TFXx2e();

    void FormShow(TObject* Sender);
    void rgTZClick(TObject* Sender);
    void cbZ1r0Click(int row, int column); // row 1..8, column 0..7
    void Button1Click(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void Xx2eLoad();
    void Xx2eSave(const UnitCounts& counts);

    TRadioGroup* rgTZ = nullptr;
    TMemo* vleAddr = nullptr; // the value list: one line "unit=cameras" per unit
    TLabel* KeyTitle = nullptr;
    TLabel* ValueTitle = nullptr;
    TPanel* panRele = nullptr;
    TCheckBox* cbZ[kUnits][8] = {}; // [row - 1][column]
    TButton* Button1 = nullptr;
    int32_t LinkCount = kUnits;

  private:
    void layoutForIndex(int index);
};

extern TFXx2e* FXx2e;

} // namespace zeltest
