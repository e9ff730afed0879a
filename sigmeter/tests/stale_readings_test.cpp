// Every figure the meter shows belongs to the picture just measured: fed a good picture and then one
// whose measurement stops part way (or that cannot be measured at all), the figures of the good one
// do not stay; they read as not measured (0). Pictures go in through the frame store, as from
// either source; the lines-mode signals are written from the standards (pal_signal.h), the targets
// by their own generator (target_picture.h).
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/machine_root.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CMeasureCtrl.h"
#include "sigmeter/CMtfSet.h"
#include "sigmeter/MeterShared.h"
#include "sigmeter/tests/pal_signal.h"
#include "sigmeter/tests/target_picture.h"

namespace {

using sgm::test::PalLines;
using sgm::test::TargetPicture;

class CurveSink : public sgm::CurveGraphView {
  public:
    bool SetRange(double, double, double, double) override { return true; }
    void SetAxes(double, double, const std::string&, const std::string&, double, double, const std::string&,
                 const std::string&) override {}
    bool BeginCurves() override { return lock_.try_lock(); }
    int AddCurve(const double*, const double*, int n, int) override { return n; }
    void EndCurves() override { lock_.unlock(); }

  private:
    std::mutex lock_;
};

// The measuring half of the meter in one mode, fed through its frame store.
struct Meter {
    zel::os::ScopedMachineRoot root;
    CurveSink curves;
    CMeasureCtrl measure{nullptr, &curves};
    CMtfSet set{&curves};
    CFrameStore store{&measure, &set, &set, nullptr};

    explicit Meter(bool lines) {
        sgm::SourceKind = 3; // an IP camera's grey pictures: the first set measures everything
        store.signalMeasurement = lines;
        store.frequencyResponse = !lines;
    }
    void Grey(const std::vector<uint8_t>& picture, int width, int height) {
        store.OnGreyFrame(picture.data(), width, height);
    }
};

// The figures a case looks at, by name.
using Figures = std::vector<std::pair<std::string, double>>;

Figures SignalFigures(const Meter& m) {
    const MeasureResults r = m.measure.GetResults();
    return {{"sync", r.syncVolts},
            {"burst", r.burstVolts},
            {"pulse width", r.pulseWidth},
            {"type 1 at 0.707", r.type1At0707},
            {"type 1 at 0.5", r.type1At05},
            {"type 1 at -12 dB", r.type1At12dB},
            {"deviation", r.frequencyDeviation != 0}};
}

Figures BarFigures(const Meter& m) {
    const MeasureResults r = m.measure.GetResults();
    return {{"type 2 at -3 dB", r.type2At3dB},
            {"type 2 at -6 dB", r.type2At6dB},
            {"type 2 at -12 dB", r.type2At12dB}};
}

Figures TargetFigures(const Meter& m) {
    int h = 0, v = 0;
    m.set.GetResolution(&h, &v);
    return {{"horizontal", h}, {"vertical", v}, {"inverse cut", m.set.GetInverseCut()}};
}

PalLines WithBars() {
    PalLines p;
    p.barMv = 300;
    return p;
}

std::vector<uint8_t> Target(double sigma = 1.5) {
    TargetPicture t;
    t.sigma = sigma;
    return sgm::test::RenderTarget(t);
}

struct Case {
    const char* name;
    bool lines;
    std::function<void(Meter&)> good, failing;
    // The figures the good picture gives and the failing one must not keep.
    std::vector<std::function<Figures(const Meter&)>> figures;
};

const PalLines kPal = WithBars();
const TargetPicture kTarget;

const Case kCases[] = {
    {"sync on every other line: no line pairs",
     true,
     [](Meter& m) { m.Grey(RenderPal(kPal), kPal.width, kPal.height); },
     [](Meter& m) {
         std::vector<uint8_t> p = RenderPal(kPal);
         for (int line = 1; line < kPal.height; line += 2) // the sync tips lifted to blanking
             for (int x = 0; x < kPal.width; ++x) {
                 uint8_t& v = p[size_t(line) * kPal.width + x];
                 v = std::max<uint8_t>(v, sgm::test::kBlankingCode);
             }
         m.Grey(p, kPal.width, kPal.height);
     },
     {SignalFigures, BarFigures}},
    {"a null picture",
     true,
     [](Meter& m) { m.Grey(RenderPal(kPal), kPal.width, kPal.height); },
     [](Meter& m) { m.measure.MeasureFrame(nullptr, kPal.width, kPal.height); },
     {SignalFigures, BarFigures}},
    {"a camera wider than 896",
     true,
     [](Meter& m) { m.Grey(RenderPal(kPal), kPal.width, kPal.height); },
     [](Meter& m) {
         const std::vector<uint8_t> wide(1024 * 256, 128);
         m.Grey(wide, 1024, 256);
     },
     {SignalFigures, BarFigures}},
    {"a sync but no bar lines",
     true,
     [](Meter& m) { m.Grey(RenderPal(kPal), kPal.width, kPal.height); },
     [](Meter& m) { m.Grey(RenderPal(PalLines{}), kPal.width, kPal.height); },
     {BarFigures}},
    {"the target leaves the picture",
     false,
     [](Meter& m) { m.Grey(Target(), kTarget.width, kTarget.height); },
     [](Meter& m) {
         const std::vector<uint8_t> ground(size_t(kTarget.width) * kTarget.height, uint8_t(kTarget.bright));
         m.Grey(ground, kTarget.width, kTarget.height);
     },
     {TargetFigures}},
    {"both edges refused: a target sharper than the picture carries",
     false,
     [](Meter& m) { m.Grey(Target(), kTarget.width, kTarget.height); },
     [](Meter& m) { m.Grey(Target(0.3), kTarget.width, kTarget.height); },
     {TargetFigures}},
};

TEST(StaleReadings, EveryFigureIsOfThePictureJustMeasured) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Meter meter(c.lines);
        c.good(meter);
        for (const auto& figures : c.figures)
            for (const auto& [name, value] : figures(meter))
                ASSERT_NE(value, 0) << name << " of the good picture";
        c.failing(meter);
        for (const auto& figures : c.figures)
            for (const auto& [name, value] : figures(meter))
                EXPECT_EQ(value, 0) << name << " stayed from the picture before";
    }
}

} // namespace
