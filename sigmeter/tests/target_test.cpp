// The cameras-mode frequency-response set against analytic truth: a tilted, Gaussian-blurred
// target whose -12 dB resolution follows from the Gaussian's MTF.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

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
// a square on its corner, and a blur too small for the picture to carry.
TEST(TargetPicture, UnmeasurableTargetReadsNotMeasured) {
    for (bool nominal : {false, true}) {
        TargetPicture t; // a square on its corner: the profiles meet corners, not edges
        t.degrees = 45;
        t.halfWidth = t.halfHeight = 130;
        const Measured m = MeasureTarget(t, 2, nominal);
        EXPECT_EQ(m.horizontal, 0) << "nominal " << nominal;
        EXPECT_EQ(m.vertical, 0) << "nominal " << nominal;
    }
    TargetPicture sharp; // sharper than the picture can carry: the response stays above -12 dB
    sharp.sigma = 0.3;
    const Measured m = MeasureTarget(sharp);
    EXPECT_EQ(m.horizontal, 0);
    EXPECT_EQ(m.vertical, 0);
}

// Slanted edges as such targets are shot: tilted 2, 5 and 10 degrees either way, a large and a small
// target, the target's centre at several sub-pixel phases, three blurs. With the nominal size every
// picture reads both resolutions within 3 % of the Gaussian's -12 dB point (5 % at 10 degrees);
// without it the median and smoothing filters of that setting read about 3 % low at any tilt (more
// for sharper blurs), and 5 % holds for the middle blur. At 20 degrees the edges still read within
// 5 %; at 30 they may be past what the method follows: each direction reads within 5 % or reads not
// measured (0), never a wrong figure. One case a setting and blur, each a hundred pictures.
struct TiltSetting {
    const char* name;
    bool nominal;
    double sigma;
};

class TiltedTargets : public ::testing::TestWithParam<TiltSetting> {};

TEST_P(TiltedTargets, ReadTheBlurInEveryPicture) {
    const bool nominal = GetParam().nominal;
    const double sigma = GetParam().sigma;
    const struct { double halfWidth, halfHeight; } sizes[] = {{150, 110}, {80, 80}};
    const double offsets[][2] = {{0, 0}, {0.25, 0.5}, {0.5, 0.25}, {0.75, 0.75}, {0.4, -0.35}};
    int pictures = 0;
    std::vector<std::string> wrong;
    for (double degrees : {2.0, -2.0, 5.0, -5.0, 10.0, -10.0, 20.0, -20.0, 30.0, -30.0})
        for (const auto& size : sizes) {
            CurveRecorder graph;
            CMtfSet set(&graph);
            if (nominal)
                set.SetPictureSize(752, 576);
            unsigned seed = 1;
            for (const auto& offset : offsets) {
                TargetPicture t;
                t.degrees = degrees;
                t.sigma = sigma;
                t.noise = 0.5;
                t.halfWidth = size.halfWidth;
                t.halfHeight = size.halfHeight;
                t.offsetX = offset[0];
                t.offsetY = offset[1];
                const double truth = sgm::test::GaussianMinusTwelveDb(t.sigma, t.height);
                const double bound = std::fabs(degrees) >= 10 || !nominal ? 0.05 : 0.03;
                const bool steep = std::fabs(degrees) >= 30;
                const auto picture = sgm::test::RenderTarget(t, seed++);
                const int status = set.MeasureRegion(picture.data(), t.width, t.height, t.width / 8,
                                                     t.height / 8, 7 * t.width / 8, 7 * t.height / 8, 0);
                int h = 0, v = 0;
                set.GetResolution(&h, &v);
                ++pictures;
                auto wrongFigure = [&](int r) {
                    return !(steep && r == 0) && std::fabs(r / truth - 1) > bound;
                };
                if ((!steep && status != 1) || wrongFigure(h) || wrongFigure(v)) {
                    char line[200];
                    std::snprintf(
                        line, sizeof line,
                        "%s sigma %g %gx%g tilt %+g offset (%g, %g): status %d h %d v %d truth %.1f",
                        nominal ? "nominal" : "ip", sigma, 2 * t.halfWidth, 2 * t.halfHeight, degrees,
                        offset[0], offset[1], status, h, v, truth);
                    wrong.push_back(line);
                }
            }
        }
    std::string all;
    for (const std::string& w : wrong)
        all += w + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << pictures << " pictures read wrong:\n" << all;
}

const TiltSetting kTiltSettings[] = {
    {"NominalSigma1", true, 1.0},
    {"NominalSigma1_5", true, 1.5},
    {"NominalSigma2_5", true, 2.5},
    {"IpSigma1_5", false, 1.5},
};
INSTANTIATE_TEST_SUITE_P(Settings, TiltedTargets, ::testing::ValuesIn(kTiltSettings),
                         [](const auto& info) { return std::string(info.param.name); });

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
