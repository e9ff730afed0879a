/*
 * Draws a graph in two layers: axes with grid, numbers and bands, and the curves, which OnPaint
 * combines in the window's picture. A writer brackets its AddCurve calls with BeginCurves and
 * EndCurves, holding lock_ in between, while axesLock_ guards the range and the axis settings.
 * Changes raise changed_, and the timer set by Start turns that flag into a painting. The axes
 * layer is redrawn on a posted WM_USER or a resize, so SetAxes does no drawing on its caller's
 * thread.
 */
#include "sigmeter/CGraphWnd2.h"

#include <algorithm>

#include "sigmeter/MeterPaint.h"

using namespace sgm;
using zel::ui::Canvas;

namespace {
constexpr zel::ui::mfc::UINT kChangedTimer = 100500;
// Indexed by a curve's colour; OnPaint limits the index to 3, so colour 4 shares the last pen.
constexpr zel::ui::TColor kPens[4] = {0xFF1E1E, 0xFF3CFF, 0xC832A0, 0xC832A0};
// The plot lies right of the dB numbers and above the TV-line numbers and the caption.
constexpr int kPlotLeft = 30, kBelowPlot = 30;
} // namespace

// Refuses an empty or reversed range and keeps the old one, because DrawAxes and OnPaint divide by
// both spans. The call neither redraws the axes nor raises changed_: a SetAxes after it brings the
// grid into line with the new range.
bool CGraphWnd2::SetRange(double xmin, double xmax, double ymin, double ymax) {
    if (xmax <= xmin || ymax <= ymin)
        return false;
    std::lock_guard hold(axesLock_);
    xmin_ = xmin, xmax_ = xmax, ymin_ = ymin, ymax_ = ymax;
    return true;
}

// A step of zero or less leaves that axis without grid lines and numbers; its unit text is still
// drawn.
void CGraphWnd2::SetAxes(double xfirst, double xstep, const std::string& xunit, const std::string& xformat,
                         double yfirst, double ystep, const std::string& yunit, const std::string& yformat) {
    {
        std::lock_guard hold(axesLock_);
        xfirst_ = xfirst, xstep_ = xstep, xunit_ = xunit, xformat_ = xformat;
        yfirst_ = yfirst, ystep_ = ystep, yunit_ = yunit, yformat_ = yformat;
    }
    changed_ = true;
    PostMessage(zel::ui::mfc::WM_USER, 0, 0); // the axes are drawn on the window's thread
}

zel::ui::mfc::LRESULT CGraphWnd2::WindowProc(zel::ui::mfc::UINT message, zel::ui::mfc::WPARAM wParam,
                                             zel::ui::mfc::LPARAM lParam) {
    if (message == zel::ui::mfc::WM_USER) {
        DrawAxes();
        return 0;
    }
    return CPaintWnd::WindowProc(message, wParam, lParam);
}

// Does not wait for a painting in progress: false means the lock was not taken, and then neither
// AddCurve nor EndCurves may be called. On true the mutex stays locked after the return, so
// EndCurves has to follow on the same thread.
bool CGraphWnd2::BeginCurves() {
    if (!lock_.try_lock())
        return false;
    count_ = 0;
    return true;
}

// Returns the number of curves held so far, or -1 when 16 are already there or the point count is
// out of range; a refused curve leaves the others as they were. A curve of no points is accepted
// and takes a place.
int CGraphWnd2::AddCurve(const double* x, const double* y, int n, int colour) {
    // Called between BeginCurves and EndCurves, with the lock held.
    if (count_ >= kMaxCurves || n > kMaxPoints || n < 0)
        return -1;
    Curve& c = curve_[size_t(count_)];
    c.x.assign(x, x + n);
    c.y.assign(y, y + n);
    // Colours 0 to 4 are kept and others become 0: 7 gives 0, while 4 stays 4.
    c.colour = colour >= 5 || colour < 0 ? 0 : colour;
    return ++count_;
}

void CGraphWnd2::EndCurves() {
    lock_.unlock();
    // Raised after the unlock, so that a timer tick that sees the flag does not find this writer
    // still holding the curves.
    changed_ = true;
}

// Waits for a writer to finish, so the writer itself must not call it between BeginCurves and
// EndCurves.
int CGraphWnd2::CurveCount() const {
    std::lock_guard hold(lock_);
    return count_;
}

// Several changes within one 100 ms tick cost a single painting.
void CGraphWnd2::Start() { SetTimer(kChangedTimer, 100); }

void CGraphWnd2::OnTimer(zel::ui::mfc::UINT id) {
    // The flag is cleared before the painting: a change that arrives during it raises the flag
    // again and is drawn on the next tick.
    if (id == kChangedTimer && changed_.exchange(false))
        OnPaint();
}

void CGraphWnd2::DrawAxes() {
    zel::ui::mfc::CRect client{};
    GetClientRect(&client);
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    std::lock_guard hold(axesLock_);
    // Clamped at zero, as a window smaller than the margins would otherwise give negative layer
    // sizes.
    const int left = kPlotLeft, top = 0, width = std::max(client.Width() - kPlotLeft, 0),
              height = std::max(client.Height() - kBelowPlot, 0);
    axes_.resize(client.Width(), client.Height());
    // The curves' layer covers the plot alone: a curve past the range is cut at the plot's edge
    // rather than drawn over the numbers and captions around it.
    curves_.resize(width, height, zel::ui::toPixel(kGraphBack)); // until the next painting draws them
    Canvas c(axes_);
    c.Brush.Color = kGraphBack;
    c.FillRect(zel::ui::Rect(0, 0, client.Width(), client.Height()));
    const int right = left + width, bottom = top + height;
    const double xspan = xmax_ - xmin_, yspan = ymax_ - ymin_;
    if (bands_) {
        // Pixels for a distance in decibels from the lower end of the range, not from 0 dB: with a
        // span of 40 over 400 pixels, 18 gives 180.
        auto h = [&](double d) { return int(height * d / yspan); };
        const std::pair<double, zel::ui::TColor> bands[] = {
            {0, 0xE6E6FF}, {18, 0xD2FFFF}, {21, 0xE1FFE1}, {27, 0xD2FFFF}, {30, 0xE6E6FF}};
        // Every band is filled from the top of the plot down to its own lower edge, and the next
        // one paints over its upper part. The order must stay ascending: after 18 and 21, the
        // colour of 18 is left only between those two.
        for (auto [d, colour] : bands) {
            c.Brush.Color = colour;
            c.FillRect(zel::ui::Rect(left, top, right, bottom - h(d)));
        }
    }
    c.Pen.Color = kGridColour;
    c.Pen.Width = 1;
    // Both map a value to a pixel, with y turned over as rows count downwards: over 0 to 600 and
    // 600 pixels of width, x = 300 falls at left + 300.
    auto row = [&](double y) { return bottom - int(height * (y - ymin_) / yspan); };
    auto col = [&](double x) { return left + int(width * (x - xmin_) / xspan); };
    if (ystep_ > 0)
        for (double y = yfirst_; y < ymax_; y += ystep_) {
            c.MoveTo(left, row(y));
            c.LineTo(right, row(y));
        }
    if (xstep_ > 0)
        for (double x = xfirst_; x < xmax_; x += xstep_) {
            c.MoveTo(col(x), top);
            c.LineTo(col(x), bottom);
        }
    SetFont(c, 14, 300, 0x000000);
    // A number is written only while half a step still fits to its right, which leaves the corner
    // to the unit. With 600 pixels for 0 to 600 and a step of 100, 500 is written (550 < 600) and
    // 600 is not.
    if (xstep_ > 0)
        for (double x = xfirst_; col(x) - left + width * xstep_ / xspan / 2 < width; x += xstep_)
            Text(c, col(x), bottom + 2, FormatValue(xformat_, x), Align::Left);
    Text(c, right - 2, bottom + 2, xunit_, Align::Right);
    // Starts one step above the first grid line and stops half a step short of the top, where the
    // unit stands.
    if (ystep_ > 0)
        for (double y = yfirst_ + ystep_; y + ystep_ / 2 < ymax_; y += ystep_)
            Text(c, left - 2, row(y) - 5, FormatValue(yformat_, y), Align::Right);
    Text(c, left - 2, top + 2, yunit_, Align::Right);
    if (bands_) {
        Text(c, left + width / 2, bottom + 16, "Разрешение (ТВЛ)", Align::Centre);
        c.Brush.Color = kGridColour;
        c.FrameRect(zel::ui::Rect(left + 5, top + 5, left + 42, top + 32));
        c.Brush.Color = kGraphBack;
        c.FillRect(zel::ui::Rect(left + 6, top + 6, left + 41, top + 31));
        SetFont(c, 17, 500, 0x000000);
        Text(c, left + 10, top + 10, "АЧХ", Align::Left);
    }
    // The fresh layers reach the window's picture on the next timer tick.
    changed_ = true;
}

// The curves are drawn only when the writer does not hold them; the axes are laid under them by AND
// in the window's picture, which the screen takes whole.
void CGraphWnd2::OnPaint() {
    zel::ui::Bitmap& screen = Picture();
    // Until DrawAxes has built layers of the picture's present size there is nothing that fits it.
    if (axes_.empty() || screen.width() != axes_.width() || screen.height() != axes_.height())
        return;
    double xmin, xspan, ymin, yspan; // the range may change from a picture thread meanwhile
    {
        // The range is copied and this lock released before lock_ is tried, so the two mutexes are
        // not held together here.
        std::lock_guard hold(axesLock_);
        xmin = xmin_, xspan = xmax_ - xmin_, ymin = ymin_, yspan = ymax_ - ymin_;
    }
    // If a writer holds the curves, the layer keeps its previous drawing; EndCurves raises
    // changed_, and a later tick draws the new ones.
    if (!curves_.empty() && lock_.try_lock()) {
        std::lock_guard hold(lock_, std::adopt_lock);
        Canvas c(curves_);
        c.Brush.Color = kGraphBack;
        c.FillRect(zel::ui::Rect(0, 0, curves_.width(), curves_.height()));
        const int width = curves_.width(), height = curves_.height();
        for (int i = 0; i < count_; ++i) {
            const Curve& k = curve_[size_t(i)];
            std::vector<int> xy;
            for (size_t j = 0; j < k.x.size(); ++j) {
                xy.push_back(Round(width * (k.x[j] - xmin) / xspan));
                // Larger values lie higher: with a height of 400 and a range of 0 to 40, 10 gives
                // 400 - 100 = 300.
                xy.push_back(height - Round(height * (k.y[j] - ymin) / yspan));
            }
            c.Pen.Color = kPens[std::min(k.colour, 3)]; // index 4 has no pen of its own
            c.Pen.Width = 2;
            // Four numbers are two points, the least that make a line.
            if (xy.size() >= 4)
                c.Polyline(xy.data(), int(xy.size() / 2));
        }
    }
    Canvas c(screen);
    std::lock_guard hold(axesLock_);
    c.BitBlt(0, 0, axes_, zel::ui::RasterOp::SrcCopy);
    // AND leaves the axes unchanged only where the curves' ground has all its colour bits set, so
    // kGraphBack cannot be changed freely.
    c.BitBlt(kPlotLeft, 0, curves_, zel::ui::RasterOp::SrcAnd);
}
