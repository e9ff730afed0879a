/*
 * Shows the camera figures as a sharpness bar with a held peak, a noise histogram and a column of
 * values, and measures signal-to-noise and AGC on two buttons. Setters store values under lock_
 * without repainting; OnPaint derives the RMS from dmax and draws everything under the same lock.
 * A button leads through StartMeasure to Measure, at once or after a timer, and Measure works on
 * the RMS of the last painting. AGC is relative to the RMS kept by the last noise measurement, so
 * that one has to come first.
 */
#include "sigmeter/CInfoWnd2.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sigmeter/CMtfSet.h"
#include "sigmeter/MeterPaint.h"
#include "sigmeter/MeterShared.h"

using namespace sgm;
using zel::ui::mfc::UINT;

namespace {
constexpr UINT kNoiseTimer = 123, kAgcTimer = 124;
constexpr zel::ui::TColor kBarColour = 0xFF1E1E, kPeakColour = 0x3C3CFF, kNoiseColour = 0xB45014,
                          kVerticalColour = 0xFF3CFF;
// The histogram shows bins 98 to 157, and a count of 1200 or more fills its height.
constexpr int kFirstBin = 98, kBins = 60, kMaxCount = 1200;

} // namespace

void CInfoWnd2::SetSharpness(double s) {
    std::lock_guard hold(lock_);
    sharpness_ = s;
}

void CInfoWnd2::SetLineResolution(int h, int v) {
    std::lock_guard hold(lock_);
    horizontal_ = h, vertical_ = v;
}

void CInfoWnd2::SetDmin(double d) {
    std::lock_guard hold(lock_);
    dmin_ = d;
}

void CInfoWnd2::SetDmax(int n) {
    std::lock_guard hold(lock_);
    dmax_ = n;
}

void CInfoWnd2::ClearPeak() {
    std::lock_guard hold(lock_);
    peak_ = 0, peakBar_ = 0, peakCounter_ = 0;
}

// The noise reference stays, so AGC can still be measured against it; the RMS drops to 0 with the
// next painting, as it follows dmax.
void CInfoWnd2::ClearValues() {
    std::lock_guard hold(lock_);
    snr_ = 0, agc_ = 0, dmax_ = 0, dmin_ = 0;
}

std::vector<std::pair<std::string, double>> CInfoWnd2::Figures() const {
    std::lock_guard hold(lock_);
    return {{"sharpness", sharpness_},
            {"horizontal", horizontal_},
            {"vertical", vertical_},
            {"dmin", dmin_},
            {"dmax", dmax_},
            {"signal to noise", snr_},
            {"AGC", agc_}};
}

double CInfoWnd2::Peak() const {
    std::lock_guard hold(lock_);
    return peak_;
}

double CInfoWnd2::SignalToNoise() const {
    std::lock_guard hold(lock_);
    return snr_;
}

double CInfoWnd2::Agc() const {
    std::lock_guard hold(lock_);
    return agc_;
}

double CInfoWnd2::Rms() const {
    std::lock_guard hold(lock_);
    return rms_;
}

void CInfoWnd2::OnSize(int cx, int cy) {
    // The buttons are made at the first sizing and merely moved afterwards.
    if (!GetDlgItem(kNoiseButton)) {
        const zel::ui::TFont font = ArialFont(15, 300, 0);
        AddButton(kNoiseButton, "Сигнал / шум", font);
        AddButton(kAgcButton, "AGC", font);
    }
    MoveButton(kNoiseButton, cx - 170, cy - 40, 90, 30);
    MoveButton(kAgcButton, cx - 70, cy - 40, 60, 30);
    // The held peak is kept in pixels of the old height too, so it cannot outlive a resize.
    // ClearPeak has released the lock by the time OnPaint takes it.
    ClearPeak();
    OnPaint();
}

bool CInfoWnd2::OnCommand(int id) {
    if (id == kNoiseButton)
        StartMeasure(kNoiseTimer, 2000);
    else if (id == kAgcButton)
        StartMeasure(kAgcTimer, 1500);
    else
        return CPaintWnd::OnCommand(id);
    return true;
}

// An analogue board gives wide pictures for the measurement only on request: the request stands
// while the timer runs, and the measurement is taken when it fires.
void CInfoWnd2::StartMeasure(UINT timer, UINT ms) {
    if (IsAnalogueKind(SourceKind.load())) {
        NoiseMeasurePending = true;
        SetTimer(timer, ms);
    } else {
        Measure(timer);
    }
}

void CInfoWnd2::OnTimer(UINT id) {
    if (id == kNoiseTimer || id == kAgcTimer)
        Measure(id);
}

// Without a usable RMS the former figure stays, since neither ratio would have a finite logarithm.
void CInfoWnd2::Measure(UINT timer) {
    {
        std::lock_guard hold(lock_);
        if (timer == kNoiseTimer && rms_ > 0) {
            // The noise is set against a full scale of 256: an RMS of 2.56 gives 40 dB.
            snr_ = 20 * std::log10(256 / rms_);
            rmsReference_ = rms_;
        } else if (timer == kAgcTimer && rmsReference_ > 0 && rms_ / rmsReference_ > 0) {
            // Doubling the RMS since the noise measurement, say from 2 to 4, gives about 6 dB.
            agc_ = 20 * std::log10(rms_ / rmsReference_);
        }
    }
    NoiseMeasurePending = false;
    // A window timer repeats until it is killed; left running, it would measure again and again.
    KillTimer(timer);
}

// Called with lock_ held, as it advances the peak's state and not just the picture. With a height
// of 245 the base lies at 230 and the span is 200, so a sharpness of 50 makes a bar of 100 pixels.
void CInfoWnd2::DrawSharpness(zel::ui::Canvas& c, int width, int height) {
    const int y0 = height - 15, span = y0 - 30, unit = span / 10;
    const int bar = int(sharpness_ * span / 100);
    // The peak follows only a sharpness that stays above it for 8 paintings running.
    if (sharpness_ > peak_) {
        // The eighth painting in a row takes over its own sharpness, not the highest of the eight;
        // one painting at or below the peak starts the count anew. The peak comes down only
        // through ClearPeak.
        if (++peakCounter_ >= 8) {
            peak_ = sharpness_, peakBar_ = bar, peakCounter_ = 0;
        }
    } else {
        peakCounter_ = 0;
    }
    c.Pen.Width = 1;
    c.Pen.Color = kBarColour;
    for (int x = 50; x <= 52; ++x) {
        c.MoveTo(x, y0);
        c.LineTo(x, y0 - bar);
    }
    if (peakBar_ > 0) {
        c.Pen.Color = kPeakColour;
        c.Pen.Width = 2;
        c.MoveTo(40, y0 - peakBar_ + 1);
        c.LineTo(52, y0 - peakBar_ + 1);
    }
    c.Pen.Color = kTableText;
    c.Pen.Width = 1;
    c.MoveTo(40, y0);
    c.LineTo(40, y0 - 10 * unit);
    SetFont(c, 14, 300, kTableText);
    for (int k = 0; k <= 10; ++k) {
        const int y = y0 - k * unit;
        c.MoveTo(37, y);
        c.LineTo(44, y);
        Text(c, 30, y - 6, std::to_string(10 * k), Align::Right);
    }
    Text(c, 10, 8, "Резкость", Align::Left);
}

// Draws nothing when the names and values leave no room between the sharpness scale and `right`.
void CInfoWnd2::DrawNoise(zel::ui::Canvas& c, int right, int height) const {
    const int left = 60, top = 30, bottom = height - 15;
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0)
        return;
    const auto histogram = CMtfSet::NoiseHistogram();
    // Whole pixels per bin: a width of 200 gives 3, so the bars take 180 of it.
    const int step = std::max(w / kBins, 1);
    c.Pen.Color = kNoiseColour;
    c.Pen.Width = 1;
    for (int i = 0; i < kBins; ++i) {
        // Clamped so that a crowded bin stops at the top: with 200 pixels of height, 300 gives 50
        // and 5000 gives 200.
        const int count = std::clamp(histogram[size_t(kFirstBin + i)], 0, kMaxCount);
        const int bar = count * h / kMaxCount;
        for (int x = left + i * step; bar > 0 && x < left + (i + 1) * step; ++x) {
            c.MoveTo(x, bottom);
            c.LineTo(x, bottom - bar);
        }
    }
    SetFont(c, 14, 300, kTableText);
    Text(c, left + w / 2 - 30, 8, "Шум", Align::Left);
}

// Reads the fields without locking, because OnPaint already holds lock_ and a second lock on the
// same thread would hang. dmax is shown in quarters: 24 reads as 6.00.
std::vector<CInfoWnd2::ValueRow> CInfoWnd2::ValueRows() const {
    return {
        {"Разрешение H(-12 дБ)", std::to_string(horizontal_) + " ТВЛ", kBarColour},
        {"Разрешение V(-12 дБ)", std::to_string(vertical_) + " ТВЛ", kVerticalColour},
        {"Сигнал / шум", FormatValue("%5.2f дБ", snr_), kTableText},
        {"AGC", FormatValue("%5.2f дБ", agc_), kTableText},
        {"dmax", FormatValue("%5.2f", dmax_ / 4.0), kTableText},
        {"RMS", FormatValue("%5.2f", rms_), kTableText},
        {"Dmin", FormatValue("%7.4f", dmin_), kTableText},
    };
}

// Names at width - 200 and values at width - 60, unless the font's letters need more room: then the
// values keep to the right edge and the names move left of them, so that no name runs into its
// value; the noise histogram ends before the names.
CInfoWnd2::Columns CInfoWnd2::PlaceColumns(zel::ui::Canvas& c, int width, const std::vector<ValueRow>& rows) {
    constexpr int kGap = 10, kMargin = 4;
    SetFont(c, 16, 400, kTableText);
    // Room for a four-digit resolution is reserved from the start, so the columns do not shift as
    // its digits come and go.
    int names = 0, values = c.TextWidth("0000 ТВЛ");
    for (const ValueRow& row : rows) {
        names = std::max(names, c.TextWidth(row.name));
        values = std::max(values, c.TextWidth(row.value));
    }
    Columns k;
    // With a width of 500, values 70 wide and names 150 wide, the values start at 426, the names
    // at 266 and the histogram ends at 256.
    k.value = std::min(width - 60, width - kMargin - values);
    k.name = std::min(width - 200, k.value - kGap - names);
    k.noiseRight = std::min(width - 210, k.name - kGap);
    return k;
}

void CInfoWnd2::DrawValues(zel::ui::Canvas& c, const Columns& k, const std::vector<ValueRow>& rows) const {
    int y = 10;
    for (const ValueRow& row : rows) {
        SetFont(c, 16, 400, row.colour);
        Text(c, k.name, y, row.name, Align::Left);
        Text(c, k.value, y, row.value, Align::Left);
        y += 18;
    }
}

void CInfoWnd2::OnPaint() {
    PaintBuffered(*this, kTableBack, [&](zel::ui::Canvas& c, int width, int height) {
        // Held for the whole drawing, as the functions called below read and change the fields
        // without locking.
        std::lock_guard hold(lock_);
        // The RMS is worked out here alone, so a new dmax counts for Measure only after a
        // painting: 24 gives 2.
        rms_ = dmax_ / 12.0;
        const std::vector<ValueRow> rows = ValueRows();
        // Placed before the histogram, which needs to know where the names begin.
        const Columns k = PlaceColumns(c, width, rows);
        DrawSharpness(c, width, height);
        DrawNoise(c, k.noiseRight, height);
        DrawValues(c, k, rows);
    });
}
