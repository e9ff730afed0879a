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

Measured MeasureTarget(const TargetPicture& t, int pictures = 2) {
    CurveRecorder graph;
    CMtfSet set(&graph);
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
};

class TargetResolution : public ::testing::TestWithParam<Case> {};

TEST_P(TargetResolution, FollowsTheGaussiansMtf) {
    TargetPicture t;
    t.sigma = GetParam().sigma;
    t.degrees = GetParam().degrees;
    t.noise = GetParam().noise;
    const Measured m = MeasureTarget(t);
    ASSERT_EQ(m.status, 1);
    const double truth = sgm::test::GaussianMinusTwelveDb(t.sigma, t.height);
    std::printf(
        "sigma %.2f tilt %.0f noise %.1f: h %d v %d truth %.1f (%+.1f%% %+.1f%%) sharp %.1f noise span %d\n",
        t.sigma, t.degrees, t.noise, m.horizontal, m.vertical, truth, 100 * (m.horizontal / truth - 1),
        100 * (m.vertical / truth - 1), m.sharpness, m.noiseSpan);
    // The method's own bins, taper and 17 spectrum points read 2.5 to 7 % low (per sigma in the issue).
    EXPECT_NEAR(m.horizontal, truth, 0.10 * truth);
    EXPECT_NEAR(m.vertical, truth, 0.10 * truth);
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
                                           Case{3.0, 9, 0}, Case{0.8, 6, 2}, Case{1.5, 2, 2}, Case{3.0, 10, 2}),
                         [](const auto& info) {
                             const Case& c = info.param;
                             return "sigma" + std::to_string(int(c.sigma * 10)) + "_tilt" +
                                    std::to_string(int(c.degrees)) + "_noise" + std::to_string(int(c.noise));
                         });

} // namespace
