// The meter's small parts: curve tools, the spectrum holder against FFTW, the frame store's
// conversions, the analyser on short or empty pictures, and the VIDDATA reader's side of the words.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "common/VidDataHeader.h"
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CMeasureCtrl.h"
#include "sigmeter/CRealFft.h"
#include "sigmeter/CVidDataLink.h"
#include "sigmeter/CVideoAnalyser.h"
#include "sigmeter/CurveTools.h"
#include "sigmeter/MeterShared.h"
#include "sigmeter/tests/lines_picture.h"

namespace {

// Runs the meter's parts on inputs whose answers can be worked out by hand or by FFTW, then plays
// ZelTest's side of the shared memory against a live CVidDataLink. The curve, spectrum and frame
// tests look at return values, output buffers and the sgm globals a call sets. The link tests
// share a fixture: the memory and its mark must be in place before the link is constructed, since
// attachment is checked straight afterwards. From then on the test stores the words describing a
// picture, sets FrameReady last and waits for the link to clear it.
TEST(CurveTools, SmallCurvesGiveTheDocumentedValues) {
    std::vector<int32_t> v = {1, 2, 3, 4, 5, 6}, out(6);
    // The 2 is a half width: index 2 averages 1..5 to 3 and index 3 averages 2..6 to 4. Samples
    // without a full window repeat the nearest full result.
    MovingAverage(v.data(), 6, 2, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{3, 3, 3, 4, 4, 4}));
    std::vector<int32_t> d4 = {0, 1, 3, 6}, o4(4);
    // Each output is the step up from the sample before (1-0, 3-1, 6-3), and the first, which has
    // none before it, repeats its neighbour.
    Derivative(d4.data(), 4, 1, false, o4.data());
    EXPECT_EQ(o4, (std::vector<int32_t>{1, 1, 2, 3}));
    std::vector<int32_t> d5 = {0, 2, 4, 6, 8}, o5(5);
    // The curve climbs 2 a sample, and the wider span must still give 2, not 4: the result is per
    // sample.
    Derivative(d5.data(), 5, 2, false, o5.data());
    EXPECT_EQ(o5, (std::vector<int32_t>{2, 2, 2, 2, 2}));
    std::vector<int32_t> rising = {1, 5, 9, 9};
    // The curve never drops to half its peak after reaching it, so there is no right edge and 0
    // stands for that.
    EXPECT_EQ(PeakWidthAtLevel(rising.data(), 4, 0.5).right, 0);
    int32_t low[64] = {};
    low[3] = 50; // the only maximum lies below bin 5
    EXPECT_FALSE(FirstHill(low, 64).found);
    int32_t hill[64] = {};
    hill[20] = 9, hill[19] = hill[21] = 4;
    const Hill h = FirstHill(hill, 64);
    EXPECT_TRUE(h.found);
    EXPECT_EQ(h.peak, 20);
    // The right end is the first bin back at zero, one past the last non-zero bin, 21.
    EXPECT_EQ(h.right, 22);
    EXPECT_NEAR(ToDecibels(0.5), -6.0206, 1e-4);
    // Zero has no logarithm; the answer is 0, not minus infinity, so it reads the same as a ratio
    // of 1.
    EXPECT_EQ(ToDecibels(0), 0);
}

// Windows longer than the curve leave it as it was, and read nothing outside it.
TEST(CurveTools, CurvesShorterThanTheirWindowAreLeftAlone) {
    // The -1 marks show that a refused call does not even copy the input to a separate output; the
    // two in-place calls below must keep the data itself.
    std::vector<int32_t> v = {4, 8, 15}, out = {-1, -1, -1};
    MovingAverage(v.data(), 3, 2, out.data());
    Derivative(v.data(), 3, 4, false, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{-1, -1, -1}));
    std::vector<double> d = {1, 2, 3};
    MirroredAverage(d.data(), 3, 3);
    RunningMedian(d.data(), 3, 2);
    EXPECT_EQ(d, (std::vector<double>{1, 2, 3}));
}

TEST(RealFft, MagnitudesMatchFftw) {
    for (int order : {7, 8}) {
        const int n = 1 << order;
        CRealFft fft;
        fft.SetSamplePeriod(1e-6);
        // For order 7 the request is 128 + 42 = 170 samples, which is cut to 128 and answered with
        // 64.
        EXPECT_EQ(fft.Configure(n + n / 3), n / 2); // a length between powers of two takes the lower
        std::vector<int32_t> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = (i * 37 % 101) - 50;
        fft.LoadInts(x.data(), n);
        ASSERT_TRUE(fft.Transform());
        std::vector<double> in(x.begin(), x.end());
        std::vector<fftw_complex> out(n / 2 + 1);
        // FFTW_ESTIMATE plans without touching the arrays, so the input may be filled beforehand.
        fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        // Bins 0 and n/2 are both compared, so the spectrum holds n/2 + 1 values, one more than
        // Configure returns. The magnitudes are unscaled sums of up to n * 50, hence the
        // tolerance's scale.
        for (int k = 0; k <= n / 2; ++k)
            EXPECT_NEAR(fft.Spectrum()[k], std::hypot(out[k][0], out[k][1]), 1e-9 * n * 50)
                << order << " " << k;
        // Bin spacing is 1 / (n * period): 7812.5 Hz for 128 samples of 1 us.
        EXPECT_DOUBLE_EQ(fft.Frequencies()[1], 1e6 / n);
    }
}

TEST(RealFft, ARefusedSetUpLeavesZeros) {
    std::vector<double> in(4, 1.0), out(3, 7.0);
    EXPECT_FALSE(RealMagnitudes(in.data(), 40, out.data()));
    EXPECT_EQ(out, (std::vector<double>(3, 7.0))); // an order the meter never uses is not tried
    CRealFft fft;
    EXPECT_FALSE(fft.Transform()); // nothing configured
}

TEST(FrameStore, ConversionsAndDisplayHeight) {
    // The conversions and the grey frame path must work with none of the four collaborators given.
    CFrameStore store(nullptr, nullptr, nullptr, nullptr);
    const uint8_t yuyv[8] = {100, 128, 250, 128, 250, 128, 250, 255};
    uint8_t bgr[12];
    store.YuyvToBgr(yuyv, bgr, 4, 1);
    // Chroma 128 is neutral, so Y 100 comes out as 100 in all three channels, with no stretching
    // from 16..235. The opposite conversion below does squeeze into 16..235, so the two are not
    // inverses.
    EXPECT_EQ(bgr[0], 100);
    EXPECT_EQ(bgr[1], 100);
    EXPECT_EQ(bgr[2], 100);
    EXPECT_EQ(bgr[8], 255); // Y 250 with V 255 clamps
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    uint8_t out[2];
    CFrameStore::BgrToYuyv(black, out, 1, 1);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[1], 128);
    CFrameStore::BgrToYuyv(white, out, 1, 1);
    EXPECT_EQ(out[0], 235);
    // Sized for the tallest of the heights, so the shorter frames read inside it.
    std::vector<uint8_t> picture(720 * 576, 50);
    for (int h : {512, 576, 288}) {
        store.OnGreyFrame(picture.data(), 720, h);
        EXPECT_EQ(sgm::DisplayHeight, h == 512 ? 576 : h);
    }
}

// Pictures the analyser cannot hold a band of lines in, or without any sync, give no pulses.
TEST(VideoAnalyser, ShortOrEmptyPicturesGiveNoPulses) {
    zel::os::ScopedMachineRoot root;
    zel::hw::CameraSettings camera;
    camera.syncMv = 250;
    const auto lines = sgm::test::RenderLines(camera);
    CMeasureCtrl ctrl;
    // These lines do carry a 250 mV sync; it is the size passed in that leaves nothing to measure.
    ctrl.MeasureFrame(lines.data(), sgm::test::kLinesWidth, 40); // the band reaches past the picture
    ctrl.MeasureFrame(lines.data(), 100, 100);
    std::vector<uint8_t> flat(896 * 256, 76);
    ctrl.MeasureFrame(flat.data(), 896, 256);
    ctrl.MeasureFrame(nullptr, 896, 256);
    EXPECT_EQ(ctrl.GetResults().syncVolts, 0);
}

class VidDataReader : public ::testing::Test {
  protected:
    void SetUp() override {
        zel::os::setMessageBoxHook([this](const std::string& text, const std::string&, uint32_t) {
            boxes.push_back(text);
            return 1;
        });
    }
    // The hook captures this fixture, so it must be gone before the fixture and its boxes are
    // destroyed.
    void TearDown() override { zel::os::setMessageBoxHook({}); }
    // ZelTest's side: the memory with its mark and a channel range.
    void* makeMemory(int32_t mark = kVidWriterPresent) {
        // The fixture owns the mapping: the returned pointer is good until mem is replaced or
        // destroyed.
        mem = zel::os::SharedMemory::create(kVidDataName, kVidDataBytes);
        void* v = mem->data();
        VID_WORD(v, WriterMark).store(mark);
        VID_WORD(v, FirstChan).store(1);
        VID_WORD(v, LastChan).store(16);
        return v;
    }
    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Asks once more, so a condition met during the last sleep still counts.
        return done();
    }
    // Declared before mem so that it is destroyed after it.
    zel::os::ScopedMachineRoot root;
    std::unique_ptr<zel::os::SharedMemory> mem;
    std::vector<std::string> boxes;
};

TEST_F(VidDataReader, StaysDetachedWithoutZelTest) {
    {
        CVidDataLink link(nullptr);
        EXPECT_FALSE(link.IsAttached());
    }
    void* v = makeMemory(0);
    {
        CVidDataLink link(nullptr);
        EXPECT_FALSE(link.IsAttached());
    }
    // Read after the link is gone, so this covers its destructor too: a link that never attached
    // must not leave an end mark.
    EXPECT_EQ(VID_WORD(v, ReaderMark).load(), 0); // nothing written
    EXPECT_TRUE(boxes.empty());
}

TEST_F(VidDataReader, RequestWordsAndTheFrameHandshake) {
    void* v = makeMemory();
    CFrameStore store(nullptr, nullptr, nullptr, nullptr);
    int closes = 0;
    {
        CVidDataLink link(&store);
        ASSERT_TRUE(link.IsAttached());
        link.SetOwnerWindow([&] { ++closes; });
        EXPECT_EQ(VID_WORD(v, ReaderMark).load(), kVidReaderPresent);
        EXPECT_EQ(VidReqOptionsHalf(v, false).load(), 6);
        // Requests are held to the range makeMemory stored, 1..16: 0 becomes 1 and 99 becomes 16.
        link.SelectChannel(0);
        EXPECT_EQ(VID_WORD(v, ReqChan).load(), 1);
        link.SelectChannel(99);
        EXPECT_EQ(VID_WORD(v, ReqChan).load(), 16);
        // The word is not the level itself: 6 is sent as 5, 0 stays 0, and 9 stops at 7.
        for (auto [level, word] : {std::pair{6, 5}, {0, 0}, {9, 7}}) {
            link.SetCorrection(level);
            EXPECT_EQ(VidReqOptionsHalf(v, false).load(), word);
        }
        // With intake off a ready picture is acknowledged but not taken.
        link.SetFrameMode(true);
        VID_WORD(v, FrameWidth).store(768);
        VID_WORD(v, FrameLines).store(576);
        VID_WORD(v, FrameColour).store(1);
        VID_WORD(v, SourceMode).store(3);
        // Stored after the size and mode words, because the link may act on them as soon as it
        // sees 2.
        VID_WORD(v, FrameReady).store(2);
        ASSERT_TRUE(waitFor([&] { return VID_WORD(v, FrameReady).load() == 0; }));
        EXPECT_EQ(link.PicturesTaken(), 0u);
        EXPECT_EQ(VID_WORD(v, ReqFrame).load(), 1);
        EXPECT_EQ(VidReqOptionsHalf(v, true).load(), 1);
        // With intake on it is taken; a size that does not fit the area is refused, still acknowledged.
        link.SetIntake(true);
        // The words from the last round still stand, so raising FrameReady alone offers the same
        // 768 x 576 picture again.
        VID_WORD(v, FrameReady).store(2);
        ASSERT_TRUE(waitFor([&] { return VID_WORD(v, FrameReady).load() == 0; }));
        // Read as soon as FrameReady is back at 0, so the link has to count a picture before it
        // acknowledges it.
        EXPECT_EQ(link.PicturesTaken(), 1u);
        EXPECT_EQ(sgm::SourceKind, 3);
        EXPECT_EQ(sgm::PictureWidth, 768);
        VID_WORD(v, FrameWidth).store(4000);
        VID_WORD(v, FrameLines).store(2000);
        VID_WORD(v, FrameReady).store(2);
        ASSERT_TRUE(waitFor([&] { return VID_WORD(v, FrameReady).load() == 0; }));
        EXPECT_EQ(link.PicturesRefused(), 1u);
        // ZelTest's end mark closes the owner window exactly once.
        VID_WORD(v, WriterMark).store(kVidLinkEnd);
        // A fixed pause rather than waitFor, which would return at the first call and miss a
        // second one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(closes, 1);
    }
    // The link's destructor leaves this mark; v is still valid because the fixture, not the link,
    // holds the memory.
    EXPECT_EQ(VID_WORD(v, ReaderMark).load(), kVidLinkEnd);
}

} // namespace
