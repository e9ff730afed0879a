#include "platform/ui/tests/screen_checks.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>

#include "platform/ui/tests/user_hands.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zel::ui::testing {

using namespace zel::ui::vcl;

QImage shot(zel::ui::qt::QtBackend& backend, TForm& form, const std::filesystem::path& png) {
    backend.screenshot(form, png);
    return QImage(QString::fromStdString(png.string()));
}

int darkest(const QImage& img, int left, int top, int right, int bottom) {
    int best = 3 * 255;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const QColor p(img.pixel(x, y));
            best = std::min(best, p.red() + p.green() + p.blue());
        }
    return best;
}

namespace {

void checkLabels(zel::ui::qt::QtBackend& backend, TForm& form, TWinControl* parent, int left, int top,
                 const std::filesystem::path& png) {
    constexpr int kMore = 40;
    for (auto& child : parent->children()) {
        if (!child->showing())
            continue;
        if (auto* w = dynamic_cast<TWinControl*>(child.get()))
            checkLabels(backend, form, w, left + w->Left, top + w->Top, png);
        if (!dynamic_cast<TLabel*>(child.get()) || child->Caption.empty())
            continue;
        // Controls beside the label would cover what runs past its edge: they are hidden for this.
        std::vector<TControl*> hidden;
        for (auto& other : parent->children())
            if (other.get() != child.get() && other->Visible && other->Left < child->Left + child->Width + kMore &&
                other->Left + other->Width > child->Left + child->Width && other->Top < child->Top + child->Height &&
                other->Top + other->Height > child->Top)
                hidden.push_back(other.get()), other->Visible = false;
        const QImage normal = shot(backend, form, png);
        child->Width += kMore;
        const QImage wide = shot(backend, form, png);
        child->Width -= kMore;
        for (TControl* other : hidden)
            other->Visible = true;
        // Letters, not the label's own background, which a static text paints over what lies beside.
        const QColor ink(QRgb(zel::ui::toPixel(child->Font.Color)));
        auto isInk = [&](QRgb p) {
            const QColor c(p);
            return std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                       std::abs(c.blue() - ink.blue()) <
                   150;
        };
        const int x0 = left + child->Left + child->Width, y0 = top + child->Top;
        int letters = 0;
        for (int y = y0; y < y0 + child->Height && y < normal.height(); ++y)
            for (int x = x0; x < x0 + kMore && x < normal.width(); ++x)
                letters += normal.pixel(x, y) != wide.pixel(x, y) && isInk(wide.pixel(x, y));
        EXPECT_EQ(letters, 0) << child->Name << " \"" << child->Caption << "\" is cut";
    }
}

} // namespace

namespace {

struct Box {
    int left, top, right, bottom;
    bool meets(const Box& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

Box boxOf(const TControl& c) { return {c.Left, c.Top, c.Left + c.Width, c.Top + c.Height}; }

// Where a panel's widget draws its caption, in the panel's own pixels (empty when not shown).
Box captionBox(const TForm& form, const TPanel& panel) {
    QWidget* window = zel::ui::testing::windowOf(form);
    auto* w = window ? window->findChild<QLabel*>(QString::fromStdString(panel.Name)) : nullptr;
    if (!w || panel.Caption.empty())
        return {0, 0, 0, 0};
    const QString caption = QString::fromStdString(panel.Caption);
    const QFontMetrics metrics(w->font());
    const QRect text = w->style()->itemTextRect(metrics, w->contentsRect(), int(w->alignment()), true, caption);
    // Blanks around a caption make room for what the panel holds: only the letters count.
    const qsizetype first = caption.size() - QString(caption).remove(QRegularExpression("^ +")).size();
    const qsizetype last = caption.size() - QString(caption).remove(QRegularExpression(" +$")).size();
    return {text.left() + metrics.horizontalAdvance(caption.left(first)), text.top(),
            text.right() + 1 - metrics.horizontalAdvance(caption.right(last)), text.bottom() + 1};
}

void siblingOverlaps(const TForm& form, const TWinControl& parent, std::vector<std::string>& found) {
    std::vector<const TControl*> shown;
    for (auto& c : parent.children())
        if (c->Visible && c->Width > 0 && c->Height > 0)
            shown.push_back(c.get());
    if (auto* panel = dynamic_cast<const TPanel*>(&parent)) {
        const Box caption = captionBox(form, *panel);
        for (const TControl* c : shown)
            if (caption.meets(boxOf(*c)))
                found.push_back(panel->Name + " caption / " + c->Name);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        const TControl& a = *shown[i];
        if (auto* w = dynamic_cast<const TWinControl*>(&a))
            siblingOverlaps(form, *w, found);
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (boxOf(a).meets(boxOf(*shown[j])))
                found.push_back(a.Name + " / " + shown[j]->Name);
    }
}

} // namespace

std::vector<std::string> overlaps(const TForm& form) {
    std::vector<std::string> found;
    siblingOverlaps(form, form, found);
    return found;
}

std::vector<std::string> cutTitles(const TForm& form) {
    std::vector<std::string> found;
    QWidget* window = zel::ui::testing::windowOf(form);
    if (!window)
        return found;
    for (auto* box : window->findChildren<QGroupBox*>())
        if (box->isVisible() && !box->title().isEmpty() &&
            QFontMetrics(box->font()).horizontalAdvance(box->title()) + 2 * 6 > box->width())
            found.push_back(box->objectName().toStdString() + " \"" + box->title().toStdString() + "\"");
    return found;
}

void expectNoCutLabels(zel::ui::qt::QtBackend& backend, TForm& form, const std::filesystem::path& png) {
    checkLabels(backend, form, &form, 0, 0, png);
}

} // namespace zel::ui::testing
