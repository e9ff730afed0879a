#pragma once
// The board picture test window: live pictures of up to four inputs of one capture board, each
// marked with its input and camera number, and the frame rate. Created at program start in its
// place in the window order; shown modally by the board test buttons of the main window.
//
// The unit also holds what every test window shares: the per-board capture flags, the frame buffer
// and the conversion of captured YCbCr 4:2:2 rows into 32-bit bitmap rows.
#include <cstdint>
#include <memory>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/ui/vcl/forms.h"
#include "zeltest/HwConfig.h"

namespace zeltest {

using namespace zel::ui::vcl;

// --- shared test state
extern int32_t TestChan;
extern uint8_t DigInitDone[kMaxBoards];
extern uint8_t DigReqOn[kMaxBoards];
extern uint8_t FetchOn[kMaxBoards];
extern int32_t DigInitArg[kMaxBoards];
extern int32_t BoardInputs[kMaxBoards];
inline constexpr size_t kFrameBufBytes = 12000000;
extern uint8_t FrameBuf[kFrameBufBytes];
extern int32_t CbBlue[256], CbGreen[256], CrGreen[256], CrRed[256];

// Fills the four conversion tables.
void BuildConversionTables();
// Converts w pixels of YCbCr 4:2:2 (Y0 Cb Y1 Cr ...) into pixels stored as blue, green, red, 0; in
// groups of four pixels, so a width that is not a multiple of four leaves the rest untouched.
void DrawYCbCrRow(const uint8_t* src, uint8_t* dst, int w);

class TTestForm : public TForm {
  public:
    TTestForm();
    ~TTestForm() override;

    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormDestr(TObject* Sender);
    void ApplicationEventsIdle(TObject* Sender, bool& Done);
    void ImOut(int family, uint32_t tag);
    void VCInit();
    void OutError(int board, int what, int result);

    TImage* Image[4] = {};
    TBevel* Bevel[4] = {};
    TStatusBar* StatusBar = nullptr;

    std::unique_ptr<TVideoOut> VideoDesc;
    int32_t PicWidth = 384;
    struct {
        int16_t Contrast = 216, SatU = 254, SatV = 180;
        uint8_t Hue = 0;
    } PicSettings;
    TDigReq Items[4] = {};
    int64_t RateStart = 0; // loop clock, ms
    int32_t FrameCount = 0;
    int32_t LastRate = 0;

  private:
    // blueOnly: the input carried no video; the rows are painted blue.
    void drawRows(uint32_t slot, int rows, bool blueOnly);
    bool idleBusy_ = false;
};

extern TTestForm* TestForm;

} // namespace zeltest
