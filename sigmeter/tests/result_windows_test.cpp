// The meter's result windows on a dialog of their own, headless in virtual time and through the Qt
// backend: the parameter table against its norms, the signal-to-noise and AGC buttons with their
// timers, the held sharpness peak, and the graphs' layers on screen.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/os/machine_root.h"
#include "platform/os/perf_counter.h"
#include "platform/ui/qt/qt_backend.h"
#include "sigmeter/CGraphWnd.h"
#include "sigmeter/CGraphWnd2.h"
#include "sigmeter/CInfoWnd.h"
#include "sigmeter/CInfoWnd2.h"
#include "sigmeter/MeterPaint.h"
#include "sigmeter/MeterShared.h"

namespace fs = std::filesystem;
using namespace zel::ui::mfc;

namespace {

// The four windows at the sizes they have in the main dialog at its minimum size.
class Host : public CDialogCmn {
  public:
    Host() : CDialogCmn(DialogTemplate{1, "Results", 680, 400, {}}) {}
    CGraphWnd graph;
    CGraphWnd2 graph2;
    CInfoWnd info;
    CInfoWnd2 info2;

  protected:
    bool OnInitDialog() override {
        AddChild(graph, 1112, 10, 10, 578, 500);
        AddChild(graph2, 1113, 600, 220, 390, 290);
        AddChild(info, 1111, 600, 10, 390, 200);
        AddChild(info2, 1116, 600, 10, 390, 200);
        return true;
    }
};

class ResultWindows : public ::testing::Test {
  protected:
    void SetUp() override { zel::os::setVirtualCounter(true); }
    void TearDown() override {
        zel::os::setVirtualCounter(false);
        sgm::SourceKind = 0;
        sgm::NoiseMeasurePending = false;
    }
    void Run(const std::function<void(Host&)>& script) {
        host = std::make_unique<Host>();
        app.after(100, [&] {
            script(*host);
            host->PostMessage(WM_CLOSE);
        });
        host->DoModal();
    }
    // How many pixels of the picture have this RGB colour.
    static int Count(const zel::ui::Bitmap& p, uint32_t rgb) {
        int n = 0;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                n += (p.pixel(x, y) & 0xFFFFFF) == rgb;
        return n;
    }
    static uint32_t Rgb(zel::ui::TColor colorref) { return zel::ui::toPixel(colorref) & 0xFFFFFF; }

    zel::os::ScopedMachineRoot root; // the windows' desktop entries; outlives them
    zel::ui::vcl::TApplication app;
    std::unique_ptr<Host> host;
};

TEST_F(ResultWindows, TheParameterTableJudgesTheSyncAmplitudeAgainstItsNorm) {
    struct Case {
        double a;
        const char* shown;
        zel::ui::TColor colour;
    } cases[] = {
        {0.300, "0.300", sgm::kTableText}, {0.305, "0.305", sgm::kGreen}, {0.25, "0.250", sgm::kGreen},
        {0.2, "0.200", sgm::kOrange},      {0.15, "0.150", sgm::kRed},    {0.32, "0.320", sgm::kRed},
        {0, "0.000", sgm::kTableText},     {-0.1, "0.000", sgm::kTableText}, // a negative amplitude shows as 0
    };
    Run([&](Host& h) {
        for (const Case& c : cases) {
            h.info.SetSyncAndBurst(c.a, 0.3);
            h.info.SetPulseWidth(47); // repaints
            const auto rows = h.info.Rows();
            ASSERT_EQ(rows.size(), 7u);
            EXPECT_EQ(rows[0].value, c.shown) << c.a;
            EXPECT_EQ(rows[0].colour, c.colour) << c.a;
            EXPECT_EQ(rows[0].norm, "0.230 - 0.310");
            // The value is painted in its colour (green, orange and red appear nowhere else).
            if (c.colour != sgm::kTableText) {
                EXPECT_GT(Count(h.info.Picture(), Rgb(c.colour)), 10) << c.a;
            }
        }
    });
}

TEST_F(ResultWindows, TheParameterTableDerivesCableAndColourSuppression) {
    Run([&](Host& h) {
        h.info.SetSyncAndBurst(0.25, 0.3);
        h.info.SetPulseWidth(47);
        h.info.SetFrequencyDeviation(-0.0125);
        h.info.SetResolutions(410, 380);
        auto rows = h.info.Rows();
        EXPECT_EQ(rows[1].value, "4.70");
        EXPECT_EQ(rows[2].value, "1.250");
        EXPECT_EQ(rows[3].value, "0.300");
        EXPECT_EQ(rows[4].value, "30.0");
        EXPECT_EQ(rows[5].value, "2.00");
        EXPECT_EQ(rows[6].value, "410");
        h.info.SetResolutionKind(2); // "АЧХ тип 2" alone
        EXPECT_EQ(h.info.Rows()[6].value, "380");
        h.info.SetResolutionKind(0); // both off: the kind last set stays
        EXPECT_EQ(h.info.Rows()[6].value, "380");

        h.info.SetSyncAndBurst(0.25, 0.01); // a burst this small counts as none
        rows = h.info.Rows();
        EXPECT_EQ(rows[3].value, "0.000");
        EXPECT_EQ(rows[5].value, "0.00");
        h.info.SetSyncAndBurst(0.3001, 0.3); // a cable a hair below 0 shows 0, not -0.0
        EXPECT_EQ(h.info.Rows()[4].value, "0.0");
        h.info.SetSyncAndBurst(0, 0.3); // no sync: no suppression figure rather than an infinity
        EXPECT_EQ(h.info.Rows()[5].value, "0.00");
        // No signal, or a deviation a hair above 0: it reads as none, not as "-0.000".
        for (double deviation : {0.0, 1e-7}) {
            h.info.SetFrequencyDeviation(deviation);
            EXPECT_EQ(h.info.Rows()[2].value, "0.000") << deviation;
        }
        h.info.SetSyncAndBurst(0.3, 0.28599); // a suppression a hair below 0 dB
        EXPECT_EQ(h.info.Rows()[5].value, "0.00");
    });
}

// A cable resistance outside its norm of 0 to 25 Ohm is marked red like a sync amplitude outside
// its own; one a hair below 0 shows as 0 and is in the norm.
TEST_F(ResultWindows, TheParameterTableMarksACableOutsideItsNorm) {
    const struct {
        double sync;
        const char* shown;
        zel::ui::TColor colour;
    } cases[] = {
        {0.3014, "-0.7", sgm::kRed},      {0.25, "30.0", sgm::kRed},   {0.28, "10.7", sgm::kTableText},
        {0.3001, "0.0", sgm::kTableText}, {0, "0.0", sgm::kTableText}, {0.2857, "7.5", sgm::kTableText},
    };
    Run([&](Host& h) {
        for (const auto& c : cases) {
            h.info.SetSyncAndBurst(c.sync, 0.3);
            h.info.SetPulseWidth(47); // repaints
            const auto rows = h.info.Rows();
            EXPECT_EQ(rows[4].value, c.shown) << c.sync;
            EXPECT_EQ(rows[4].colour, c.colour) << c.sync;
            // Red nowhere else in these rows: the painted cable value carries it.
            EXPECT_EQ(Count(h.info.Picture(), Rgb(sgm::kRed)) > 0, c.colour == sgm::kRed) << c.sync;
        }
    });
}

// "Сигнал / шум" and "AGC" on an analogue board ask for wide pictures and measure when their timers
// fire; for an IP camera they measure at once.
TEST_F(ResultWindows, SignalToNoiseAndAgcMeasureWhenTheirTimersFire) {
    Run([&](Host& h) {
        CWnd* noise = h.info2.GetDlgItem(501);
        CWnd* agc = h.info2.GetDlgItem(502);
        ASSERT_NE(noise, nullptr);
        ASSERT_NE(agc, nullptr);
        EXPECT_EQ(noise->GetWindowText(), "Сигнал / шум");
        const zel::ui::vcl::TControl* b = noise->control();
        EXPECT_EQ(b->Left, 600 + 390 - 170); // inside the window, at its lower right
        EXPECT_EQ(b->Top, 10 + 200 - 40);

        sgm::SourceKind = 1;
        h.info2.SetDmax(48);
        h.info2.RedrawWindow(); // the painting takes RMS = dmax / 12
        EXPECT_DOUBLE_EQ(h.info2.Rms(), 4.0);
        noise->control()->Click();
        EXPECT_TRUE(sgm::NoiseMeasurePending);
        app.runFor(1900);
        EXPECT_TRUE(sgm::NoiseMeasurePending);
        EXPECT_EQ(h.info2.SignalToNoise(), 0);
        app.runFor(200);
        EXPECT_FALSE(sgm::NoiseMeasurePending);
        EXPECT_NEAR(h.info2.SignalToNoise(), 36.12, 0.005);

        h.info2.SetDmax(96);
        h.info2.RedrawWindow();
        agc->control()->Click();
        EXPECT_TRUE(sgm::NoiseMeasurePending);
        app.runFor(1400);
        EXPECT_EQ(h.info2.Agc(), 0);
        app.runFor(200);
        EXPECT_FALSE(sgm::NoiseMeasurePending);
        EXPECT_NEAR(h.info2.Agc(), 20 * std::log10(2.0), 1e-9);

        sgm::SourceKind = 3;
        h.info2.SetDmax(24);
        h.info2.RedrawWindow();
        noise->control()->Click();
        EXPECT_FALSE(sgm::NoiseMeasurePending);
        EXPECT_NEAR(h.info2.SignalToNoise(), 20 * std::log10(256 / 2.0), 1e-9);

        h.info2.ClearValues();
        h.info2.RedrawWindow();
        EXPECT_EQ(h.info2.Rms(), 0);
        noise->control()->Click(); // no noise figure: nothing to measure, the last result stays cleared
        EXPECT_EQ(h.info2.SignalToNoise(), 0);
    });
}

TEST_F(ResultWindows, TheSharpnessPeakFollowsOnlyAfterEightPaintingsAbove) {
    Run([&](Host& h) {
        h.info2.SetSharpness(50);
        for (int i = 0; i < 7; ++i)
            h.info2.RedrawWindow();
        EXPECT_EQ(h.info2.Peak(), 0);
        h.info2.SetSharpness(0); // one painting without an excess starts the count again
        h.info2.RedrawWindow();
        h.info2.SetSharpness(50);
        for (int i = 0; i < 7; ++i)
            h.info2.RedrawWindow();
        EXPECT_EQ(h.info2.Peak(), 0);
        h.info2.RedrawWindow();
        EXPECT_EQ(h.info2.Peak(), 50);
        EXPECT_GT(Count(h.info2.Picture(), Rgb(0x3C3CFF)), 12); // the peak's line
    });
}

// The graphs on screen: grid and curve layers combined by AND, so a curve over the ground keeps its
// colour ANDed with the ground, and over a grid line the AND of both.
TEST_F(ResultWindows, GraphsShowTheirAxesAndCurvesThroughTheScreen) {
    zel::ui::qt::QtBackend backend(app);
    const fs::path folder = fs::path(ZEL_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    QImage shot;
    zel::ui::mfc::CRect g1{}, g2{};
    Run([&](Host& h) {
        h.info.ShowWindow(SW_HIDE);
        h.info2.ShowWindow(SW_HIDE);
        h.graph.SetRange(0, 800, 100, 0, -0.1, 0.6, 0.1, -0.4);
        h.graph.SetAxisTexts("мкс", "%i", "В", "%.1f");
        h.graph.SetLineWidth(3);
        h.graph.SetGraphVisible(true);
        std::vector<double> x(800), y(800);
        for (int i = 0; i < 800; ++i)
            x[size_t(i)] = i, y[size_t(i)] = i >= 300 && i < 370 ? 0.0 : 0.3;
        h.graph.SetPulseProfile(x.data(), y.data(), 800, 100);
        h.graph.Start();
        h.graph2.SetBands(true);
        h.graph2.SetRange(0, 600, -24, 12);
        h.graph2.SetAxes(0, 100, "600", "%i", -24, 3, "дБ", "%i");
        h.graph2.Start();
        app.runFor(100);
        ASSERT_TRUE(h.graph2.BeginCurves());
        const double fx[] = {0, 200, 400, 600}, fy[] = {0, 0, -6, -20};
        h.graph2.AddCurve(fx, fy, 4, 0);
        h.graph2.EndCurves();
        app.runFor(300);
        auto place = [](const CWnd& w) {
            const zel::ui::vcl::TControl* c = w.control();
            return zel::ui::mfc::CRect{c->Left, c->Top, c->Left + c->Width, c->Top + c->Height};
        };
        g1 = place(h.graph), g2 = place(h.graph2);
        shot = QImage();
        backend.screenshot(*h.form(), folder / "zel_sgm-graphs.png");
        shot = QImage(QString::fromStdString((folder / "zel_sgm-graphs.png").string())).convertToFormat(QImage::Format_RGB32);
    });
    ASSERT_FALSE(shot.isNull());
    auto count = [&](const zel::ui::mfc::CRect& r, uint32_t rgb) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += (shot.pixel(x, y) & 0xFFFFFF) == rgb;
        return n;
    };
    const uint32_t ground = Rgb(sgm::kGraphBack), grid = Rgb(sgm::kGridColour);
    const uint32_t pulse = Rgb(0xFF462D) & ground, response = Rgb(0xFF1E1E) & Rgb(0xE1FFE1);
    EXPECT_GT(count(g1, ground), 10000);
    EXPECT_GT(count(g1, grid), 500);                   // the grid lines
    EXPECT_GT(count(g1, pulse), 500);                  // the profile, ANDed with the ground
    EXPECT_GT(count(g1, pulse & grid), 3);             // where it crosses a grid line
    EXPECT_GT(count(g2, Rgb(0xE1FFE1) & ground), 5000); // the green band of -3..+3 dB, under the curves' ground
    EXPECT_GT(count(g2, response), 50);                // the curve over the green band
    // The pulse's floor at 0 V: the profile drops by 0.3 V over 70 samples, so its low part lies
    // 0.3 / 0.7 of the plot height below its high part.
    const int plotHeight = g1.Height() - 30;
    int high = -1, low = -1;
    const int column = g1.left + 30 + (100 * (g1.Width() - 30)) / 800; // sample 100 (high)
    const int column2 = g1.left + 30 + (330 * (g1.Width() - 30)) / 800; // sample 330 (low)
    for (int y = g1.top; y < g1.bottom; ++y) {
        if (high < 0 && (shot.pixel(column, y) & 0xFFFFFF) == pulse)
            high = y;
        if (low < 0 && (shot.pixel(column2, y) & 0xFFFFFF) == pulse)
            low = y;
    }
    ASSERT_GE(high, 0);
    ASSERT_GE(low, 0);
    EXPECT_NEAR(low - high, plotHeight * 0.3 / 0.7, 3);
}

} // namespace
