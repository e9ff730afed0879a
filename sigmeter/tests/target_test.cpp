// The cameras-mode frequency-response set against analytic truth: a tilted, Gaussian-blurred
// target whose -12 dB resolution follows from the Gaussian's MTF.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "sigmeter/CMtfSet.h"
#include "sigmeter/tests/target_picture.h"

namespace {

using sgm::test::TargetPicture;

// The curve graph as the set drives it; the test only needs it to exist and take curves.
class CurveRecorder : public sgm::CurveGraphView {
  public:
    bool SetRange(double, double, double, double) override { return true; }
    void SetAxes(double, double, const std::string&, const std::string&, double, double, const std::string&,
                 const std::string&) override {}
    bool BeginCurves() override { return lock_.try_lock(); }
    int AddCurve(const double*, const double*, int n, int) override { return n > 1000 ? -1 : ++curves_; }
    void EndCurves() override { lock_.unlock(); }
    int curves_ = 0;

  private:
    std::mutex lock_;
};

struct Measured {
    int horizontal = 0, vertical = 0;
    double sharpness = 0;
    int noiseSpan = 0;
    int status = 0;
};

// `nominal`: the picture size buttons' 752 x 576, as for an analogue board; else none, as for an
// IP camera.
Measured MeasureTarget(const TargetPicture& t, int pictures = 2, bool nominal = false) {
    CurveRecorder graph;
    CMtfSet set(&graph);
    if (nominal)
        set.SetPictureSize(752, 576);
    Measured m;
    for (int i = 0; i < pictures; ++i) {
        const auto picture = sgm::test::RenderTarget(t, static_cast<unsigned>(i) + 1);
        m.status = set.MeasureRegion(picture.data(), t.width, t.height, t.width / 8, t.height / 8,
                                     7 * t.width / 8, 7 * t.height / 8, 0);
    }
    set.GetResolution(&m.horizontal, &m.vertical);
    m.sharpness = set.Sharpness();
    m.noiseSpan = set.GetDifferenceSpan();
    return m;
}

struct Case {
    double sigma, degrees, noise;
    bool nominal = false;
};

class TargetResolution : public ::testing::TestWithParam<Case> {};

TEST_P(TargetResolution, FollowsTheGaussiansMtf) {
    TargetPicture t;
    t.sigma = GetParam().sigma;
    t.degrees = GetParam().degrees;
    t.noise = GetParam().noise;
    const Measured m = MeasureTarget(t, 2, GetParam().nominal);
    ASSERT_EQ(m.status, 1);
    // Both directions span 1152 TV lines a cycle per pixel: 576 lines high, and 0.75 x 768 wide
    // with the nominal size.
    const double truth = sgm::test::GaussianMinusTwelveDb(t.sigma, t.height);
    std::printf(
        "sigma %.2f tilt %.0f noise %.1f: h %d v %d truth %.1f (%+.1f%% %+.1f%%) sharp %.1f noise span %d\n",
        t.sigma, t.degrees, t.noise, m.horizontal, m.vertical, truth, 100 * (m.horizontal / truth - 1),
        100 * (m.vertical / truth - 1), m.sharpness, m.noiseSpan);
    // The method's bins, taper and 17 spectrum points read a little low, more so with the
    // smoothing and median filters it uses without a nominal size.
    const double bound = GetParam().nominal ? 0.05 : 0.08;
    EXPECT_NEAR(m.horizontal, truth, bound * truth);
    EXPECT_NEAR(m.vertical, truth, bound * truth);
}

// A target the slanted-edge method cannot measure, and a result at the cap, are not measured (0):
// a square on its corner, a tilt that brings the target's corner into the edge's window (the
// windows of the nominal size span all but 13 pixels at each end of an edge), and a blur too
// small for the picture to carry.
TEST(TargetPicture, UnmeasurableTargetReadsNotMeasured) {
    for (bool nominal : {false, true}) {
        TargetPicture t; // a square on its corner: the profiles meet corners, not edges
        t.degrees = 45;
        t.halfWidth = t.halfHeight = 130;
        const Measured m = MeasureTarget(t, 2, nominal);
        EXPECT_EQ(m.horizontal, 0) << "nominal " << nominal;
        EXPECT_EQ(m.vertical, 0) << "nominal " << nominal;
    }
    TargetPicture tilted;
    tilted.degrees = 8;
    EXPECT_EQ(MeasureTarget(tilted, 2, true).horizontal, 0);
    TargetPicture sharp; // sharper than the picture can carry: the response stays above -12 dB
    sharp.sigma = 0.3;
    const Measured m = MeasureTarget(sharp);
    EXPECT_EQ(m.horizontal, 0);
    EXPECT_EQ(m.vertical, 0);
}

TEST(TargetPicture, SharpnessRisesAsTheBlurFalls) {
    double previous = 0;
    for (double sigma : {3.0, 2.0, 1.5, 1.0, 0.8}) {
        TargetPicture t;
        t.sigma = sigma;
        const double sharpness = MeasureTarget(t, 1).sharpness;
        EXPECT_GT(sharpness, previous) << "sigma " << sigma;
        previous = sharpness;
    }
}

TEST(TargetPicture, NoiseFigureRisesWithTheNoise) {
    int previous = 0;
    for (double noise : {0.0, 1.0, 2.0, 4.0}) {
        TargetPicture t;
        t.noise = noise;
        const int span = MeasureTarget(t).noiseSpan;
        EXPECT_GT(span, previous) << "noise " << noise;
        previous = span;
    }
}

TEST(TargetPicture, NoTargetWithoutAFallingEdgeFirst) {
    TargetPicture t;
    std::swap(t.dark, t.bright); // a bright rectangle on a dark ground
    CurveRecorder graph;
    CMtfSet set(&graph);
    const auto picture = sgm::test::RenderTarget(t);
    EXPECT_EQ(set.MeasureRegion(picture.data(), t.width, t.height, t.width / 8, t.height / 8, 7 * t.width / 8,
                                7 * t.height / 8, 0),
              CMtfSet::kNoTarget);
    EXPECT_EQ(graph.curves_, 0);
}

INSTANTIATE_TEST_SUITE_P(Sigmas, TargetResolution,
                         ::testing::Values(Case{0.8, 3, 0}, Case{1.0, 5, 0}, Case{1.5, 7, 0}, Case{2.0, 4, 0},
                                           Case{3.0, 9, 0}, Case{0.8, 6, 2}, Case{1.5, 2, 2}, Case{3.0, 8, 2},
                                           Case{0.8, 3, 0, true}, Case{1.0, 4, 0, true},
                                           Case{1.5, 2, 0, true}, Case{2.0, 4, 0, true},
                                           Case{3.0, 3, 0, true}, Case{0.8, 3, 2, true},
                                           Case{1.5, 2, 2, true}, Case{3.0, 4, 2, true}),
                         [](const auto& info) {
                             const Case& c = info.param;
                             return std::string(c.nominal ? "nominal" : "ip") + "_sigma" +
                                    std::to_string(int(c.sigma * 10)) + "_tilt" +
                                    std::to_string(int(c.degrees)) + "_noise" + std::to_string(int(c.noise));
                         });

} // namespace
