#include "sigmeter/CInfoWnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "sigmeter/MeterPaint.h"

using namespace sgm;

void CInfoWnd::SetSyncAndBurst(double a, double b) {
    std::lock_guard hold(lock_);
    sync_ = a;
    burst_ = b < 0.015 ? 0 : b;
    cable_ = a == 0 ? 0 : (0.3 / a - 1) * 150;
    suppression_ = burst_ == 0 || a == 0 ? 0 : 20 * std::log10(burst_ / 0.286 * 0.3 / a);
}

void CInfoWnd::SetPulseWidth(double p) {
    {
        std::lock_guard hold(lock_);
        pulse_ = p / 10;
    }
    OnPaint();
}

void CInfoWnd::SetFrequencyDeviation(double d) {
    std::lock_guard hold(lock_);
    deviation_ = d;
}

void CInfoWnd::SetResolutions(int r1, int r2) {
    std::lock_guard hold(lock_);
    type1_ = r1, type2_ = r2;
}

void CInfoWnd::SetResolutionKind(int k) {
    if (k == 0)
        return;
    std::lock_guard hold(lock_);
    kind_ = k;
}

double CInfoWnd::CableResistance() const {
    std::lock_guard hold(lock_);
    return cable_;
}

double CInfoWnd::ColourSuppression() const {
    std::lock_guard hold(lock_);
    return suppression_;
}

void CInfoWnd::OnPaint() {
    zel::ui::mfc::CRect client{};
    GetClientRect(&client);
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    zel::ui::Canvas c(Picture());
    c.Brush.Color = kTableBack;
    c.FillRect(zel::ui::Rect(0, 0, client.Width(), client.Height()));
    const int rowHeight = client.Height() / 9;
    const int f = client.Width() < 410 ? 16 : std::min(client.Height() / 9, 17);
    const int valueX = f * 96 / 7, normX = valueX + f * 36 / 7;
    std::lock_guard hold(lock_);
    char v[64];
    auto row = [&](int i, const char* name, const std::string& value, const char* norm, zel::ui::TColor colour) {
        SetFont(c, f, 500, kTableText);
        Text(c, 10, 5 + i * rowHeight, name, Align::Left);
        SetFont(c, f, 600, colour);
        Text(c, valueX, 5 + i * rowHeight, value, Align::Left);
        SetFont(c, f, 500, kNormText);
        Text(c, normX, 5 + i * rowHeight, norm, Align::Left);
    };
    auto judge = [](double value, double low, double high) {
        return value >= low && value <= high ? kGreen : kRed;
    };
    SetFont(c, f, 600, kTableText);
    Text(c, 10, 5, "Параметр", Align::Left);
    Text(c, valueX, 5, "Значение", Align::Left);
    Text(c, normX, 5, "Норма", Align::Left);
    std::snprintf(v, sizeof v, "%.3f В", sync_);
    row(1, "Синхроимпульс", v, "0.3 В", judge(sync_, 0.27, 0.33));
    std::snprintf(v, sizeof v, "%.3f В", burst_);
    row(2, "Вспышка", v, "0.286 В", judge(burst_, 0.2, 0.4));
    std::snprintf(v, sizeof v, "%.2f мкс", pulse_);
    row(3, "Длительность", v, "4.7 мкс", judge(pulse_, 4.5, 4.9));
    std::snprintf(v, sizeof v, "%.3f %%", deviation_ * 100);
    row(4, "Отклонение частоты", v, "", kTableText);
    std::snprintf(v, sizeof v, "%.0f Ом", cable_);
    row(5, "Сопротивление кабеля", v, "", kTableText);
    std::snprintf(v, sizeof v, "%.1f дБ", suppression_);
    row(6, "Подавление цвета", v, "", kTableText);
    std::snprintf(v, sizeof v, "%i ТВЛ", kind_ & 1 ? type1_ : type2_);
    row(7, "Разрешение", v, "", kTableText);
}
