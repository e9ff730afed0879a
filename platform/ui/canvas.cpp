#include "platform/ui/canvas.h"

#include "platform/ui/qt_platform.h"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

namespace zel::ui {

namespace {

QColor qcolor(TColor c) {
    const TColor v = resolveColor(c);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

QFont qfont(const TFont& f) {
    QFont q(QString::fromStdString(f.Name));
    q.setPixelSize(f.Size > 0 ? (f.Size * 96 + 36) / 72 : f.Size < 0 ? -f.Size : 11);
    q.setBold(f.Style & fsBold);
    q.setItalic(f.Style & fsItalic);
    q.setUnderline(f.Style & fsUnderline);
    q.setStrikeOut(f.Style & fsStrikeOut);
    return q;
}

// A QImage that draws straight into the bitmap's pixels.
QImage wrap(Bitmap& b) {
    return QImage(reinterpret_cast<uchar*>(b.data()), b.width(), b.height(), b.width() * 4, QImage::Format_RGB32);
}

QPen qpen(const TPen& p) {
    if (p.Style == PenStyle::Clear)
        return QPen(Qt::NoPen);
    QPen q(qcolor(p.Color));
    q.setWidth(p.Width < 1 ? 1 : p.Width);
    q.setStyle(p.Style == PenStyle::Dash ? Qt::DashLine : p.Style == PenStyle::Dot ? Qt::DotLine : Qt::SolidLine);
    q.setCapStyle(Qt::FlatCap);
    return q;
}

} // namespace

void ensureQtGui() {
    if (QCoreApplication::instance())
        return;
    // The platform goes on the application's command line, not into the environment that the
    // programs it starts (a web browser) inherit.
    static std::string platform = qtPlatformFor(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                                std::getenv("WAYLAND_DISPLAY"));
    static char name[] = "zel", option[] = "-platform";
    static char* argv[] = {name, option, platform.data(), nullptr};
    static int argc = platform.empty() ? 1 : 3;
    new QApplication(argc, argv);  // lives as long as the process, like the platform's own
    // The platform's window font is narrower than this machine's sans serif; its designed captions
    // fit their controls only in a font of its width.
    QFont::insertSubstitutions("MS Sans Serif", {"DejaVu Sans Condensed", "Liberation Sans"});
    // Arial's metrics where it is missing: its own substitute, else the narrower sans serif.
    QFont::insertSubstitutions("Arial", {"Liberation Sans", "DejaVu Sans Condensed"});
}

void Canvas::LineTo(int x, int y) {
    if (target_->empty() || Pen.Style == PenStyle::Clear)
        return MoveTo(x, y);
    if (Pen.Width <= 1 && Pen.Style == PenStyle::Solid) {
        // Bresenham from the pen position up to, not including, the end point.
        const uint32_t px = toPixel(Pen.Color);
        int cx = penX_, cy = penY_;
        const int dx = std::abs(x - cx), dy = -std::abs(y - cy);
        const int sx = cx < x ? 1 : -1, sy = cy < y ? 1 : -1;
        int err = dx + dy;
        while (cx != x || cy != y) {
            target_->setPixel(cx, cy, px);
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                cx += sx;
            }
            if (e2 <= dx) {
                err += dx;
                cy += sy;
            }
        }
    } else {
        QImage img = wrap(*target_);
        QPainter p(&img);
        p.setPen(qpen(Pen));
        p.drawLine(penX_, penY_, x, y);
    }
    MoveTo(x, y);
}

void Canvas::Rectangle(int l, int t, int r, int b) {
    if (r <= l || b <= t || target_->empty())
        return;
    if (Brush.Style == BrushStyle::Solid)
        FillRect(Rect(l, t, r, b));
    if (Pen.Style == PenStyle::Clear)
        return;
    QImage img = wrap(*target_);
    QPainter p(&img);
    QPen pen = qpen(Pen);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.drawRect(l, t, r - l - 1, b - t - 1);
}

void Canvas::FillRect(const TRect& r) {
    const int l = std::max(r.Left, 0), t = std::max(r.Top, 0);
    const int rr = std::min(r.Right, target_->width()), bb = std::min(r.Bottom, target_->height());
    const uint32_t px = toPixel(Brush.Color);
    for (int y = t; y < bb; ++y)
        std::fill(target_->row(y) + l, target_->row(y) + std::max(l, rr), px);
}

void Canvas::FrameRect(const TRect& r) {
    TPen saved = Pen;
    Pen = TPen{Brush.Color, 1, PenStyle::Solid};
    BrushStyle bs = Brush.Style;
    Brush.Style = BrushStyle::Clear;
    Rectangle(r);
    Brush.Style = bs;
    Pen = saved;
}

void Canvas::Ellipse(int l, int t, int r, int b) {
    if (target_->empty())
        return;
    QImage img = wrap(*target_);
    QPainter p(&img);
    p.setPen(qpen(Pen));
    p.setBrush(Brush.Style == BrushStyle::Solid ? QBrush(qcolor(Brush.Color)) : QBrush(Qt::NoBrush));
    p.drawEllipse(l, t, r - l - 1, b - t - 1);
}

void Canvas::Polyline(const int* xy, int points) {
    if (points < 1)
        return;
    MoveTo(xy[0], xy[1]);
    for (int i = 1; i < points; ++i)
        LineTo(xy[2 * i], xy[2 * i + 1]);
}

void Canvas::TextOut(int x, int y, const std::string& utf8) {
    if (target_->empty())
        return;
    ensureQtGui();
    QImage img = wrap(*target_);
    QPainter p(&img);
    const QFont f = qfont(Font);
    p.setFont(f);
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const QFontMetrics m(f);
    if (Brush.Style == BrushStyle::Solid)
        p.fillRect(QRect(x, y, m.horizontalAdvance(text), m.height()), qcolor(Brush.Color));
    p.setPen(qcolor(Font.Color));
    p.drawText(x, y + m.ascent(), text);
}

int Canvas::TextWidth(const std::string& utf8) {
    ensureQtGui();
    return QFontMetrics(qfont(Font)).horizontalAdvance(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

int Canvas::TextHeight(const std::string&) {
    ensureQtGui();
    return QFontMetrics(qfont(Font)).height();
}

uint32_t Canvas::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= target_->width() || y >= target_->height())
        return 0;
    return target_->pixel(x, y);
}

void Canvas::SetPixel(int x, int y, TColor c) { target_->setPixel(x, y, toPixel(c)); }

void Canvas::Draw(int x, int y, const Bitmap& pic) { BitBlt(x, y, pic, RasterOp::SrcCopy); }

void Canvas::BitBlt(int x, int y, const Bitmap& pic, RasterOp op) {
    const int x0 = std::max(x, 0), x1 = std::min(x + pic.width(), target_->width());
    if (x0 >= x1)
        return;
    for (int sy = 0; sy < pic.height(); ++sy) {
        const int ty = y + sy;
        if (ty < 0 || ty >= target_->height())
            continue;
        const uint32_t* from = pic.row(sy) + (x0 - x);
        uint32_t* to = target_->row(ty) + x0;
        if (op == RasterOp::SrcAnd)
            for (int i = 0; i < x1 - x0; ++i)
                to[i] &= from[i];
        else
            std::copy(from, from + (x1 - x0), to);
    }
}

void Canvas::StretchDraw(const TRect& r, const Bitmap& pic) {
    if (pic.empty() || r.width() <= 0 || r.height() <= 0)
        return;
    for (int ty = std::max(r.Top, 0); ty < std::min(r.Bottom, target_->height()); ++ty) {
        const int sy = int(int64_t(ty - r.Top) * pic.height() / r.height());
        for (int tx = std::max(r.Left, 0); tx < std::min(r.Right, target_->width()); ++tx)
            target_->row(ty)[tx] = pic.pixel(int(int64_t(tx - r.Left) * pic.width() / r.width()), sy);
    }
}

} // namespace zel::ui
