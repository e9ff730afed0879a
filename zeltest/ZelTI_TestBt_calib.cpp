// The channel set-up of a switcher in the board test window: for every switcher channel, one luma
// picture per chip board taken at the same moment, each chip's brightness compared with chip 0's,
// and one gain coefficient per chip and channel stored in the registry.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "caphub/CapHub.h"
#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"
#include "platform/registry/registry.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/Pause.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

constexpr int kPicHeight = 256;
constexpr const char* kRuler =
    "    1      3      5      7        9     11    13    15       17    19    21    23       25    27    29    31 ";
constexpr const char* kRulerFamily2 = "    1      3      5      7        9     11 ";

// The ruler up to the odd channel number k (whole from 31 on).
std::string rulerUpTo(int k) {
    const std::string r = kRuler;
    if (k >= 31)
        return r;
    // The blanks on both sides keep a short number from matching inside a longer one, such as 1
    // inside 11. For k = 3 the text ends right after the 3.
    const std::string n = std::to_string(k);
    const size_t at = r.find(" " + n + " ");
    return at == std::string::npos ? r : r.substr(0, at + 1 + n.size());
}

double seconds(int64_t ticks) { return double(ticks) / double(zel::os::queryPerformanceFrequency()); }

// How one switcher family is started: firstMode goes to chip 0, chipMode to the rest, in the same
// pairs that masterModeOf uses, such as 9 with 7 or 12 with 11. chips includes chip 0, so it is
// chipsSetUp plus one in each plan.
struct FamilyPlan {
    int32_t firstMode, chipMode;
    int chips;      // chips of the set-up
    int chipsSetUp; // chip boards set up besides the first: c1, or c1..c3
};

std::optional<FamilyPlan> planOf(int family) {
    switch (family) {
    case 2:
        return FamilyPlan{7, 9, 2, 1};
    case 3:
        return FamilyPlan{11, 12, 2, 1};
    case 4:
        return FamilyPlan{6, 8, 4, 3};
    case 8:
        return FamilyPlan{7, 9, 4, 3};
    case 9:
        return FamilyPlan{17, 19, 4, 3};
    default:
        return std::nullopt;
    }
}

// The first four characters of the ratio in the general floating format.
std::string ratioText(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", ratio);
    return std::string(text).substr(0, 4);
}

} // namespace

void TTestForm::buildCalibControls() {
    for (int k = 0; k < kCalibChannels; ++k) {
        CBc[k] = add<TCheckBox>("CBc" + std::to_string(k), 8 + 12 * k + 8 * (k / 8), 584, 12, 14);
        CBc[k]->Enabled = false;
    }
    STnc = add<TStaticText>("STnc", 0, 568, 420, 14, kRuler);
    ShKurs = add<TPanel>("ShKurs", CBc[0]->Left, 600, 12, 6);
    ShKurs->Color = zel::ui::clBlack;
    ShKurs->BevelOuter = TBevelCut::None;
    BMinus = add<TButton>("BMinus", 344, 608, 18, 22, "--");
    BPlus = add<TButton>("BPlus", 364, 608, 18, 22, "+");
    Reset = add<TButton>("Reset", 392, 608, 50, 22, "Сброс");
    SingStart = add<TButton>("SingStart", 446, 608, 30, 22, ">");
    BMinus->OnClick = [this](TObject* o) { BMinusClick(o); };
    BPlus->OnClick = [this](TObject* o) { BPlusClick(o); };
    Reset->OnClick = [this](TObject* o) { ResetClick(o); };
    SingStart->OnClick = [this](TObject* o) { SingStartClick(o); };
    // Each chip keeps four pictures. One of 384 by 256 takes 98304 bytes, inside the 98688
    // reserved; a larger PicWidth for calibration would need kLumaBytes raised with it, as Start
    // copies whole pictures.
    for (auto& chip : LumaStore)
        for (auto& slot : chip)
            slot.assign(kLumaBytes, 0);
    CalibrEn(0);
}

// Turns a chip index into the one-based board from CalibOutBoards, and anything outside 1 to
// kMaxBoards into 0, which callers take as no board. Subtract 1 for the driver calls.
int TTestForm::chipBoard(int c) const {
    const int b = c >= 0 && c < kChips ? MainFormT->CalibOutBoards[c] : 0;
    return b >= 1 && b <= kMaxBoards ? b : 0;
}

void TTestForm::CalibrEn(int on) {
    const bool shown = on != 0;
    Reset->Enabled = Reset->Visible = shown;
    SingStart->Enabled = SingStart->Visible = shown;
    ShKurs->Visible = BMinus->Visible = BPlus->Visible = shown;
    // Switching on leaves the check boxes and ruler alone, because ResetSC shows them once
    // ChanCount is known; switching off hides them here.
    if (shown) {
        ShKurs->Left = CBc[0]->Left;
        return;
    }
    for (TCheckBox* cb : CBc)
        cb->Visible = false;
    STnc->Visible = false;
}

void TTestForm::CalibFormShow() {
    const TMainFormT& m = *MainFormT;
    const HwConfigRec& c = *m.Config();
    CalibDirty = 0;
    TestChan = kCalibBoard - 1;
    PicWidth = 384;
    PicSettings = {216, 254, 180, 0};
    VCInit();
    const int sw = std::clamp(m.TestSwitcher - 1, 0, kMaxSwitchers - 1);
    const int32_t port = c.Kms[sw].ComPort;
    // Switcher number in bits 4 to 7, family in the low four: 0x28 means switcher 2 of family 8.
    SwNum = (m.TestDevCode >> 4) & 15;
    SwFamily = m.TestDevCode & 15;
    const auto plan = planOf(SwFamily);
    const int first = chipBoard(0);
    if (!plan || first == 0)
        return;
    ChipCount = plan->chips;
    const int32_t type = c.Kms[sw].Type;
    ChanCount = 0;
    // This family takes its inputs from the configured channels of the first board with SwState 6;
    // the others number them straight from 0.
    if (SwFamily == 3) {
        for (const ChanRec& e : c.Chan)
            if (e.Board == first && e.SwState == 6 && ChanCount < kCalibChannels)
                InputOfChan[ChanCount++] = e.Input;
    } else {
        // The type holds the family in hundreds and the channel count in the rest: 816 % 800 = 16.
        // For family 9, 925 gives 25, which counts as 24.
        ChanCount = type % (SwFamily * 100);
        if (SwFamily == 9 && ChanCount == 25)
            ChanCount = 24;
        // The check boxes, the coefficient columns and the stored table hold 32 channels.
        ChanCount = std::clamp(ChanCount, 0, kCalibChannels);
        for (int i = 0; i < ChanCount; ++i)
            InputOfChan[i] = i;
    }
    CalibrEn(1);
    ResetSC(SwNum, SwFamily);

    int32_t r = DDLLDigInit(first - 1, plan->firstMode, port, 0, 0, 0);
    DigInitDone[first - 1] = r == 0;
    if (r != 0)
        return OutError(first - 1, 1, r);
    for (int k = 1; k <= plan->chipsSetUp; ++k) {
        const int b = chipBoard(k);
        if (b == 0)
            continue;
        // Same packing as in TZELForm::FormShow: link digit 2 with first board 1 gives (1 << 8) |
        // 0 = 0x0100.
        const int32_t link = c.Bls[b - 1].Link[0] % 10 - 1;
        r = DDLLDigInit(b - 1, plan->chipMode, ((link << 8) & 0xFF00) | (first - 1), 0, 0, 0);
        DigInitDone[b - 1] = r == 0;
        // A chip that does not start is reported; the others are still set up.
        if (r != 0)
            OutError(b - 1, 1, r);
    }
}

void TTestForm::ResetSC(int, int family) {
    if (!planOf(family))
        return;
    // 128 is a gain of 1.0, the value CalculateCoeff stores for a ratio of 1.
    for (auto& row : CoeffByte)
        std::fill(std::begin(row), std::end(row), 128);
    for (int k = 0; k < kCalibChannels; ++k) {
        CBc[k]->Visible = family == 4 || k < ChanCount;
        CBc[k]->Enabled = false;
        CBc[k]->Checked = false;
    }
    // The ruler carries odd numbers, so an even count ends one lower: for family 3, 12 channels
    // stop at 11 and 13 at 13.
    if (family == 4)
        STnc->Caption = kRuler;
    else if (family == 3 && ChanCount > 0)
        STnc->Caption = rulerUpTo(ChanCount % 2 ? ChanCount : ChanCount - 1);
    else if (family == 2)
        STnc->Caption = kRulerFamily2;
    else if ((family == 8 || family == 9) && (ChanCount == 16 || ChanCount == 24))
        STnc->Caption = rulerUpTo(ChanCount - 1);
    STnc->Visible = true;
    StatusBar->SimpleText.clear();
    CurChan = 0;
    for (TImage* im : Image)
        im->Visible = false;
    ShKurs->Left = CBc[0]->Left;
}

void TTestForm::ResetClick(TObject*) { ResetSC(SwNum, SwFamily); }

void TTestForm::BMinusClick(TObject*) {
    CurChan = std::max(CurChan - 1, 0);
    ShKurs->Left = CBc[std::clamp(CurChan, 0, kCalibChannels - 1)]->Left;
}

void TTestForm::BPlusClick(TObject*) {
    CurChan = std::max(std::min(CurChan + 1, ChanCount - 1), 0);
    ShKurs->Left = CBc[std::clamp(CurChan, 0, kCalibChannels - 1)]->Left;
}

void TTestForm::SingStartClick(TObject*) {
    CalibDirty = 1;
    // With no channels this reads 0 > -1 and leaves before Start looks up an input.
    if (CurChan > ChanCount - 1) {
        Application->MessageBox("Настройка  каналов закончена", "Сообщение",
                                zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONINFORMATION);
        return;
    }
    // Start takes from one to about three seconds, and a click meanwhile must not move CurChan or
    // begin a second run.
    for (TButton* b : {Reset, SingStart, BMinus, BPlus})
        b->Enabled = false;
    const int r = Start(SwFamily);
    for (int k = 0; k < ChipCount; ++k) {
        const bool shown = r == 0 && ChipNoVideo[k] == 0 && (k == 0 || chipBoard(k) != 0);
        if (shown)
            ImOutBlack(k, FramePick[k], DescStore[k][FramePick[k]], k, true);
        else if (r != 0)
            Image[k]->Visible = false;
    }
    // Moves on whatever the result, so repeating a failed channel takes BMinus first; on the last
    // channel the cursor stays.
    CurChan = std::min(CurChan + 1, ChanCount - 1);
    ShKurs->Left = CBc[CurChan]->Left;
    for (TButton* b : {Reset, SingStart, BMinus, BPlus})
        b->Enabled = true;
}

// Captures the current channel on all chips and looks for pictures of the same moment. Returns 0
// when a set was found and CalculateCoeff has run, 1 when a chip delivered no usable picture, 2
// when a chip kept fewer than four or no set matched in time. On 0, FramePick names the chosen
// slot of each chip.
int TTestForm::Start(int) {
    const int first = chipBoard(0);
    Caption = "  Настройка каналов: канал " + std::to_string(CurChan + 1);
    StatusBar->SimpleText.clear();
    // Colour stays 0 from the braces, which asks for grey frames of one luma byte per pixel;
    // lumaBytes below counts on that.
    TDigReq item{};
    item.Tag = uint32_t(CurChan);
    item.Input = InputOfChan[CurChan];
    item.Width = PicWidth;
    item.LastLine = kPicHeight;
    item.Contrast = uint16_t(PicSettings.Contrast);
    item.SatU = uint16_t(PicSettings.SatU);
    item.SatV = uint16_t(PicSettings.SatV);
    item.Hue = PicSettings.Hue;
    // Chip 0 is the first board; a chip without a board takes no part.
    int boards[kChips] = {first, 0, 0, 0};
    for (int k = 1; k < ChipCount; ++k)
        boards[k] = chipBoard(k);
    for (int k = 0; k < ChipCount; ++k)
        if (boards[k])
            DDLLDigReq(boards[k] - 1, 1, &item, 0);

    // Settling: the pictures of the switch-over are taken and dropped.
    int64_t t0 = zel::os::queryPerformanceCounter();
    while (seconds(zel::os::queryPerformanceCounter() - t0) < 1.0) {
        for (int k = 0; k < ChipCount; ++k)
            if (boards[k])
                DDLLGetVideoOut(boards[k] - 1, VideoDesc.get(), FrameBuf);
        ClockPause(1);
    }

    for (int k = 0; k < ChipCount; ++k) {
        ChipFrames[k] = 0;
        std::fill(std::begin(FrameTimes[k]), std::end(FrameTimes[k]), 0.0);
        // Assumes no video for each chip with a board until a picture is kept; chips without a
        // board never hold up the result.
        ChipNoVideo[k] = boards[k] ? 1 : 0;
    }
    const double msPerTick = 1.0 / (double(zel::os::queryPerformanceFrequency()) * 0.001);
    const size_t lumaBytes = size_t(PicWidth) * kPicHeight;
    const auto allKept = [&] {
        for (int k = 0; k < ChipCount; ++k)
            if (boards[k] && ChipFrames[k] < kKept)
                return false;
        return true;
    };
    t0 = zel::os::queryPerformanceCounter();
    while (!allKept() && seconds(zel::os::queryPerformanceCounter() - t0) < 2.0) {
        for (int k = 0; k < ChipCount; ++k) {
            if (!boards[k] || ChipFrames[k] >= kKept)
                continue;
            if (DDLLGetVideoOut(boards[k] - 1, VideoDesc.get(), FrameBuf) == 0 ||
                VideoDesc->Tag != uint32_t(CurChan) || VideoDesc->NoVideo != 0)
                continue;
            const int n = ChipFrames[k]++;
            // Copied at once, because the next chip's fetch reuses FrameBuf.
            std::memcpy(LumaStore[k][n].data(), FrameBuf, lumaBytes);
            DescStore[k][n] = *VideoDesc;
            FrameTimes[k][n] = double(VideoDesc->Time) * msPerTick;
            ChipNoVideo[k] = 0;
        }
        ClockPause(1);
    }

    bool missing = false;
    std::string outputs = " Выходы: ";
    for (int k = 0; k < ChipCount; ++k)
        if (ChipNoVideo[k]) {
            missing = true;
            outputs += " " + std::to_string(k + 1) + ",";
        }
    if (missing) {
        StatusBar->SimpleText = outputs + " - Нет видеосигнала";
        return 1;
    }
    const std::string repeat = " Повторите настройку камеры " + std::to_string(CurChan + 1);
    if (!allKept()) {
        StatusBar->SimpleText = repeat;
        return 2;
    }
    // Tries each picture of chip 0 as the reference and takes, per chip, the first picture less
    // than 20 ms away; 10 marks none found. With chip 0 at 100 and 140 ms and chip 1 at 125 and
    // 165, the first reference fails at 25 ms, and the second matches slot 0 at 15 ms.
    for (int e = 0; e < kKept; ++e) {
        FramePick[0] = e;
        bool matched = true;
        for (int k = 1; k < kChips; ++k) {
            FramePick[k] = 10;
            if (k >= ChipCount || !boards[k]) {
                FramePick[k] = 0;
                continue;
            }
            for (int r = 0; r < kKept && FramePick[k] == 10; ++r)
                if (std::fabs(float(FrameTimes[0][e] - FrameTimes[k][r])) < 20.0f)
                    FramePick[k] = r;
            matched = matched && FramePick[k] < kKept;
        }
        if (matched) {
            CBc[CurChan]->Checked = true;
            CalculateCoeff();
            return 0;
        }
    }
    StatusBar->SimpleText = repeat;
    return 2;
}

// Adds up the brightness of each chip's chosen picture and stores its ratio to chip 0 as a gain
// byte. Relies on FramePick and LumaStore as Start left them.
void TTestForm::CalculateCoeff() {
    bool takes[kChips] = {};
    const uint8_t* p[kChips] = {};
    uint32_t sum[kChips] = {};
    for (int c = 0; c < kChips; ++c) {
        takes[c] = c < ChipCount && (c == 0 || chipBoard(c) != 0);
        p[c] = LumaStore[c][std::clamp(FramePick[c], 0, kKept - 1)].data();
    }
    const size_t positions = size_t(PicWidth) * kPicHeight;
    for (size_t n = 0; n < positions; ++n) {
        uint32_t v[kChips] = {};
        bool clipped = false;
        for (int c = 0; c < kChips && !clipped; ++c)
            if (takes[c]) {
                // A position where one chip reads 255 is left out for all of them, since its true
                // brightness is unknown and would skew the ratio; hence values are gathered in v
                // before any sum changes.
                clipped = p[c][n] == 255;
                // Ten is taken off as a floor: 8 counts as 0, 60 as 50. Even 98304 positions of
                // 244 add up to 23986176, well inside 32 bits.
                v[c] = p[c][n] < 10 ? 0 : p[c][n] - 10;
            }
        if (clipped)
            continue;
        for (int c = 0; c < kChips; ++c)
            sum[c] += v[c];
    }
    std::string texts[kChips];
    // A black reference would divide by zero; the channel then keeps its old coefficients and the
    // texts stay empty.
    if (sum[0] != 0) {
        for (int c = 0; c < ChipCount; ++c) {
            if (!takes[c]) {
                texts[c] = "1.00";
                continue;
            }
            float ratio = float(double(sum[c]) / double(sum[0]));
            // The clamp limits the byte to 28 to 228, so the mask below never cuts anything: 0.5
            // gives -100 + 128 = 28, 1.25 gives 50 + 128 = 178.
            ratio = std::clamp(ratio, 0.5f, 1.5f);
            const float t = (ratio - 1.0f) * 200.0f;
            CoeffByte[c][CurChan] = uint8_t((int(std::trunc(t)) + 128) & 0xFF);
            texts[c] = ratioText(ratio);
        }
    }
    for (int c = 0; c < kChips; ++c)
        ChipRatioText[c] = texts[c];
    StatusBar->SimpleText = texts[0] + "     " + texts[1] + "     " + texts[2] + "     " + texts[3];
}

void TTestForm::ImOutBlack(int chip, int slot, const TVideoOut& d, int image, bool show) {
    TImage* im = Image[image];
    if (show) {
        zel::ui::Bitmap& pic = im->Picture;
        const int w = std::clamp(d.Width, 0, pic.width());
        const int rows = std::clamp(d.LastLine, 0, pic.height());
        const uint8_t* src = LumaStore[chip][slot].data();
        const size_t room = LumaStore[chip][slot].size();
        for (int r = 0; r < rows && size_t(r + 1) * size_t(w) <= room; ++r)
            for (int x = 0; x < w; ++x) {
                const uint32_t g = src[size_t(r) * size_t(w) + x];
                pic.row(r)[x] = g | g << 8 | g << 16;
            }
    }
    im->Visible = show;
}

void TTestForm::SaveCoeff() {
    uint8_t table[4 * kCalibChannels];
    // Grouped by channel, four chip bytes each: chip 2 of channel 5 is byte 22.
    for (int ch = 0; ch < kCalibChannels; ++ch)
        for (int c = 0; c < kChips; ++c)
            table[4 * ch + c] = CoeffByte[c][ch];
    // Family 4 uses one fixed value name; other families get one per switcher, such as Coeffs2.
    const std::string name = SwFamily == 4 ? "Coeffs" : "Coeffs" + std::to_string(SwNum);
    std::string failure;
    try {
        if (auto key = zel::reg::Key::open(kZelKeyPath))
            key->writeBinary(name, table);
        else
            failure = std::string(kZelKeyPath) + ": not found";
    } catch (const zel::reg::Error& e) {
        failure = e.what();
    }
    if (!failure.empty())
        Application->MessageBox("Ошибка записи коэффициентов в реестр\n" + failure, "Ошибка",
                                zel::os::MB_ICONERROR | zel::os::MB_OK);
}

void TTestForm::CalibFormClose() {
    // Set by SingStartClick alone, so a window closed without a run asks nothing. The boards are
    // shut down after the answer, whichever it is.
    if (CalibDirty == 1) {
        Enabled = false;
        if (Application->MessageBox("Применить новые коэффициенты? ", "Сообщение",
                                    zel::os::MB_SYSTEMMODAL | zel::os::MB_YESNO | zel::os::MB_ICONQUESTION) ==
            mrYes)
            SaveCoeff();
        Enabled = true;
    }
    for (int i = 0; i < kMaxBoards; ++i)
        if (DigInitDone[i] == 1)
            DDLLDigInit(i, 0, 0, 0, 0, 0);
}

} // namespace zeltest
