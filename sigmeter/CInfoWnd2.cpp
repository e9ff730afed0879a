#include "sigmeter/CInfoWnd2.h"

#include <algorithm>
#include <cstdio>

#include "sigmeter/MeterPaint.h"

using namespace sgm;

void CInfoWnd2::SetSharpness(double s) {
    std::lock_guard hold(lock_);
    sharpness_ = s;
    if (s > peak_)
        peak_ = s;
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

void CInfoWnd2::ClearValues() {
    std::lock_guard hold(lock_);
    snr_ = 0, agc_ = 0, dmax_ = 0, dmin_ = 0;
}

double CInfoWnd2::Peak() const {
    std::lock_guard hold(lock_);
    return peak_;
}

void CInfoWnd2::OnPaint() {
    zel::ui::mfc::CRect client{};
    GetClientRect(&client);
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    zel::ui::Canvas c(Picture());
    c.Brush.Color = kTableBack;
    c.FillRect(zel::ui::Rect(0, 0, client.Width(), client.Height()));
    std::lock_guard hold(lock_);
    // The sharpness bar, with the held peak as a line.
    const int barTop = 30, barHeight = std::max(client.Height() - 40, 0);
    const int bar = int(std::clamp(sharpness_, 0.0, 1.0) * barHeight);
    const int peak = int(std::clamp(peak_, 0.0, 1.0) * barHeight);
    c.Brush.Color = kGreen;
    c.FillRect(zel::ui::Rect(10, barTop + barHeight - bar, 40, barTop + barHeight));
    c.Pen.Color = kRed;
    c.MoveTo(8, barTop + barHeight - peak);
    c.LineTo(42, barTop + barHeight - peak);
    char v[64];
    SetFont(c, 16, 500, kTableText);
    std::snprintf(v, sizeof v, "Резкость: %.3f", sharpness_);
    Text(c, 60, 10, v, Align::Left);
    std::snprintf(v, sizeof v, "Dmin: %.2f   dmax: %i", dmin_, dmax_);
    Text(c, 60, 35, v, Align::Left);
    std::snprintf(v, sizeof v, "Разрешение: %i x %i ТВЛ", horizontal_, vertical_);
    Text(c, 60, 60, v, Align::Left);
    std::snprintf(v, sizeof v, "Сигнал / шум: %.1f дБ   AGC: %.1f дБ", snr_, agc_);
    Text(c, 60, 85, v, Align::Left);
}
