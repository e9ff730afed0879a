/*
 * Runs the live picture test of one capture board and supplies the capture state and drawing
 * routines that the switcher thumbnail window uses as well. FormShow picks settings by board
 * model, starts the board and requests up to four inputs; the idle handler then fetches frames
 * into FrameBuf, and ImOut converts them into the slot bitmaps and updates the frame rate.
 * FormClose cancels the request before shutting the board down. With TestBoard equal to
 * kCalibBoard, showing and closing are handed to the channel calibration instead. The conversion
 * tables have to be built before the first colour row is drawn.
 */
#include "zeltest/ZelTI_TestBt.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "caphub/CapHub.h"
#include "platform/os/message_box.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

TTestForm* TestForm = nullptr;

// Zero-based board under test, shared by both test windows. Calibration parks it at 29, which the
// idle handlers skip as long as kMaxBoards is 29 or less.
int32_t TestChan = 0;
// Set to 1 after a successful DDLLDigInit; the closing code uses it to decide which boards to shut
// down.
uint8_t DigInitDone[kMaxBoards] = {};
uint8_t DigReqOn[kMaxBoards] = {};
uint8_t FetchOn[kMaxBoards] = {};
int32_t DigInitArg[kMaxBoards] = {2, 2, 2, 2};
int32_t BoardInputs[kMaxBoards] = {};
// One buffer for every board and window: the next fetch overwrites it, so a frame has to be drawn
// or copied first.
uint8_t FrameBuf[kFrameBufBytes];
int32_t CbBlue[256], CbGreen[256], CrGreen[256], CrRed[256];

namespace {

constexpr int kPicHeight = 256;
constexpr int kSlotLeft[4] = {32, 438, 32, 438};
constexpr int kSlotTop[4] = {10, 10, 288, 288};

uint8_t clamp255(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Cb and Cr index the tables directly, whose entries already have the 128 offset taken off. Y 100,
// Cb 128, Cr 228 gives blue 100, green 100 - 69 = 31 and red 100 + 137 = 237.
void storePixel(uint8_t* dst, int y, int cb, int cr) {
    dst[0] = clamp255(y + CbBlue[cb]);
    dst[1] = clamp255(y - (CbGreen[cb] + CrGreen[cr]));
    dst[2] = clamp255(y + CrRed[cr]);
    dst[3] = 0;
}

void drawGroups(const uint8_t* src, uint8_t* dst, int groups) {
    for (int g = 0; g < groups; ++g, src += 8, dst += 16) {
        storePixel(dst, src[0], src[1], src[3]);
        storePixel(dst + 4, src[2], src[1], src[3]);
        storePixel(dst + 8, src[4], src[5], src[7]);
        storePixel(dst + 12, src[6], src[5], src[7]);
    }
}

#if defined(__SSE2__)
// Eight pixels at a time: the chroma terms come from the tables pair by pair, the sums and their
// saturation to 0..255 run on all eight at once. The tables hold values far inside 16 bits.
void drawGroupsSse2(const uint8_t* src, uint8_t* dst, int pairsOfGroups) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF), zero = _mm_setzero_si128();
    for (int n = 0; n < pairsOfGroups; ++n, src += 16, dst += 32) {
        const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), lowBytes);
        int32_t db[4], dg[4], dr[4];
        for (int k = 0; k < 4; ++k) {
            const uint8_t cb = src[4 * k + 1], cr = src[4 * k + 3];
            // Both pixels of a pair take the same term: one 32-bit lane holds it twice.
            const auto twice = [](int32_t v) { return int32_t(uint32_t(uint16_t(v)) * 0x10001u); };
            // A negative term stays correct in both halves: -10 becomes 0xFFF6, and the product is
            // 0xFFF6FFF6 with no carry between the lanes.
            db[k] = twice(CbBlue[cb]);
            dg[k] = twice(CbGreen[cb] + CrGreen[cr]);
            dr[k] = twice(CrRed[cr]);
        }
        // The largest table entry is 221 in size, so a sum stays between -221 and 475 and cannot
        // wrap in 16 bits.
        const __m128i b = _mm_add_epi16(y, _mm_loadu_si128(reinterpret_cast<const __m128i*>(db)));
        const __m128i g = _mm_sub_epi16(y, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dg)));
        const __m128i r = _mm_add_epi16(y, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dr)));
        // packus saturates to 0..255 just as clamp255 does. Interleaving bytes gives b g and r 0
        // words; interleaving those words gives b g r 0 pixels, four in each store.
        const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
        const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bg, r0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(bg, r0));
    }
}
#endif

// A grey row: the luma as it stands.
void drawGreyRow(const uint8_t* src, uint8_t* dst, int w) {
    int x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: 16-bit words (l, l) and (l, 0) interleave to the pixels (l, l, l, 0).
    const __m128i zero = _mm_setzero_si128();
    // x carries on into the scalar loop for the remainder: a width of 360 takes 22 blocks, or 352
    // pixels, and leaves 8.
    for (; x + 16 <= w; x += 16, dst += 64) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i ll[2] = {_mm_unpacklo_epi8(v, v), _mm_unpackhi_epi8(v, v)};
        const __m128i l0[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
        for (int h = 0; h < 2; ++h) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32 * h), _mm_unpacklo_epi16(ll[h], l0[h]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32 * h + 16), _mm_unpackhi_epi16(ll[h], l0[h]));
        }
    }
#endif
    for (; x < w; ++x, dst += 4) {
        const uint32_t word = uint32_t(src[x]) * 0x010101u;
        std::memcpy(dst, &word, 4);
    }
}

} // namespace

void BuildConversionTables() {
    for (int i = 0; i < 256; ++i) {
        // The casts cut towards zero, and index 128 gives 0 in all four tables, so neutral chroma
        // leaves pure grey. CbBlue runs from -221 to 220.
        CbBlue[i] = int32_t((i - 128) * 1.733);
        CbGreen[i] = int32_t((i - 128) * 0.335);
        CrGreen[i] = int32_t((i - 128) * 0.698);
        CrRed[i] = int32_t((i - 128) * 1.371);
    }
}

void DrawYCbCrRow(const uint8_t* src, uint8_t* dst, int w) {
    int groups = w / 4;
#if defined(__SSE2__)
    // Pairs of groups go through SSE2 and an odd last group through drawGroups, so both pointers
    // must step over what is done: 12 pixels are 3 groups, one pair moves src by 16 and dst by 32,
    // and one group remains.
    drawGroupsSse2(src, dst, groups / 2);
    src += size_t(groups / 2) * 16;
    dst += size_t(groups / 2) * 32;
    groups %= 2;
#endif
    drawGroups(src, dst, groups);
}

// The descriptor comes from the driver: rows and width are bounded by the bitmap and by the frame
// buffer.
void DrawFrameRows(const TVideoOut& d, zel::ui::Bitmap& pic, int rows, bool blueOnly, size_t stride) {
    const bool grey = d.Colour == 0;
    const int w = std::clamp(d.Width, 0, pic.width());
    // Taken from the frame's own width and not the clamped one, because the rows lie in FrameBuf
    // at that spacing even when the bitmap is narrower.
    const size_t rowBytes = size_t(std::max(d.Width, 0)) * (grey ? 1 : 2);
    if (stride == 0)
        stride = rowBytes;
    rows = std::clamp(rows, 0, pic.height());
    // The last row needs rowBytes, not a full stride, hence the plus one: with 768 bytes for both,
    // (12000000 - 768) / 768 + 1 = 15625 rows. A zero stride, from a width of 0 or less, is kept
    // out of the division.
    if (stride != 0 && rowBytes <= kFrameBufBytes)
        rows = int(std::min<size_t>(size_t(rows), (kFrameBufBytes - rowBytes) / stride + 1));
    for (int r = 0; r < rows; ++r) {
        const uint8_t* src = FrameBuf + size_t(r) * stride;
        auto* dst = reinterpret_cast<uint8_t*>(pic.row(r));
        if (grey)
            drawGreyRow(src, dst, w);
        else if (blueOnly)
            for (int x = 0; x < w / 4 * 4; ++x)
                std::memcpy(dst + 4 * x, "\x96\0\0\0", 4);
        else
            DrawYCbCrRow(src, dst, w);
    }
}

void ShowInitError() {
    Application->MessageBox(" Ошибка инициализации ", "Ошибка", zel::os::MB_ICONERROR | zel::os::MB_OK);
}

TDigReq TestItem(uint32_t tag, int32_t input, int32_t width, int32_t lastLine) {
    TDigReq q{};
    q.Tag = tag;
    q.Input = input;
    q.Width = width;
    q.LastLine = lastLine;
    q.Colour = 1;
    q.Contrast = 216;
    q.SatU = 254;
    q.SatV = 180;
    q.Filter = 5;
    return q;
}

void AddIdleHandler(std::function<void(TObject*, bool&)> handler) {
    if (!Application)
        return;
    // The old handler is kept by value and called first. Both write the same done, so a handler
    // that sets it to true would undo an earlier false.
    TIdleEvent previous = Application->OnIdle;
    Application->OnIdle = [previous, handler](TObject* sender, bool& done) {
        if (previous)
            previous(sender, done);
        handler(sender, done);
    };
}

bool FrameRate::frame(int64_t now) {
    ++count;
    const double elapsed = double(now - start) / 1000.0;
    if (elapsed <= 3.0)
        return false;
    // 76 frames in 3.04 s give 77 / 3.041 = 25.3, stored as 25. Time is checked per frame, so
    // while no frames arrive the old rate stays.
    last = int32_t((count + 1) / (elapsed + 0.001));
    count = 0;
    start = now;
    return true;
}

TTestForm::TTestForm() {
    Name = "TestForm";
    Caption = "Тест видео";
    SetBounds(0, 0, 863, 692);
    Position = TPosition::poScreenCenter;
    for (int s = 0; s < 4; ++s) {
        const std::string n = std::to_string(s + 1);
        Bevel[s] = add<TBevel>("Bevel" + n, kSlotLeft[s] - 2, kSlotTop[s] - 2, 388, 260);
        Image[s] = add<TImage>("Image" + n, kSlotLeft[s], kSlotTop[s], 384, 256);
        Image[s]->Stretch = true;
    }
    StatusBar = add<TStatusBar>("StatusBar", 0, 673, 863, 19);
    StatusBar->SimplePanel = true;
    buildCalibControls();
    OnCreate = [this](TObject* o) { FormCreate(o); };
    OnShow = [this](TObject* o) { FormShow(o); };
    OnClose = [this](TObject* o, TCloseAction& a) { FormClose(o, a); };
    OnDestroy = [this](TObject* o) { FormDestr(o); };
}

TTestForm::~TTestForm() = default;

void TTestForm::FormCreate(TObject*) {
    VideoDesc = std::make_unique<TVideoOut>();
    CalibDirty = 0;
    std::memset(DigInitDone, 0, sizeof DigInitDone);
    std::memset(DigReqOn, 0, sizeof DigReqOn);
    std::memset(FetchOn, 0, sizeof FetchOn);
    AddIdleHandler([this](TObject* sender, bool& done) { ApplicationEventsIdle(sender, done); });
}

void TTestForm::FormDestr(TObject*) { VideoDesc.reset(); }

// PicWidth has to be set before this call, because it fixes the width of the four bitmaps.
void TTestForm::VCInit() {
    BuildConversionTables();
    for (TImage* im : Image) {
        im->Picture.resize(PicWidth, kPicHeight);
        im->Visible = false;
        im->Canvas.Brush.Color = zel::ui::clGray;
        im->Canvas.Font.Color = zel::ui::cl3DLight;
        im->Canvas.Font.Size = 16;
    }
}

void TTestForm::FormShow(TObject*) {
    const TMainFormT& m = *MainFormT;
    if (m.TestBoard == kCalibBoard)
        return CalibFormShow();
    CalibrEn(0);
    TestChan = m.TestBoard - 1;
    if (TestChan < 0 || TestChan >= kMaxBoards)
        return;
    const int b = TestChan;
    PicWidth = 384;
    PicSettings = {216, 254, 180, 0};
    if (m.BoardModel[b] == kModelTW6801) {
        PicWidth = 360;
        PicSettings = {96, 127, 90, 0};
    }
    VCInit();
    RateStart = Application ? Application->now() : 0;
    FrameCount = 0;

    BoardInputs[b] = std::clamp(m.Config()->BoardCams[b], 0, 4);
    DigInitArg[b] = 8;
    const uint8_t single = m.TestDigMode == 2 && BoardInputs[b] == 1 ? 1 : 0;
    const int32_t r = DDLLDigInit(b, m.TestDigMode, 0, DigInitArg[b], single, 0);
    if (r != 0) {
        OutError(b, 1, r);
        DigInitDone[b] = 0;
        return;
    }
    DigInitDone[b] = 1;
    std::memset(Items, 0, sizeof Items);
    for (int i = 0; i < BoardInputs[b]; ++i) {
        TDigReq& q = Items[i];
        // The tag is the slot number that ImOut gets back with each frame.
        q.Tag = uint32_t(i);
        q.Input = i;
        q.Width = PicWidth;
        q.LastLine = kPicHeight;
        q.Colour = 1;
        q.Contrast = uint16_t(PicSettings.Contrast);
        q.SatU = uint16_t(PicSettings.SatU);
        q.SatV = uint16_t(PicSettings.SatV);
        q.Hue = PicSettings.Hue;
        q.Filter = 5;
    }
    DDLLDigReq(b, BoardInputs[b], Items, 0);
    DigReqOn[b] = 1;
    FetchOn[b] = 1;
}

void TTestForm::OutError(int, int, int) {
    Application->MessageBox(" Ошибка инициализации - " + std::to_string(TestChan),
                            std::to_string(MainFormT->CalibFirstBoard - 1),
                            zel::os::MB_ICONERROR | zel::os::MB_OK);
}

void TTestForm::ApplicationEventsIdle(TObject*, bool& Done) {
    if (!Visible || idleBusy_)
        return;
    Done = false;
    idleBusy_ = true;
    if (TestChan >= 0 && TestChan < kMaxBoards && DigReqOn[TestChan] == 1 &&
        DDLLGetVideoOut(TestChan, VideoDesc.get(), FrameBuf) != 0)
        ImOut(MainFormT->BoardKind[TestChan], VideoDesc->Tag);
    idleBusy_ = false;
}

void TTestForm::drawRows(uint32_t slot, int rows, bool blueOnly) {
    DrawFrameRows(*VideoDesc, Image[slot]->Picture, rows, blueOnly);
}

void TTestForm::ImOut(int family, uint32_t tag) {
    // Tags above 3 fall into the last slot.
    const uint32_t s = std::min<uint32_t>(tag, 3);
    const TVideoOut& d = *VideoDesc;
    switch (family) {
    case dfBt878:
        drawRows(s, d.LastLine, d.NoVideo != 0);
        break;
    case dfP7134:
    case dfP7134nb:
        drawRows(s, d.LastLine, false);
        break;
    case dfTW6801:
        // This family draws only frames whose FieldMark is set, and one row less: 255 for a
        // LastLine of 256. Unmarked frames still refresh the label and count towards the rate.
        if (d.FieldMark != 0)
            drawRows(s, d.LastLine - 1, false);
        break;
    default:
        break;
    }
    TImage* im = Image[s];
    im->Visible = true;
    const TMainFormT& m = *MainFormT;
    im->Canvas.TextOut(0, 0, std::to_string(s + 1) + "/" +
                                 std::to_string(m.Config()->ChanBNC + int(s) + m.TestCamBase));

    ++FrameCount;
    const int64_t now = Application->now();
    const double elapsed = double(now - RateStart) / 1000.0;
    if (elapsed > 3.0) {
        LastRate = int32_t((FrameCount + 1) / (elapsed + 0.001));
        StatusBar->SimpleText = "FpS = " + std::to_string(LastRate);
        FrameCount = 0;
        RateStart = now;
    }
}

void TTestForm::FormClose(TObject*, TCloseAction&) {
    for (TImage* im : Image)
        im->Visible = false;
    // Has to come before the range check: calibration sets TestChan to 29, which could return
    // there without CalibFormClose having run.
    if (MainFormT->TestBoard == kCalibBoard)
        return CalibFormClose();
    if (TestChan < 0 || TestChan >= kMaxBoards)
        return;
    const int b = TestChan;
    if (DigReqOn[b] == 1)
        DDLLDigReq(b, 0, Items, 0);
    if (DigInitDone[b] == 1)
        DDLLDigInit(b, 0, 0, DigInitArg[b], 0, 0);
}

} // namespace zeltest
