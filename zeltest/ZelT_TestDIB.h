#pragma once
// The digital-input and watchdog board test window: polls the board on its COM port without pause
// and shows every input as a coloured square, drives the outputs of output modules by hand or by
// an automatic test, and for the WD board checks its answer and offers the reboot test. Created at
// program start in its place in the window order; shown modally by its launcher in the main
// window, which holds the port open around the showing.
#include <cstdint>

#include "platform/ui/vcl/forms.h"
#include "zeltest/HwConfig.h"

namespace zeltest {

using namespace zel::ui::vcl;

inline constexpr int kDibModules = 4;
inline constexpr int kDibLines = 11;
inline constexpr int kDibShapes = kDibModules * kDibLines;
inline constexpr int kWdIndex = kMaxDiBoards; // DibIndex of the WD board

class TFTestDIB : public TForm {
  public:
    TFTestDIB();

    void OnCr(TObject* Sender);
    void OnSh(TObject* Sender);
    void OnTestIdle(TObject* Sender, bool& Done);
    void Timer1Timer(TObject* Sender);
    void labPrVihClick(TObject* Sender);
    // Mouse down and mouse up on output b (0: line 9, 1: line 10) of module m: both toggle.
    void OnOutputMouse(int m, int b);
    void buWDRClick(TObject* Sender);
    void OnCl(TObject* Sender, TCloseAction& Action);

    struct ShapePlace {
        int left = 0, top = 0;
    };
    TPanel* Shape[kDibShapes] = {}; // Shape1..Shape44: line i of module m is Shape[11m + i]
    ShapePlace DibShapes[kDibShapes];
    int ShapeSize = 16;
    int32_t InState[kDibShapes] = {};
    uint8_t OutTestOn = 0;
    int32_t OutTestTicks = 0;
    int32_t OutTestLink = 1;
    uint8_t WdAnswerError = 0;

    TPanel* Panel1 = nullptr;
    TLabel* lbINs = nullptr;
    TLabel* lbOUTs = nullptr;
    TLabel* lbNumBeg = nullptr;
    TLabel* lbNumEnd = nullptr;
    TStatusBar* StBarDIB = nullptr;
    TLabel* lbPROVWD = nullptr;
    TButton* buWDR = nullptr;
    TPanel* PanTestOuts = nullptr;
    TLabel* labPrVih = nullptr;
    TRadioGroup* rgNZ = nullptr;
    TPanel* ShDOP1 = nullptr;
    TPanel* ShDOP2 = nullptr;
    TTimer Timer1;

  private:
    // The board record of the board under test (a DI record or the WD record).
    const uint8_t* record() const;
    int lineMode(int m, int i) const;
    void pollModule(int m);
    bool boardReply(int command, int& reply);
    void showNoData();
    void setWdResult(bool ok);
    bool idleBusy_ = false;
};

extern TFTestDIB* FTestDIB;

} // namespace zeltest
