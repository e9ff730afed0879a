#pragma once
// The board picture test window: live pictures of up to four inputs of one capture board, each
// marked with its input and camera number, and the frame rate. Created at program start in its
// place in the window order; shown modally by the board test buttons of the main window.
//
// The unit also holds what every test window shares: the per-board capture flags, the frame buffer
// and the conversion of captured YCbCr 4:2:2 rows into 32-bit bitmap rows.
#include <cstdint>
#include <functional>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/ui/vcl/forms.h"
#include "zeltest/HwConfig.h"

namespace zeltest {

using namespace zel::ui::vcl;

// TestBoard of the channel set-up of a switcher.
inline constexpr int32_t kCalibBoard = 30;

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

// Draws `rows` rows of the fetched frame in FrameBuf (described by d) into pic: grey pictures as
// grey, YCbCr ones through DrawYCbCrRow, or blue when blueOnly (the input had no video). Rows and
// width are bounded by the bitmap and by FrameBuf; stride 0 means the frame's own row length.
void DrawFrameRows(const TVideoOut& d, zel::ui::Bitmap& pic, int rows, bool blueOnly, size_t stride = 0);

// A live-picture request item of the test windows: YCbCr 4:2:2 with the usual picture settings.
TDigReq TestItem(uint32_t tag, int32_t input, int32_t width, int32_t lastLine);

// The message of a capture set-up that failed.
void ShowInitError();

// Adds a window's handler to the application's idle event, after the handlers already there.
void AddIdleHandler(std::function<void(TObject*, bool&)> handler);

// Frames drawn per second over windows of more than 3 s.
struct FrameRate {
    int64_t start = 0; // loop clock, ms
    int32_t count = 0;
    int32_t last = 0;
    void restart(int64_t now) { start = now, count = 0, last = 0; }
    // Counts a frame; true when a new rate is ready in `last`.
    bool frame(int64_t now);
    std::string text() const { return "FpS = " + std::to_string(last); }
};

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

    // --- channel gain calibration of a switcher's chips (ZelTI_TestBt_calib.cpp)
    static constexpr int kCalibChannels = 32;
    static constexpr int kChips = 4;
    static constexpr int kKept = 4;
    static constexpr size_t kLumaBytes = 98688;
    void CalibFormShow();
    void CalibrEn(int on);
    void ResetSC(int swNum, int family);
    void ResetClick(TObject* Sender);
    void SingStartClick(TObject* Sender);
    int Start(int family);
    void CalculateCoeff();
    void ImOutBlack(int chip, int slot, const TVideoOut& d, int image, bool show);
    void SaveCoeff();
    void BMinusClick(TObject* Sender);
    void BPlusClick(TObject* Sender);
    void CalibFormClose();

    TImage* Image[4] = {};
    TBevel* Bevel[4] = {};
    TStatusBar* StatusBar = nullptr;
    TCheckBox* CBc[kCalibChannels] = {};
    TStaticText* STnc = nullptr;
    TPanel* ShKurs = nullptr;
    TButton* SingStart = nullptr;
    TButton* Reset = nullptr;
    TButton* BMinus = nullptr;
    TButton* BPlus = nullptr;

    int32_t SwNum = 0, SwFamily = 0, ChipCount = 0, ChanCount = 0, CurChan = 0;
    int32_t InputOfChan[128] = {};
    uint8_t CoeffByte[kMaxBoards][kCalibChannels] = {};
    std::vector<uint8_t> LumaStore[kChips][kKept];
    TVideoOut DescStore[kChips][kKept] = {};
    double FrameTimes[kChips][kKept] = {};
    int32_t ChipFrames[kChips] = {}; // pictures kept per chip in the current capture
    uint8_t ChipNoVideo[kChips] = {};
    int32_t FramePick[kChips] = {};
    uint8_t CalibDirty = 0;
    std::string ChipRatioText[kChips];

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
    void buildCalibControls();
    int chipBoard(int chip) const; // the 1-based board of a chip, 0 none
    // blueOnly: the input carried no video; the rows are painted blue.
    void drawRows(uint32_t slot, int rows, bool blueOnly);
    bool idleBusy_ = false;
};

extern TTestForm* TestForm;

} // namespace zeltest
