// Every figure and graph the meter shows belongs to the picture just measured: fed a good picture and
// then one whose measurement stops part way (or that cannot be measured at all), the figures of the
// good one do not stay; they read as not measured (0), and its pulse profile and response curves
// leave the graphs. A graph busy being painted only delays the drawing: the figures are still the
// picture's own. Pictures go in through the frame store, as from either source; the lines-mode
// signals are written from the standards (pal_signal.h), the targets by their own generator
// (target_picture.h).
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

// The response graph as the screen would show it: the curves of the last completed update, by colour.
// `Paint` holds it as its painter does, so that an update meets a busy graph.
class CurveSink : public sgm::CurveGraphView {
  public:
    bool SetRange(double, double, double, double) override { return true; }
    void SetAxes(double, double, const std::string&, const std::string&, double, double, const std::string&,
                 const std::string&) override {}
    bool BeginCurves() override {
        if (!lock_.try_lock())
            return false;
        adding_.clear();
        return true;
    }
    int AddCurve(const double*, const double*, int n, int colour) override {
        adding_.push_back({colour, n});
        return int(adding_.size());
    }
    void EndCurves() override {
        shown_ = adding_;
        lock_.unlock();
    }
    // Points of the shown curve of `colour`; 0 when none is shown.
    int Shown(int colour) const {
        for (const auto& [c, n] : shown_)
            if (c == colour)
                return n;
        return 0;
    }
    void Paint(const std::function<void()>& meanwhile) {
        std::lock_guard painting(lock_);
        meanwhile();
    }

  private:
    std::mutex lock_;
    std::vector<std::pair<int, int>> adding_, shown_;
};

class ProfileSink : public sgm::PulseGraphView {
  public:
    void SetPulseProfile(const double*, const double*, int n, int) override { points = n; }
    void ShowMessage(int, const std::string&, const std::string&, const std::string&, uint32_t) override {}
    int points = 0;
};

// The measuring half of the meter in one mode, fed through its frame store.
struct Meter {
    zel::os::ScopedMachineRoot root;
    CurveSink curves;
    ProfileSink profile;
    CMeasureCtrl measure{&profile, &curves};
    CMtfSet set{&curves};
    CFrameStore store{&measure, &set, &set, nullptr};

    explicit Meter(bool lines) {
        sgm::SourceKind = 3; // an IP camera's grey pictures: the first set measures everything
        store.signalMeasurement = lines;
        store.frequencyResponse = !lines;
        measure.SetDrawKinds(true, true);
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

Figures SignalGraphs(const Meter& m) {
    return {{"pulse profile", m.profile.points}, {"type 1 curve", m.curves.Shown(0)}};
}

Figures BarCurve(const Meter& m) {
    return {{"type 2 curve", m.curves.Shown(1)}};
}

Figures TargetCurves(const Meter& m) {
    return {{"horizontal curve", m.curves.Shown(0)}, {"vertical curve", m.curves.Shown(1)}};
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
     {SignalFigures, BarFigures, SignalGraphs, BarCurve}},
    {"a null picture",
     true,
     [](Meter& m) { m.Grey(RenderPal(kPal), kPal.width, kPal.height); },
     [](Meter& m) { m.measure.MeasureFrame(nullptr, kPal.width, kPal.height); },
     {SignalFigures, BarFigures, SignalGraphs, BarCurve}},
    {"a camera wider than 896",
     true,
     [](Meter& m) { m.Grey(RenderPal(kPal), kPal.width, kPal.height); },
     [](Meter& m) {
         const std::vector<uint8_t> wide(1024 * 256, 128);
         m.Grey(wide, 1024, 256);
     },
     {SignalFigures, BarFigures, SignalGraphs, BarCurve}},
    {"a sync but no bar lines",
     true,
     [](Meter& m) { m.Grey(RenderPal(kPal), kPal.width, kPal.height); },
     [](Meter& m) { m.Grey(RenderPal(PalLines{}), kPal.width, kPal.height); },
     {BarFigures, BarCurve}},
    {"the target leaves the picture",
     false,
     [](Meter& m) { m.Grey(Target(), kTarget.width, kTarget.height); },
     [](Meter& m) {
         const std::vector<uint8_t> ground(size_t(kTarget.width) * kTarget.height, uint8_t(kTarget.bright));
         m.Grey(ground, kTarget.width, kTarget.height);
     },
     {TargetFigures, TargetCurves}},
    {"both edges refused: a target sharper than the picture carries",
     false,
     [](Meter& m) { m.Grey(Target(), kTarget.width, kTarget.height); },
     [](Meter& m) { m.Grey(Target(0.3), kTarget.width, kTarget.height); },
     {TargetFigures, TargetCurves}},
    {"both edges refused while the graph is being painted",
     false,
     [](Meter& m) { m.Grey(Target(), kTarget.width, kTarget.height); },
     [](Meter& m) { m.curves.Paint([&] { m.Grey(Target(0.3), kTarget.width, kTarget.height); }); },
     {TargetFigures}},
    {"the signal lost while the graph is being painted",
     true,
     [](Meter& m) { m.Grey(RenderPal(kPal), kPal.width, kPal.height); },
     [](Meter& m) {
         const std::vector<uint8_t> black(size_t(kPal.width) * kPal.height, sgm::test::kBlankingCode);
         m.curves.Paint([&] { m.Grey(black, kPal.width, kPal.height); });
     },
     {SignalFigures, BarFigures}},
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
