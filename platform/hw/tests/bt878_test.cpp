/*
 * Exercises the simulated Bt878 chip, its cameras and its I2C devices the way a driver would:
 * through registers, a DMA program placed in test memory, and an interrupt line. A JSON
 * description builds the machine; the chip then runs on simulated time, which moves when a test
 * calls advanceTo. Bus memory, interrupt handler, format and program have to be in place before
 * the DMA starts. Captured lines are read straight from the test memory and compared with
 * positions and levels worked out from the same scaling arithmetic that setFormat programs. Bytes
 * still holding the fill value 0xEE show where the chip wrote nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <complex>
#include <nlohmann/json.hpp>

#include "platform/hw/bt878_chip.h"
#include "platform/hw/bt878_registers.h"
#include "platform/hw/camera.h"
#include "platform/hw/i2c_devices.h"
#include "platform/hw/machine.h"
#include "platform/hw/tests/chip_fixture.h"
#include "platform/hw/test_pattern.h"

using namespace zel::hw;
using namespace zel::hw::bt878;
using namespace zel::hw::testing;

namespace {

// The program is 522 words (2088 bytes) for 257 lines, so it ends before the line buffer 0x1000
// further on. A longer program needs that gap checked again.
constexpr uint32_t kProgram = TestMemory::kBase;
constexpr uint32_t kLines = TestMemory::kBase + 0x1000;
// Larger than the widest line captured here (768 pixels x 2 bytes = 1536). 257 lines of 2048 bytes
// end at offset 0x81800, inside the 0x100000 bytes Capture allocates.
constexpr uint32_t kStride = 2048;

std::unique_ptr<Machine> machineOf(const char* text)
{
    return Machine::fromJson(nlohmann::json::parse(text), "test");
}

// One single-chip board: camera 5 on input 0, camera 9 (phase 100 lines) on input 1, input 2 empty,
// input 3 from output 0 of a crosspoint on the chip's bus.
const char* kBoard = R"({
  "cameras": [
    {"id": "a", "number": 5},
    {"id": "b", "number": 9, "phaseLines": 100},
    {"id": "x13", "number": 113, "phaseLines": 40, "noiseMv": 2}
  ],
  "pci": [ {"type": "bt878", "bus": 1, "slot": 3,
            "inputs": ["a", "b", null, {"from": "xp", "output": 0}],
            "i2c": [ {"type": "crosspoint", "id": "xp", "chips": 2,
                      "inputs": [null, null, null, null, null, null, null, "x13"]},
                     {"type": "watchdog"} ] } ]
})";

// A machine from kBoard with its one chip ready to capture `input` (0-3, not checked); the DMA is
// not started yet. The chip keeps a pointer to `mem` and the interrupt handler keeps `this`, so an
// instance must stay where it was built. `machine` is declared before `chip` because the reference
// is taken from it during initialisation.
struct Capture {
    explicit Capture(int input, int width = 768, bool colour = true, bool raw = false)
        : machine(machineOf(kBoard)), chip(*machine->bt878Chips().at(0)), mem(0x100000)
    {
        chip.setBusResolver(&mem);
        chip.setInterruptLine([this](bool up) {
            if (!up)
                return;
            uint32_t s = chip.read32(INT_STAT);
            if (s & INT_RISCI && (s >> INT_RISCS_SHIFT) & 2)
                completedAt = chip.currentTime();
            // Writing the value back acknowledges the bits just read. Without it the line would
            // stay up, and this handler acts only on a rise.
            chip.write32(INT_STAT, s);
        });
        // Indexed by input. The four values differ only in bits 5 and 6, which hold 2, 3, 1 and 0
        // for inputs 0 to 3.
        static const uint32_t iform[4] = {0x5B, 0x7B, 0x3B, 0x1B};
        chip.write8(IFORM, iform[input]);
        setFormat(chip, width, colour, raw);
        bytesPerLine = colour ? 2 * width : width;
        writeProgram(mem, kProgram, kLines, kStride, 256, bytesPerLine);
        chip.write32(INT_MASK, 0x0FF902);
    }
    // Starts the DMA at the first vertical sync after `t` and runs one field.
    void captureField(Nanoseconds t)
    {
        // Steps from event to event instead of by a fixed time, so the clock stops exactly on the
        // vertical sync and fieldStart is exact. The loop relies on vertical syncs coming on an
        // empty input too; otherwise it would not end.
        chip.advanceTo(t);
        uint64_t v = chip.vsyncCount();
        while (chip.vsyncCount() == v)
            chip.advanceTo(chip.nextEventAt());
        fieldStart = chip.currentTime();
        startDma(chip, kProgram);
        // Stops one nanosecond short of the next vertical sync, so the following field has not
        // begun when the test looks at memory.
        chip.advanceTo(fieldStart + kFieldPeriodNs - 1);
    }
    const uint8_t* line(int j) { return mem.at(kLines + j * kStride); }

    std::unique_ptr<Machine> machine;
    Bt878Chip& chip;
    TestMemory mem;
    uint32_t bytesPerLine = 0;
    Nanoseconds fieldStart = 0;
    // Time of the latest end-of-field interrupt, -1 while none has come. Tests that install their
    // own interrupt handler replace the one that sets it.
    Nanoseconds completedAt = -1;
};

} // namespace

TEST(Bt878Capture, HandWrittenProgramCapturesTheChosenCameraIntoTheBuffer)
{
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "YCbCr" : "grey");
        Capture c(1, colour ? 768 : 640, colour);
        c.captureField(1'000'000'000);
        ASSERT_GE(c.completedAt, 0) << "the end-of-field interrupt with status bits 1 and 2 came";
        Camera* cam = c.machine->camera("b");
        // The field index carries both numbers of the code: its low bit is the parity and half of
        // it the frame. Index 101, for example, gives parity 1 and frame 50.
        int64_t k = cam->fieldIndexAt(c.fieldStart);
        // The code band names camera, field and frame.
        for (int j = kCodeFirstLine; j < kCodeFirstLine + kCodeLines; ++j) {
            auto code = readCode(c.line(j), colour ? 768 : 640, colour ? 2 : 1, 0);
            ASSERT_TRUE(code) << "line " << j;
            EXPECT_EQ(code->camera, 9);
            EXPECT_EQ(code->parity, static_cast<int>(k & 1));
            EXPECT_EQ(code->frame, static_cast<uint32_t>(k / 2) & 0x7FFFF);
        }
        // Colour bars: 75 % white, yellow, cyan ... at the places the sampling gives.
        int width = colour ? 768 : 640;
        // Clock samples per captured pixel, with the same integer divisions as setFormat; rounding
        // differently would shift the expected places. For 768: 0x39000 / 768 = 304, (304 - 256) *
        // 16 = 768, step 1.1875. For 640 the quotient is cut to 364 and the step is 1.421875.
        double step = 1.0 + (((0x39000 / width) - 256) * 16) / 4096.0;
        // Division binds tighter than the mask, which clears the lowest bit: width 768 gives 161,
        // then 160; width 640 gives 134.
        int hdelay = ((width * 3 * 16384) / 912) / 256 & 0x3FE;
        struct Bar { double y, cb, cr; };
        const Bar bars[3] = {{180.2, 128, 128}, {161.4, 44, 142}, {131.3, 156, 44}};
        for (int b = 0; b < 3; ++b) {
            double px = (b + 0.5) * 96;
            // Turns the middle of a 96-pixel bar into a captured column. The 768 picture pixels
            // last 52 us and start 10.5 us into the line, sampled at 17.734475 MHz. For bar 0: 48
            // pixels are 3.25 us, 13.75 us is sample 243.8, divided by 1.1875 is 205.3, less 160
            // gives column 45.
            int x = static_cast<int>(std::lround((px * 52.0 / 768 * 17.7344750 + 10.5 * 17.7344750) / step - hdelay));
            // Two pixels share one Cb and one Cr, stored as Y0 Cb Y1 Cr. From an even column, Cb
            // is at 2x + 1 and Cr at 2x + 3; from an odd one the two would be swapped.
            x &= ~1;
            const uint8_t* l = c.line(100);
            if (colour) {
                EXPECT_NEAR(l[2 * x], bars[b].y, 3) << "bar " << b;
                EXPECT_NEAR(l[2 * x + 1], bars[b].cb, 4) << "bar " << b;
                EXPECT_NEAR(l[2 * x + 3], bars[b].cr, 4) << "bar " << b;
            } else {
                EXPECT_NEAR(l[x], bars[b].y, 3) << "bar " << b;
            }
        }
        // Nothing was written past the last line.
        EXPECT_EQ(c.line(257)[0], 0xEE);
    }
}

// Starting a capture has both fields of the selected camera rendered on threads of their own,
// before the chip's clock reaches the field; a camera switched to next is rendered as well.
TEST(Bt878Capture, PictureIsRenderedBeforeTheFieldComes)
{
    Capture c(0, 768, true);
    Camera* first = c.machine->camera("a");
    Camera* next = c.machine->camera("b");
    c.chip.advanceTo(1'000'000'000);
    // Letting the clock run without a capture renders nothing, so the counts below come from the
    // capture start and the input switch.
    ASSERT_EQ(first->decodedCount(), 0u);
    startDma(c.chip, kProgram);
    c.chip.write8(IFORM, 0x7B); // input 1
    // The chip's time stands still: only the render threads can make them.
    for (int k = 0; k < 2000 && (first->decodedCount() < 2 || next->decodedCount() < 2); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Exactly two, one for each field parity. The wait above gives up after about ten seconds, and
    // a missing render then fails here instead of hanging.
    EXPECT_EQ(first->decodedCount(), 2u);
    EXPECT_EQ(next->decodedCount(), 2u);
}

TEST(Bt878Capture, ProgramInterruptsComeAtTheirLines)
{
    Capture c(0);
    std::vector<Nanoseconds> risci;
    // Takes the place of the handler Capture installed and records both program interrupts,
    // whatever their status bits.
    c.chip.setInterruptLine([&](bool up) {
        if (!up)
            return;
        uint32_t s = c.chip.read32(INT_STAT);
        if (s & INT_RISCI)
            risci.push_back(c.chip.currentTime());
        c.chip.write32(INT_STAT, s);
    });
    c.captureField(2'000'000'000);
    ASSERT_EQ(risci.size(), 2u);
    // Line 3 ends 22 + 4 lines after the vertical sync; the end of field after 22 + 257 lines.
    EXPECT_EQ(risci[0] - c.fieldStart, (22 + 4) * kLineNs);
    EXPECT_EQ(risci[1] - c.fieldStart, (22 + 257) * kLineNs);
}

TEST(Bt878Capture, FiftyVerticalSyncsASecondWithAndWithoutVideo)
{
    for (int input : {1, 2}) { // camera b, and the empty input
        Capture c(input);
        int rises = 0;
        c.chip.setInterruptLine([&](bool up) {
            if (up) {
                ++rises;
                c.chip.write32(INT_STAT, c.chip.read32(INT_STAT));
            }
        });
        // With just this source enabled, a rise of the line can only mean a vertical sync.
        c.chip.write32(INT_MASK, INT_VSYNC);
        c.chip.advanceTo(5'000'000'000);
        // Syncs during the first five seconds are discarded. The count then covers one second
        // exactly, which at 20 ms a field is 50.
        rises = 0;
        for (Nanoseconds t = 5'001'000'000; t <= 6'000'000'000; t += 1'000'000)
            c.chip.advanceTo(t);
        EXPECT_EQ(rises, 50) << "input " << input;
        EXPECT_EQ(static_cast<bool>(c.chip.read8(DSTATUS) & DSTATUS_PRES), input == 1);
    }
}

TEST(Bt878Capture, EmptyInputDeliversNoField)
{
    // Vertical syncs still come on the empty input, so captureField returns. The program gets no
    // field to work on: no end-of-field interrupt and an untouched buffer.
    Capture c(2);
    c.captureField(1'000'000'000);
    EXPECT_EQ(c.completedAt, -1);
    EXPECT_EQ(c.line(0)[0], 0xEE);
}

TEST(Bt878Capture, BadBusAddressEndsInAbortAndTouchesNothing)
{
    struct Case {
        const char* what;
        uint32_t program;
        uint32_t lines;
    };
    // 0x2000 lies below the test memory, so the first instruction cannot be fetched. In the second
    // case the program is readable, but its line addresses lie far beyond the end of the memory.
    for (Case k : {Case{"program", 0x2000, kLines}, Case{"data", kProgram, 0x7FFF0000}}) {
        SCOPED_TRACE(k.what);
        Capture c(0);
        writeProgram(c.mem, kProgram, k.lines, kStride, 256, c.bytesPerLine);
        // Taken after the program is written, so the comparison covers the whole memory, program
        // included.
        std::vector<uint8_t> before = c.mem.bytes;
        uint32_t seen = 0;
        c.chip.setInterruptLine([&](bool up) {
            if (up) {
                seen |= c.chip.read32(INT_STAT);
                c.chip.write32(INT_STAT, c.chip.read32(INT_STAT));
            }
        });
        c.chip.advanceTo(1'000'000'000);
        c.chip.advanceTo(c.chip.nextEventAt());
        startDma(c.chip, k.program);
        // 100 ms is five field periods, enough for the engine to reach the bad address wherever in
        // a field it started.
        c.chip.advanceTo(1'100'000'000);
        EXPECT_TRUE(seen & INT_PABORT);
        EXPECT_EQ(c.mem.bytes, before);
        EXPECT_FALSE(c.chip.read32(INT_STAT) & INT_RISC_EN) << "the engine stopped";
    }
}

// The engine asks the host once for the buffer its program and lines lie in, and captures the
// same picture as when it asks for every piece; a buffer that goes away mid-field is not written.
TEST(Bt878Capture, BufferIsTranslatedOnceAndAgainWhenOneGoesAway)
{
    Capture kept(1, 768, false), asked(1, 768, false);
    // Makes window() refuse, so this chip must use resolve() for each piece. `resolves` counts
    // calls of both kinds, which makes the two runs comparable.
    asked.mem.windows = false;
    kept.captureField(1'000'000'000);
    asked.captureField(1'000'000'000);
    ASSERT_GE(kept.completedAt, 0);
    EXPECT_EQ(kept.mem.bytes, asked.mem.bytes);
    EXPECT_LE(kept.mem.resolves, 2);
    // 257 lines need at least one lookup each when no window is given.
    EXPECT_GT(asked.mem.resolves, 256);

    uint32_t seen = 0;
    kept.chip.setInterruptLine([&](bool up) {
        if (up) {
            seen |= kept.chip.read32(INT_STAT);
            kept.chip.write32(INT_STAT, kept.chip.read32(INT_STAT));
        }
    });
    // Two periods on is a field of the same parity as the first capture.
    const Nanoseconds next = kept.fieldStart + 2 * kFieldPeriodNs;
    kept.chip.advanceTo(next);
    // Clears the two enable bits that startDma sets again, so the engine starts from the top of
    // the program instead of staying at its end.
    kept.chip.write16(GPIO_DMA_CTL, kept.chip.read16(GPIO_DMA_CTL) & ~3u); // the program again
    startDma(kept.chip, kProgram);
    kept.chip.advanceTo(next + kFieldPeriodNs / 2); // lines of this field are written
    // Both changes belong together: the raised generation tells the chip that a translation it
    // kept is out of date, and `present` makes the new lookup fail. The bytes themselves are not
    // freed, so a write through the old translation would show up in the comparison below.
    kept.mem.present = false;
    ++kept.mem.generationNow;
    // Half of the field is already written by now, so the snapshot has to be taken here and not
    // before the capture.
    std::vector<uint8_t> before = kept.mem.bytes;
    kept.chip.advanceTo(next + kFieldPeriodNs);
    EXPECT_TRUE(seen & INT_PABORT);
    EXPECT_EQ(kept.mem.bytes, before);
}

TEST(Bt878Capture, RawLineShowsSyncBurstAndTheCameraLevels)
{
    const char* text = R"({
      "cameras": [ {"id": "m", "syncMv": 280, "blackMv": 40, "whiteMv": 660, "burstMv": 260, "noiseMv": 4,
                     "bandwidthMHz": 20} ],
      "pci": [ {"type": "bt878", "bus": 1, "slot": 1, "inputs": ["m"]} ] })";
    auto machine = machineOf(text);
    Bt878Chip& chip = *machine->bt878Chips()[0];
    TestMemory mem(0x100000);
    chip.setBusResolver(&mem);
    chip.write8(IFORM, 0x5B);
    setFormat(chip, 896, false, true);
    writeProgram(mem, kProgram, kLines, kStride, 256, 896);
    chip.advanceTo(1'000'000'000);
    startDma(chip, kProgram);
    // The DMA was started without waiting for a vertical sync; two periods hold at least one
    // complete field wherever that start fell.
    chip.advanceTo(1'000'000'000 + 2 * kFieldPeriodNs);

    // What setFormat programs for 896 pixels: 0x39000 / 896 is cut to 260, and (260 - 256) * 16 =
    // 64. The delay works out as 188.
    const double step = 1.0 + 64 / 4096.0;
    const int hdelay = 188;
    // Column of a time in us after the start of the sync pulse. In a raw line the delay is added,
    // not subtracted as for a decoded picture: sync begins at column 188 and 1.0 us is column 205.
    // The latest time used below, about 39.6 us, is column 879, still inside the 896.
    auto xAt = [&](double us) { return static_cast<int>(hdelay + us * 17.734475 / step); };
    auto mean = [&](int from, int to, int firstLine, int lines) {
        double s = 0;
        for (int j = firstLine; j < firstLine + lines; ++j)
            for (int x = from; x < to; ++x)
                s += mem.at(kLines + j * kStride)[x];
        return s / ((to - from) * lines);
    };
    const double tol = 1.0; // 4 mV noise is 1.3 codes; averaged over many samples
    EXPECT_NEAR(mean(xAt(1.0), xAt(4.0), 210, 40), Camera::adcCode(-280), tol) << "sync tip";
    EXPECT_NEAR(mean(xAt(8.5), xAt(10.0), 210, 40), Camera::adcCode(0), tol) << "blanking";
    EXPECT_NEAR(mean(xAt(10.5 + 10 * 52.0 / 768), xAt(10.5 + 40 * 52.0 / 768), 210, 40), Camera::adcCode(40), tol)
        << "black (staircase step 0)";
    // White minus black is 660 - 40 = 620 mV, so 60 % of the way up is 412 mV.
    EXPECT_NEAR(mean(xAt(10.5 + 400 * 52.0 / 768), xAt(10.5 + 430 * 52.0 / 768), 210, 40),
                Camera::adcCode(40 + 0.6 * 620), tol)
        << "staircase step 3 at 60 % between black and white";

    // Burst: a 4.43 MHz tone of the camera's amplitude in the burst gate, none elsewhere.
    auto tone = [&](int from, int to, double hz) {
        // Amplitude in ADC codes of one frequency between two columns, by correlating with a
        // complex tone. Magnitudes are averaged over the 40 lines, not the complex sums, so a
        // burst phase that differs from line to line does not cancel out.
        double amp = 0;
        for (int j = 210; j < 250; ++j) {
            std::complex<double> acc;
            const uint8_t* l = mem.at(kLines + j * kStride);
            // The mean is removed first: the window need not hold a whole number of cycles, and a
            // constant level would then leak into the result.
            double dc = 0;
            for (int x = from; x < to; ++x)
                dc += l[x];
            dc /= (to - from);
            for (int x = from; x < to; ++x)
                acc += (l[x] - dc) * std::polar(1.0, -2 * M_PI * hz * x * step / 17.734475e6);
            // Twice the magnitude over the sample count is the peak amplitude of a sine, which is
            // why it is compared with half of the peak-to-peak burst.
            amp += 2 * std::abs(acc) / (to - from);
        }
        return amp / 40;
    };
    int b0 = xAt(5.9), b1 = xAt(7.6);
    double burst = tone(b0, b1, 4.43361875e6);
    EXPECT_NEAR(burst, 130 / Camera::kAdcMvPerCode, 3.0) << "burst amplitude (half of 260 mV peak to peak)";
    // Two counter-checks: another frequency inside the burst gate, and the burst frequency on the
    // back porch after it.
    EXPECT_LT(tone(b0, b1, 2.2e6), 3.0);
    EXPECT_LT(tone(xAt(8.5), xAt(10.0), 4.43361875e6), 2.0);

    // Noise: the spread of blanking samples is the camera's noise (4 mV = 1.3 codes rms).
    double s = 0, s2 = 0;
    int n = 0;
    for (int j = 210; j < 250; ++j)
        for (int x = xAt(8.6); x < xAt(10.0); ++x) {
            double v = mem.at(kLines + j * kStride)[x];
            s += v;
            s2 += v * v;
            ++n;
        }
    // Root of the mean square less the squared mean, over 24 columns of 40 lines (960 samples).
    // The limits bracket the expected 1.3 codes.
    double rms = std::sqrt(s2 / n - (s / n) * (s / n));
    EXPECT_GT(rms, 0.8);
    EXPECT_LT(rms, 1.8);
}

// With the decoder out of the path a 4:2:2 capture carries the same raw samples as its Y bytes, the
// chroma bytes neutral: the meter's lines pictures of 768 pixels.
TEST(Bt878Capture, RawColourLineCarriesTheSamplesAsLuma)
{
    Capture c(0, 768, true, true);
    c.captureField(1'000'000'000);
    const double step = 1.0 + 768 / 4096.0;
    const int hdelay = 160;
    const uint8_t* line = c.line(200);
    // Luma sits in the even bytes, hence the factor 2 on the column. Times before sync are
    // readable because sync starts at column 160: -1.0 us is column 145, byte 290.
    auto luma = [&](double us) { return line[2 * int(hdelay + us * 17.734475 / step)]; };
    EXPECT_NEAR(luma(-1.0), Camera::adcCode(0), 1) << "front porch";
    EXPECT_NEAR(luma(2.5), Camera::adcCode(-300), 1) << "sync tip";
    EXPECT_NEAR(luma(9.0), Camera::adcCode(0), 1) << "back porch";
    for (int x = 1; x < 768 * 2; x += 2)
        ASSERT_EQ(line[x], 0x80) << x;
}

TEST(Bt878Chip, GpioEchoTellsFourChipBoardsFromSingleChipBoards)
{
    auto machine = machineOf(R"({
      "pci": [ {"type": "bt878", "bus": 0, "slot": 9},
               {"type": "bt878-quad", "bus": 3, "slot": 0, "chips": [{}, {}, {}, {}]} ] })");
    ASSERT_EQ(machine->bt878Chips().size(), 5u);
    std::vector<int> models;
    for (Bt878Chip* chip : machine->bt878Chips()) {
        // Makes bit 6 the chip's output; bit 5 stays an input. On the four-chip board bit 5
        // follows bit 6.
        chip->write16(GPIO_OUT_EN, 0x0040);
        chip->write8(GPIO_DATA, 0x40);
        uint32_t a = chip->read8(GPIO_DATA) & 0x60;
        chip->write8(GPIO_DATA, 0x00);
        uint32_t b = chip->read8(GPIO_DATA) & 0x60;
        // Both levels are needed: a bit 5 that merely reads 1 would pass the first test but leave
        // 0x20 in the second.
        models.push_back(a == 0x60 && b == 0 ? 4 : 1);
    }
    EXPECT_EQ(models, (std::vector<int>{1, 4, 4, 4, 4}));
}

TEST(Bt878Chip, RegisterAccessWidthsAndBounds)
{
    auto machine = machineOf(R"({"pci": [ {"type": "bt878", "bus": 0, "slot": 1} ]})");
    Bt878Chip& chip = *machine->bt878Chips()[0];
    // Byte writes at rising offsets fill the register from its low end: 02, F9, 0F give 0x0FF902,
    // and the upper half reads 0x000F.
    chip.write8(INT_MASK, 0x02);
    chip.write8(INT_MASK + 1, 0xF9);
    chip.write8(INT_MASK + 2, 0x0F);
    EXPECT_EQ(chip.read32(INT_MASK), 0x0FF902u);
    EXPECT_EQ(chip.read16(INT_MASK + 2), 0x000Fu);
    EXPECT_EQ(chip.read32(0x1000), 0xFFFFFFFFu);
    EXPECT_EQ(chip.read32(0x102), 0xFFFFFFFFu) << "misaligned";
    chip.write32(0x0FFE, 1); // ignored, no crash
    chip.write32(SRESET, 0xF0);
    EXPECT_EQ(chip.read32(INT_MASK), 0u);
    EXPECT_EQ(chip.hardwareId(), "VEN_109E&DEV_036E&SUBSYS_00000000&REV_11");
}

TEST(Bt878I2c, CrosspointRoutingChangesTheCameraOfAnInput)
{
    Capture c(3);
    auto* xp = c.machine->crosspoint("xp");
    ASSERT_NE(xp, nullptr);
    // Input 3 is wired to crosspoint output 0, which has nothing connected yet.
    EXPECT_EQ(c.chip.selectedCamera(), nullptr);
    uint32_t seen = 0;
    c.chip.setInterruptLine([&](bool up) {
        if (up) {
            seen |= c.chip.read32(INT_STAT);
            c.chip.write32(INT_STAT, c.chip.read32(INT_STAT));
        }
    });
    c.chip.write32(INT_MASK, INT_I2CDONE);
    c.chip.advanceTo(1'000'000'000);
    // Camera 7 of the crosspoint (chip 0x96, input 1) onto output 0.
    c.chip.write32(I2C, 0x960039C7);
    c.chip.advanceTo(1'001'000'000);
    EXPECT_TRUE(seen & INT_I2CDONE);
    // The handler has already written the whole status back, yet the acknowledge bit still reads
    // 1: it shows the result of the last transfer and is not cleared like an interrupt bit.
    EXPECT_TRUE(c.chip.read32(INT_STAT) & INT_RACK);
    EXPECT_EQ(xp->connectedInput(0), 7);
    ASSERT_NE(c.chip.selectedCamera(), nullptr);
    EXPECT_EQ(c.chip.selectedCamera()->id(), "x13");
    // The chip at 0x94 is not fitted: no acknowledge, routing unchanged.
    seen = 0;
    c.chip.write32(I2C, 0x940039C7);
    c.chip.advanceTo(1'002'000'000);
    EXPECT_TRUE(seen & INT_I2CDONE);
    EXPECT_FALSE(c.chip.read32(INT_STAT) & INT_RACK);
    EXPECT_EQ(xp->connectedInput(0), 7);
    // Captures now show the crosspoint's camera.
    c.captureField(2'000'000'000);
    auto code = readCode(c.line(3), 768, 2, 0);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->camera, 113);
}

TEST(Bt878I2c, WatchdogKeepAliveAndClockLineAnswer)
{
    auto machine = machineOf(kBoard);
    Bt878Chip& chip = *machine->bt878Chips()[0];
    I2cWatchdog* wd = nullptr;
    // The bus also holds the crosspoint's chips, so the watchdog is found by type.
    for (auto& d : chip.i2cBus().devices())
        if ((wd = dynamic_cast<I2cWatchdog*>(d.get())))
            break;
    ASSERT_NE(wd, nullptr);
    Nanoseconds t = 1'000'000'000;
    chip.advanceTo(t);
    chip.write32(I2C, I2cWatchdog::kKeepAliveWord);
    chip.advanceTo(t += 1'000'000);
    EXPECT_TRUE(chip.read32(INT_STAT) & INT_RACK);
    EXPECT_TRUE(wd->armed());
    // Together these two put the time-out between 4 and 6 seconds after the keep-alive.
    EXPECT_EQ(wd->firedAt(t + 4'000'000'000), -1);
    EXPECT_GE(wd->firedAt(t + 6'000'000'000), 0);

    // The "off" line pattern: both lines high, both low for 200 ms, then the clock released:
    // the watchdog holds the clock low, so the read-back shows 0 on bit 1.
    auto stepTo = [&](uint32_t v, Nanoseconds dt) {
        // Drives the two bus lines by hand, bit 1 the clock and bit 0 the data, and holds them for
        // `dt`. `t` is moved along so that later steps continue from there.
        chip.write32(I2C, v);
        chip.advanceTo(t += dt);
    };
    stepTo(3, 50'000'000);
    stepTo(0, 200'000'000);
    stepTo(2, 2'000'000);
    chip.write32(I2C, 2);
    EXPECT_EQ(chip.read32(I2C) & 2, 0u);
    // A short low does not do it.
    chip.advanceTo(t += 100'000'000);
    stepTo(3, 10'000'000);
    stepTo(0, 5'000'000);
    stepTo(2, 2'000'000);
    // The clock reads back high, so 5 ms low is too short to trigger the hold that 200 ms does.
    EXPECT_EQ(chip.read32(I2C) & 2, 2u);
}

TEST(I2cDevices, BoardsDecodeTheWordsOfTheirModes)
{
    // Empty sources suffice, because the checks look at the routing state and not at a picture.
    std::vector<std::shared_ptr<VideoSource>> none(24);
    RelayBoard relays(none);
    relays.write({0x00, 0xD1}, 0); // relay 10 to 1
    EXPECT_EQ(relays.relay(10), 1);
    relays.write({0x00, 0x51}, 0); // relay 10 to 0
    EXPECT_EQ(relays.relay(10), 0);
    relays.write({0x00, 0x80 + 5}, 0); // output 1 to camera 5
    EXPECT_EQ(relays.selected(1), 5);
    EXPECT_EQ(relays.selected(0), -1);

    VideoSwitch sw(none);
    // Output number times 32 plus the input: 39 puts input 7 on output 1. The codes from 24 up, as
    // in the next write, disconnect.
    sw.write({1 * 32 + 7}, 0);
    EXPECT_EQ(sw.selected(1), 7);
    sw.write({1 * 32 + 2 + 24}, 0); // refresh disconnect code 2
    EXPECT_EQ(sw.selected(1), -1);

    CrosspointSwitch xp(4, none);
    auto chips = xp.devices();
    // Camera 13 on output 0: chip 0x92 (q = 2), third byte 0x39 (r = 1).
    chips[2]->write({0x00, 0x39}, 0);
    EXPECT_EQ(xp.connectedInput(0), 13);
    chips[2]->write({0x00, 0x1B}, 0);
    EXPECT_EQ(xp.connectedInput(0), -1);
    relays.setAcknowledge(false);
    EXPECT_FALSE(relays.write({0x00, 0x80 + 6}, 0));
    EXPECT_EQ(relays.selected(1), 5) << "a device that does not acknowledge does not act";
    // The refused write is recorded as well: two relay words, the selection of camera 5 and the
    // refused one make four.
    EXPECT_EQ(relays.received().size(), 4u);
}
