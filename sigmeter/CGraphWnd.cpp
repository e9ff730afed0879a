/*
 * Draws a pulse profile as a graph built from three bitmaps: axes, curve and message. Changes to
 * ranges, texts or pen width redraw the axes layer at once, while a new profile is only stored and
 * appears when the repaint timer next calls OnPaint. A message is stored under the lock and
 * announced by a posted WM_USER, so its timer starts in the window's own message handling.
 * DrawAxes takes the lock itself, so callers let go of it first; DrawCurve and DrawMessage rely on
 * the caller holding it.
 */
#include "sigmeter/CGraphWnd.h"

#include <algorithm>
#include <cmath>

#include "sigmeter/MeterPaint.h"

using namespace sgm;
using zel::ui::Canvas;

namespace {
constexpr zel::ui::mfc::UINT kRepaintTimer = 1006, kMessageTimer = 1005;
constexpr zel::ui::TColor kCurveColour = 0xFF462D;

// A step larger than the span becomes the span; a first grid value outside its range the minimum.
void Normalise(double& min, double& max, double& step, double& first) {
    // Drawing divides by the span, so it must not be zero. For a range of 0 to 10, a step of 20
    // becomes 10 and a first value of 12 becomes 0. A step of zero or less passes through, and
    // DrawAxes then leaves out that grid.
    if (max <= min)
        max = min + 1;
    step = std::min(step, max - min);
    if (first < min || first > max)
        first = min;
}
} // namespace

void CGraphWnd::SetRange(double xmin, double xmax, double xstep, double xfirst, double ymin, double ymax,
                         double ystep, double yfirst) {
    {
        // The inner block ends the lock before DrawAxes takes it.
        std::lock_guard hold(lock_);
        Normalise(xmin, xmax, xstep, xfirst);
        Normalise(ymin, ymax, ystep, yfirst);
        xmin_ = xmin, xmax_ = xmax, xstep_ = xstep, xfirst_ = xfirst;
        ymin_ = ymin, ymax_ = ymax, ystep_ = ystep, yfirst_ = yfirst;
    }
    DrawAxes();
}

void CGraphWnd::SetAxisTexts(const std::string& xunit, const std::string& xformat, const std::string& yunit,
                             const std::string& yformat) {
    {
        std::lock_guard hold(lock_);
        xunit_ = xunit, xformat_ = xformat, yunit_ = yunit, yformat_ = yformat;
    }
    DrawAxes();
}

void CGraphWnd::SetLineWidth(int w) {
    penWidth_ = std::max(w, 1);
    DrawAxes();
}

void CGraphWnd::SetGraphVisible(bool on) {
    // Switching off only stops further painting; the picture composed last is not cleared.
    visible_ = on;
    if (on)
        DrawAxes();
}

void CGraphWnd::SetPulseProfile(const double* x, const double* y, int n, int reference) {
    std::lock_guard hold(lock_);
    // A negative count stores an empty profile, and points past kMaxPoints are dropped. The
    // reference counts from 1 and is checked in DrawCurve, not here.
    n = std::clamp(n, 0, kMaxPoints);
    px_.assign(x, x + n);
    py_.assign(y, y + n);
    reference_ = reference;
    newData_ = true;
}

void CGraphWnd::ShowMessage(int ticks, const std::string& line1, const std::string& line2, const std::string& line3,
                            uint32_t colour) {
    {
        std::lock_guard hold(lock_);
        line1_ = line1.substr(0, 499), line2_ = line2.substr(0, 499), line3_ = line3.substr(0, 499);
        messageColour_ = colour;
        // Counted down once per 100 ms tick of the message timer, so 30 lasts about three seconds.
        remaining_ = ticks;
        messageActive_ = true;
    }
    // The measurement runs on a picture thread; the window's timer belongs to the window's thread.
    PostMessage(zel::ui::mfc::WM_USER, 0, 0);
}

bool CGraphWnd::MessageActive() const {
    std::lock_guard hold(lock_);
    return messageActive_;
}

std::string CGraphWnd::MessageShown() const {
    std::lock_guard hold(lock_);
    // Becomes empty as soon as the time runs out, while MessageActive() stays true until OnPaint
    // clears the flag.
    return messageActive_ && remaining_ > 0 ? line1_ : std::string();
}

void CGraphWnd::Start() { SetTimer(kRepaintTimer, 100); }

zel::ui::mfc::LRESULT CGraphWnd::WindowProc(zel::ui::mfc::UINT message, zel::ui::mfc::WPARAM wParam,
                                            zel::ui::mfc::LPARAM lParam) {
    if (message == zel::ui::mfc::WM_USER) { // a message was shown: draw it and count its time down
        SetTimer(kMessageTimer, 100);
        DrawAxes();
        return 0;
    }
    return CPaintWnd::WindowProc(message, wParam, lParam);
}

void CGraphWnd::OnTimer(zel::ui::mfc::UINT id) {
    if (id == kRepaintTimer) {
        if (visible_)
            OnPaint();
        return;
    }
    if (id == kMessageTimer) {
        std::lock_guard hold(lock_);
        if (remaining_ > 0)
            --remaining_;
        // Only the countdown stops here; OnPaint sees the zero, clears the message and redraws the
        // axes.
        if (remaining_ == 0)
            KillTimer(kMessageTimer);
    }
}

CGraphWnd::Plot CGraphWnd::Area() const {
    zel::ui::mfc::CRect r{};
    GetClientRect(&r);
    // Leaves 30 pixels at the left and at the bottom for labels: a client area of 630 x 330 gives
    // a plot of 600 x 300.
    return Plot{30, 0, std::max(r.right - 30, 0), std::max(r.bottom - 30, 0)};
}

void CGraphWnd::DrawAxes() {
    zel::ui::mfc::CRect client{};
    GetClientRect(&client);
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    std::lock_guard hold(lock_);
    axes_.resize(client.Width(), client.Height());
    curve_.resize(client.Width(), client.Height(), zel::ui::toPixel(kGraphBack));
    Canvas c(axes_);
    c.Brush.Color = kGraphBack;
    c.FillRect(zel::ui::Rect(0, 0, client.Width(), client.Height()));
    const Plot p = Area();
    const int bottom = p.top + p.height, right = p.left + p.width;
    const double xspan = xmax_ - xmin_, yspan = ymax_ - ymin_;
    c.Pen.Color = kGridColour;
    c.Pen.Width = 1;
    // A step of zero would never reach ymax_, hence the test. Rows count downwards: with a height
    // of 300 and a range of 0 to 1, the value 0.25 lies on row 225.
    if (ystep_ > 0)
        for (double y = yfirst_; y < ymax_; y += ystep_) {
            const int row = bottom - int(p.height * (y - ymin_) / yspan);
            c.MoveTo(p.left, row);
            c.LineTo(right, row);
        }
    // The step only switches these lines on; they stand one scaled unit apart, like the labels
    // below.
    if (xstep_ > 0)
        for (double d = xfirst_ * kXScale; d < xspan * kXScale; d += 1) {
            const int col = p.left + int(p.width * d / (xspan * kXScale));
            c.MoveTo(col, p.top);
            c.LineTo(col, bottom);
        }
    c.Brush.Color = kGridColour;
    c.FrameRect(zel::ui::Rect(p.left + 5, p.top + 5, p.left + 123, p.top + 32));
    c.Brush.Color = kGraphBack;
    c.FillRect(zel::ui::Rect(p.left + 6, p.top + 6, p.left + 122, p.top + 31));
    SetFont(c, 17, 500, 0x000000);
    Text(c, p.left + 10, p.top + 10, "Синхроимпульс", Align::Left);
    SetFont(c, 14, 300, 0x000000);
    const double unit = p.width / (xspan * kXScale);
    for (int k = 0;; ++k) {
        // Stops where less than half a unit is left, which keeps the right end free for the unit
        // text. With a width of 600 and 10 units, the last label is k = 9 at 540. A width of zero
        // stops at once.
        const double pos = k * unit;
        if (pos + unit / 2 >= p.width)
            break;
        Text(c, p.left + int(pos), bottom + 2, FormatValue(xformat_, xmin_ * kXScale + k), Align::Left);
    }
    Text(c, right - 2, bottom + 2, xunit_, Align::Right);
    if (ystep_ > 0)
        for (int k = 1;; ++k) {
            // Starts one step above ymin_ and stops half a step short of ymax_, where the unit
            // text stands: 0 to 1 by 0.25 labels 0.25, 0.5 and 0.75.
            const double v = ymin_ + k * ystep_;
            if (v + ystep_ / 2 >= ymax_)
                break;
            const int row = bottom - int(p.height * (v - ymin_) / yspan);
            Text(c, p.left - 2, row - 5, FormatValue(yformat_, v), Align::Right);
        }
    Text(c, p.left - 2, p.top + 2, yunit_, Align::Right);
    DrawMessage();
}

// The message layer (lock held): framed lines while the message has time left, else empty.
void CGraphWnd::DrawMessage() {
    const Plot p = Area();
    const int w = std::max(p.width - 10, 0);
    message_.resize(w, 60, zel::ui::toPixel(kGraphBack));
    if (!messageActive_ || remaining_ <= 0) {
        // Turns a negative count into 0, the exact value OnPaint tests for to end the message.
        remaining_ = 0;
        return;
    }
    Canvas c(message_);
    c.Brush.Color = kGraphBack;
    c.FillRect(zel::ui::Rect(0, 0, w, 60));
    c.Brush.Color = kGridColour;
    c.FrameRect(zel::ui::Rect(0, 0, w, 60));
    SetFont(c, 18, 600, messageColour_);
    Text(c, 10, 10, line1_, Align::Left);
    Text(c, 10, 30, line2_, Align::Left);
}

// The curve layer (lock held): the profile, aligned on its reference point, on the ground colour.
void CGraphWnd::DrawCurve() {
    Canvas c(curve_);
    c.Brush.Color = kGraphBack;
    c.FillRect(zel::ui::Rect(0, 0, curve_.width(), curve_.height()));
    const Plot p = Area();
    const int n = int(px_.size());
    if (n == 0 || p.width <= 0 || p.height <= 0)
        return;
    // A reference outside the profile (none found) leaves the profile unaligned.
    const double shift = reference_ >= 1 && reference_ <= n ? 0.3 - py_[size_t(reference_ - 1)] : 0;
    // The shift puts the reference point at 0.3: a value of 0.5 there moves the whole profile by
    // -0.2.
    const double xspan = xmax_ - xmin_, yspan = ymax_ - ymin_;
    std::vector<int> xy;
    for (int i = 0; i < n; ++i) {
        const int x = Round(p.width * (px_[size_t(i)] - xmin_) / xspan) + p.left;
        int y = p.height + p.top - Round(p.height * (py_[size_t(i)] + shift - ymin_) / yspan);
        // The inner max keeps the upper limit from falling below the lower one in a very low plot,
        // which std::clamp does not allow.
        y = i == 0 ? std::min(y, p.height - 1) : std::clamp(y, 1, std::max(p.height - 1, 1));
        xy.push_back(x);
        xy.push_back(y);
        // Taking off the left margin of 30 gives the column within the plot. The first point to
        // reach the right edge is still part of the line, so the curve runs up to it.
        if (x - 30 >= p.width - 1)
            break;
    }
    c.Pen.Color = kCurveColour;
    c.Pen.Width = penWidth_;
    c.Polyline(xy.data(), int(xy.size() / 2));
}

// Axes, then the curve ANDed over them, then the message: composed in the window's picture, which
// the screen takes whole.
void CGraphWnd::OnPaint() {
    if (!visible_ || axes_.empty())
        return;
    bool ended = false;
    {
        std::lock_guard hold(lock_);
        // The flag is cleared under the lock, but the redraw waits until the block has released
        // it.
        if (messageActive_ && remaining_ == 0) {
            messageActive_ = false;
            ended = true;
        }
    }
    if (ended)
        DrawAxes();
    std::lock_guard hold(lock_);
    zel::ui::Bitmap& screen = Picture();
    // After a change of window size the layers keep the old size until the next DrawAxes; until
    // then nothing is composed.
    if (screen.width() != axes_.width() || screen.height() != axes_.height())
        return;
    DrawCurve();
    Canvas c(screen);
    c.BitBlt(0, 0, axes_, zel::ui::RasterOp::SrcCopy);
    c.BitBlt(0, 0, curve_, zel::ui::RasterOp::SrcAnd);
    // Copied last, so it covers axes and curve. Column 35 is 5 pixels inside the plot, matching
    // the layer's width of the plot less 10.
    if (messageActive_)
        c.BitBlt(35, 40, message_, zel::ui::RasterOp::SrcCopy);
    newData_ = false;
}
