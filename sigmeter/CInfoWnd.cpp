/*
 * Keeps the latest signal figures under a lock, derives the cable resistance and the colour
 * suppression from the sync and burst amplitudes, and paints them as a table with norms and
 * colours. Setters store values, Rows turns them into texts in one locked pass, and OnPaint lays
 * these out in columns fitted to the width. Only SetPulseWidth and OnSize repaint, so what the
 * other setters store appears with the next painting.
 */
#include "sigmeter/CInfoWnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "sigmeter/MeterPaint.h"

using namespace sgm;

// The cable figure is the loss against a 0.3 V sync: 0.3 gives 0 Ohm and 0.25 gives (1.2 - 1) *
// 150 = 30. A zero amplitude gives 0 rather than a division by zero.
void CInfoWnd::SetSyncAndBurst(double a, double b) {
    std::lock_guard hold(lock_);
    sync_ = a;
    // A burst below 0.015 counts as none, which also sets the suppression to 0.
    burst_ = b < 0.015 ? 0 : b;
    cable_ = a == 0 ? 0 : (0.3 / a - 1) * 150;
    // Without a sync amplitude the ratio has no value: 0, as for no burst, not an infinity.
    suppression_ = burst_ == 0 || a == 0 ? 0 : 20 * std::log10(burst_ / 0.286 * 0.3 / a);
}

// Takes tenths of the unit shown: 47 reads as 4.70. The lock is released before OnPaint, because
// Rows takes the same mutex.
void CInfoWnd::SetPulseWidth(double p) {
    {
        std::lock_guard hold(lock_);
        pulse_ = p / 10;
    }
    OnPaint();
}

// A fraction, shown as a percentage with its sign turned: 0.01 reads as -1.000.
void CInfoWnd::SetFrequencyDeviation(double d) {
    std::lock_guard hold(lock_);
    deviation_ = d;
}

void CInfoWnd::SetResolutions(int r1, int r2) {
    std::lock_guard hold(lock_);
    type1_ = r1, type2_ = r2;
}

// Zero is ignored and the last kind stands; kinds 2 and 3 make Rows show the second resolution,
// others the first.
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

zel::ui::TColor CInfoWnd::SyncColour(double a) {
    if (a == 0)
        return kTableText;
    if (a >= 0.302 && a <= 0.31)
        return kGreen;
    if (a >= 0.299 && a < 0.302)
        return kTableText;
    if (a >= 0.23 && a < 0.299)
        return kGreen;
    if (a >= 0.17 && a < 0.23)
        return kOrange;
    return kRed;
}

// Outside its norm of 0 to 25 Ohm the cable reads in red, as a sync amplitude out of range does.
zel::ui::TColor CInfoWnd::CableColour(double ohms) {
    return ohms < 0 || ohms > 25 ? kRed : kTableText;
}

std::vector<CInfoWnd::Row> CInfoWnd::Rows() const {
    std::lock_guard hold(lock_);
    // A negative amplitude is shown as 0 and so takes the plain colour, not red.
    const double a = std::max(sync_, 0.0);
    // A trifle below zero, such as -0.04, would print as "-0.0" and in red; it is taken as 0.
    const double cable = cable_ > -0.1 && cable_ < 0 ? 0 : cable_;
    // The sync amplitude is cut to five characters, not rounded: 0.29978 reads 0.299.
    return {
        {"Амплитуда синхроимпульса (В): ", "0.230 - 0.310", FormatValue("%5.5f", a).substr(0, 5), SyncColour(a)},
        {"Длительность импульса (мкс): ", "4.5 - 5.0", FormatValue("%.2f", pulse_), kTableText},
        {"Отклонение от 50 Гц (%): ", "-2 - +2", FormatValue("%.3f", -100 * deviation_), kTableText},
        {"Амплитуда пачки 4.43 МГц (В): ", "0.2 - 0.3", FormatValue("%.3f", burst_), kTableText},
        {"Сопротивление кабеля (Ом): ", "0 - 25", FormatValue("%.1f", cable), CableColour(cable)},
        {"Подавление цвета (дБ): ", "-6.0 - 0", FormatValue("%.2f", suppression_), kTableText},
        {"Разрешение при -12дБ (ТВЛ): ", "", std::to_string(kind_ == 2 || kind_ == 3 ? type2_ : type1_), kTableText},
    };
}

void CInfoWnd::OnSize(int cx, int cy) {
    // A ninth of the height for each line: the header, seven rows and one to spare.
    rowHeight_ = cy / 9;
    font_ = cx < 410 ? 16 : std::min(cy / 9, 17);
    OnPaint();
}

// Each column starts a gap after the widest text of the one before, as wide as the font draws it;
// where the three columns do not fit the width, the font is made smaller until they do.
CInfoWnd::Columns CInfoWnd::PlaceColumns(zel::ui::Canvas& c, int width, const std::vector<Row>& rows) const {
    constexpr int kSmallest = 10;
    Columns k;
    for (k.font = font_;; --k.font) {
        const int gap = k.font / 3; // with the names' closing space, a clear half letter or more
        SetFont(c, k.font, 600, kTableText);
        // Measured in the header's heavier weight first, then in the rows' weight, as OnPaint
        // draws them; a column takes the wider of the two.
        int names = 0, values = c.TextWidth("Измерено"), norms = c.TextWidth("Норма");
        SetFont(c, k.font, 500, kTableText);
        for (const Row& row : rows) {
            names = std::max(names, c.TextWidth(row.name));
            values = std::max(values, c.TextWidth(row.value));
            norms = std::max(norms, c.TextWidth(row.norm));
        }
        // The values start no further left than a distance that grows with the font: 192 pixels at
        // size 14.
        k.value = std::max(k.font * 96 / 7, kNameX + names + gap);
        k.norm = k.value + values + gap;
        // At the smallest size the placement is accepted even where it does not fit, which ends
        // the loop.
        if (k.norm + norms <= width || k.font == kSmallest)
            return k;
    }
}

void CInfoWnd::OnPaint() {
    // Copied before drawing, so that setters on other threads do not wait for the painting.
    const std::vector<Row> rows = Rows();
    PaintBuffered(*this, kTableBack, [&](zel::ui::Canvas& c, int width, int) {
        const Columns k = PlaceColumns(c, width, rows);
        SetFont(c, k.font, 600, kTableText);
        Text(c, kNameX, 5, "Параметр", Align::Left);
        Text(c, k.norm, 5, "Норма", Align::Left);
        Text(c, k.value, 5, "Измерено", Align::Left);
        int y = 5;
        for (const Row& row : rows) {
            y += rowHeight_;
            SetFont(c, k.font, 500, kTableText);
            Text(c, kNameX, y, row.name, Align::Left);
            SetFont(c, k.font, 500, kNormText);
            Text(c, k.norm, y, row.norm, Align::Left);
            SetFont(c, k.font, 500, row.colour);
            Text(c, k.value, y, row.value, Align::Left);
        }
    });
}
