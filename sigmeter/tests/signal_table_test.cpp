// The lines-mode readings against signals of known truth (pal_signal.h): sync amplitude and width,
// burst amplitude at any phase, the -12 dB points of both frequency responses under noise, and
// no reading where there is no sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "platform/os/machine_root.h"
#include "sigmeter/CMeasureCtrl.h"
#include "sigmeter/tests/pal_signal.h"

namespace {

using sgm::test::PalLines;

// The meter with its default calibration of 3.14 mV a level, as the ADC of the signals codes them.
class Meter {
  public:
    MeasureResults Measure(PalLines p, int pictures = 1) {
        for (int i = 0; i < pictures; ++i) {
            p.seed = p.seed * 7919 + static_cast<unsigned>(i);
            MeasureOne(sgm::test::RenderPal(p), p.width, p.height);
        }
        return ctrl_.GetResults();
    }
    void MeasureOne(const std::vector<uint8_t>& picture, int width, int height) {
        ctrl_.MeasureFrame(picture.data(), width, height);
    }
    MeasureResults Results() const { return ctrl_.GetResults(); }

  private:
    zel::os::ScopedMachineRoot root_;
    CMeasureCtrl ctrl_;
};

struct SyncCase {
    double mv, us;
    int width;
};

class SyncTable : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncTable, AmplitudeAndWidthWithinTwoPercent) {
    PalLines p;
    p.syncMv = GetParam().mv;
    p.syncUs = GetParam().us;
    p.width = GetParam().width;
    const MeasureResults r = Meter().Measure(p);
    std::printf("width %d, %.0f mV %.1f us: %.4f V %.2f us\n", p.width, p.syncMv, p.syncUs, r.syncVolts,
                r.pulseWidth / 10);
    EXPECT_NEAR(r.syncVolts, p.syncMv / 1000, 0.02 * p.syncMv / 1000);
    EXPECT_NEAR(r.pulseWidth, p.syncUs * 10, 0.02 * p.syncUs * 10);
}

std::vector<SyncCase> SyncCases() {
    std::vector<SyncCase> cases;
    for (int width : {896, 768, 720})
        for (double mv : {200.0, 250.0, 300.0, 330.0, 350.0})
            for (double us : {4.0, 4.7, 5.2})
                cases.push_back({mv, us, width});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PalSync, SyncTable, ::testing::ValuesIn(SyncCases()), [](const auto& info) {
    const SyncCase& c = info.param;
    return "w" + std::to_string(c.width) + "_" + std::to_string(int(c.mv)) + "mV_" +
           std::to_string(int(c.us * 10));
});

struct BurstCase {
    double mv;
    int width;
};

class BurstTable : public ::testing::TestWithParam<BurstCase> {};

// The same burst at 16 phases of the subcarrier against the samples.
TEST_P(BurstTable, AmplitudeWithinThreePercentAtAnyPhase) {
    double worst = 0;
    for (int k = 0; k < 16; ++k) {
        PalLines p;
        p.burstMv = GetParam().mv;
        p.width = GetParam().width;
        p.burstPhase = 2 * M_PI * k / 16;
        p.seed = static_cast<unsigned>(k + 1);
        const MeasureResults r = Meter().Measure(p);
        EXPECT_NEAR(r.burstVolts, p.burstMv / 1000, 0.03 * p.burstMv / 1000) << "phase " << k << "/16";
        worst = std::max(worst, std::fabs(r.burstVolts / (p.burstMv / 1000) - 1));
    }
    std::printf("burst %.0f mV at width %d: worst of 16 phases %.2f %%\n", GetParam().mv, GetParam().width,
                100 * worst);
}

INSTANTIATE_TEST_SUITE_P(PalBurst, BurstTable,
                         ::testing::Values(BurstCase{150, 896}, BurstCase{300, 896}, BurstCase{450, 896},
                                           BurstCase{300, 768}, BurstCase{300, 720}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.mv)) + "mV_w" +
                                    std::to_string(info.param.width);
                         });

TEST(PalBurst, BlackAndWhiteWithNoiseReadsBelowTheDisplayCut) {
    PalLines p;
    p.burstMv = 0;
    p.noiseMv = 5;
    const double burst = Meter().Measure(p, 2).burstVolts;
    std::printf("black and white, 5 mV noise: burst %.4f V\n", burst);
    EXPECT_LT(burst, 0.015);
}

struct ResponseCase {
    double mhz, noiseMv;
    double syncMv = 300;
};

class ResponseTable : public ::testing::TestWithParam<ResponseCase> {};

// Type 1 from the sync's falling edges, type 2 from a 300 mV bar's edges, both through the same
// Gaussian low pass: the -12 dB point in TV lines (80 a megahertz) within 10 %.
TEST_P(ResponseTable, MinusTwelveDbWithinTenPercent) {
    PalLines p;
    p.minus12dBMHz = GetParam().mhz;
    p.noiseMv = GetParam().noiseMv;
    p.syncMv = GetParam().syncMv;
    p.barMv = 300;
    const MeasureResults r = Meter().Measure(p, 3);
    const double truth = p.minus12dBMHz * 80;
    std::printf("%.0f MHz, %.0f mV noise, %.0f mV sync: type 1 %d, type 2 %d TVL, truth %.0f\n",
                p.minus12dBMHz, p.noiseMv, p.syncMv, r.type1At12dB, r.type2At12dB, truth);
    EXPECT_NEAR(r.type1At12dB, truth, 0.1 * truth) << "type 1";
    EXPECT_NEAR(r.type2At12dB, truth, 0.1 * truth) << "type 2";
}

std::vector<ResponseCase> ResponseCases() {
    std::vector<ResponseCase> cases;
    for (double mhz : {3.0, 4.0, 5.0})
        for (double noise : {0.0, 1.0, 3.0, 5.0})
            cases.push_back({mhz, noise});
    for (double mhz : {3.0, 4.0, 5.0}) // a low sync: noise weighs more in its edges
        cases.push_back({mhz, 5.0, 200});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PalResponse, ResponseTable, ::testing::ValuesIn(ResponseCases()),
                         [](const auto& info) {
                             return std::to_string(int(info.param.mhz)) + "MHz_noise" +
                                    std::to_string(int(info.param.noiseMv)) + "_sync" +
                                    std::to_string(int(info.param.syncMv));
                         });

// A picture without a sync, and the reading it leaves: none, not the last camera's.
TEST(NoSync, GivesNoReadingAndClearsTheLastOne) {
    std::mt19937 rng(5);
    std::vector<uint8_t> random(896 * 256);
    for (uint8_t& b : random)
        b = static_cast<uint8_t>(rng());
    PalLines good;
    good.barMv = 300;
    Meter fresh;
    fresh.MeasureOne(random, 896, 256);
    Meter after;
    ASSERT_GT(after.Measure(good).syncVolts, 0);
    after.MeasureOne(random, 896, 256);
    for (const MeasureResults& r : {fresh.Results(), after.Results()}) {
        EXPECT_EQ(r.syncVolts, 0);
        EXPECT_EQ(r.burstVolts, 0);
        EXPECT_EQ(r.pulseWidth, 0);
        EXPECT_EQ(r.type1At12dB, 0);
        EXPECT_EQ(r.type2At12dB, 0);
    }
}

} // namespace
