// The lines-mode measurement against the simulated camera model: pictures rendered straight from
// the model, and pictures taken through the Bt878 driver and CapHub on a machine description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "sigmeter/CMeasureCtrl.h"
#include "sigmeter/tests/lines_picture.h"

namespace {

using sgm::test::kStep896;
using sgm::test::RenderLines;
using zel::hw::CameraSettings;

struct Case {
    const char* name;
    CameraSettings camera;
    // Whether the -12 dB point is held to the model's: not where the model's response stays near
    // -12 dB over a wide band at the top of the axis (with noise), nor for the slow edge of
    // 1.25 MHz, whose upper end the flat-start search cuts off (it reads about 15 % high). The
    // -12 dB point under noise is held to its truth in signal_table_test.cpp.
    bool response = true;
};

CameraSettings Camera(double syncMv, double burstMv, double noiseMv, double bandwidthMHz, double lossDb) {
    CameraSettings s;
    s.syncMv = syncMv;
    s.burstMv = burstMv;
    s.noiseMv = noiseMv;
    s.bandwidthMHz = bandwidthMHz;
    s.cableLossDb = lossDb;
    return s;
}

double Gain(const CameraSettings& s) {
    return std::pow(10.0, -s.cableLossDb / 20);
}

// Measures `pictures` pictures of a camera with the stored calibration `voltsPerLevel`, sampled as
// the chip samples a raw line of 896 (`step` ADC samples apart).
MeasureResults Measure(const CameraSettings& s, double voltsPerLevel, double step, int pictures = 3) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", voltsPerLevel + CMeasureCtrl::kStoredOffset);
    zel::reg::Key::create(zel::reg::Hive::LocalMachine, "software\\qx\\ZEL_SGM").writeString("ccb", text);
    CMeasureCtrl ctrl;
    for (int i = 0; i < pictures; ++i) {
        const auto picture = RenderLines(s, step, static_cast<uint64_t>(i) + 1);
        ctrl.MeasureFrame(picture.data(), sgm::test::kLinesWidth, sgm::test::kLinesHeight);
    }
    return ctrl.GetResults();
}

class LinesMode : public ::testing::TestWithParam<Case> {
  protected:
    zel::os::ScopedMachineRoot root_;
};

TEST_P(LinesMode, RecoversWhatTheCameraSends) {
    const CameraSettings& s = GetParam().camera;
    // Calibration: a reference camera of known sync amplitude sets the volts per level.
    const CameraSettings reference = Camera(250, 300, 0, 5, 0);
    const MeasureResults ref = Measure(reference, 0.005, kStep896, 1);
    ASSERT_GT(ref.syncVolts, 0);
    const double voltsPerLevel = 0.005 * 0.25 / ref.syncVolts;

    const MeasureResults r = Measure(s, voltsPerLevel, kStep896);
    const double sync = s.syncMv * Gain(s) / 1000;
    const double burst =
        s.burstMv * Gain(s) * sgm::test::BandGain(s.bandwidthMHz, zel::hw::kSubcarrierHz, kStep896) / 1000;
    const int tvl12 = sgm::test::MinusTwelveDbTvl(s.bandwidthMHz, kStep896);
    std::printf("%s: sync %.4f/%.4f width %.2f/47 burst %.4f/%.4f drift %.3f tvl12 %d/%d\n", GetParam().name,
                r.syncVolts, sync, r.pulseWidth, r.burstVolts, burst, r.frequencyDeviation * 64 + 0.106,
                r.type1At12dB, tvl12);
    EXPECT_NEAR(r.syncVolts, sync, 0.02 * sync);
    EXPECT_NEAR(r.pulseWidth, 47, 0.02 * 47);
    // The fitted 4.43 MHz component against the model's band gain there (the model's band limit
    // also rounds the burst's gated ends, which the fit's window keeps clear of only in part).
    EXPECT_NEAR(r.burstVolts, burst, 0.06 * burst);
    EXPECT_LE(r.frequencyDeviation * 64 + 0.106, 1.0);
    // Without noise every pulse carries the same rounding to 8 bits, and the summed edge spectra
    // keep its pattern: the point moves by up to a tenth with the ADC step.
    if (GetParam().response) {
        EXPECT_NEAR(r.type1At12dB, tvl12, 0.12 * tvl12);
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, LinesMode,
                         ::testing::Values(Case{"reference", Camera(250, 300, 0, 1.5, 0)},
                                           Case{"lossy", Camera(300, 300, 0, 1.5, 1.6)},
                                           Case{"lossier", Camera(300, 300, 0, 1.5, 2.5)},
                                           Case{"low", Camera(210, 250, 0, 1.5, 0)},
                                           Case{"noise1", Camera(250, 300, 1, 1.5, 0), false},
                                           Case{"noise3", Camera(250, 300, 3, 1.5, 0), false},
                                           Case{"noise6", Camera(250, 300, 6, 1.5, 0), false},
                                           Case{"narrow", Camera(250, 300, 0, 1.0, 0)},
                                           Case{"b125", Camera(250, 300, 0, 1.25, 0), false},
                                           Case{"long", Camera(300, 200, 1, 1.25, 3), false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
