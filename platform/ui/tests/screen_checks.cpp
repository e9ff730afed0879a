/*
 * Looks for layout faults in a shown form, either by comparing the pixels of two renderings or by
 * measuring captions with the fonts and style of the Qt widgets. Apart from expectNoCutLabels,
 * which fails the running test itself, the fault checks return a list of strings, empty when
 * nothing was found. Those that measure widgets also return an empty list when the form has no
 * window, so the form must be shown first. Widgets are tied to controls by name. The checks walk
 * nested controls recursively or let Qt search the window at every depth.
 */
#include "platform/ui/tests/screen_checks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyleOptionComboBox>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>

#include "platform/ui/tests/user_hands.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zel::ui::testing {

using namespace zel::ui::vcl;

// The picture passes through the file, so each call overwrites what `png` held, and the result is
// a null image if the file cannot be read.
QImage shot(zel::ui::qt::QtBackend& backend, TForm& form, const std::filesystem::path& png) {
    backend.screenshot(form, png);
    return QImage(QString::fromStdString(png.string()));
}

int darkest(const QImage& img, int left, int top, int right, int bottom) {
    // The sum of a white pixel, 765, is also the answer for an empty rectangle. The loop does not
    // clip, so the rectangle must lie within the image.
    int best = 3 * 255;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const QColor p(img.pixel(x, y));
            best = std::min(best, p.red() + p.green() + p.blue());
        }
    return best;
}

namespace {

// `left` and `top` are the parent's position in the picture. Each level of the recursion adds its
// own, so a label at Left 5 in a panel at Left 100 is looked for at 105.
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
        // Only siblings that reach into the strip right of the label and share a row with it are
        // hidden. For a label at Left 10 with Width 50 the strip is 60 to 99: a control at Left 99
        // goes, one at 100 stays. Those already invisible are not recorded, so restoring does not
        // show them.
        for (auto& other : parent->children())
            if (other.get() != child.get() && other->Visible && other->Left < child->Left + child->Width + kMore &&
                other->Left + other->Width > child->Left + child->Width && other->Top < child->Top + child->Height &&
                other->Top + other->Height > child->Top)
                hidden.push_back(other.get()), other->Visible = false;
        // Between the two pictures only the label's width changes, so a pixel that differs in the
        // strip comes from the wider label. Both use the same file, which works because the first
        // image is already in memory.
        const QImage normal = shot(backend, form, png);
        child->Width += kMore;
        const QImage wide = shot(backend, form, png);
        child->Width -= kMore;
        for (TControl* other : hidden)
            other->Visible = true;
        // Letters, not the label's own background, which a static text paints over what lies beside.
        const QColor ink(QRgb(zel::ui::toPixel(child->Font.Color)));
        // Near the font's colour, as the sum of the three channel differences. With black ink a
        // grey of 49 per channel counts (147) and one of 50 does not (150), so faint smoothed
        // edges are left out.
        auto isInk = [&](QRgb p) {
            const QColor c(p);
            return std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                       std::abs(c.blue() - ink.blue()) <
                   150;
        };
        // The strip starts at the first column beyond the label's normal width. The loops stop at
        // the picture's edge, as a label may stand close to it.
        const int x0 = left + child->Left + child->Width, y0 = top + child->Top;
        int letters = 0;
        for (int y = y0; y < y0 + child->Height && y < normal.height(); ++y)
            for (int x = x0; x < x0 + kMore && x < normal.width(); ++x)
                letters += normal.pixel(x, y) != wide.pixel(x, y) && isInk(wide.pixel(x, y));
        // A failed expectation does not end the walk, so one run reports every cut label it
        // reaches.
        EXPECT_EQ(letters, 0) << child->Name << " \"" << child->Caption << "\" is cut";
    }
}

} // namespace

namespace {

// Right and bottom are exclusive, so boxes that only touch do not meet: 0 to 10 and 10 to 20 are
// apart. The box of four zeros, used for no caption, meets nothing whose left or top is 0 or more.
struct Box {
    int left, top, right, bottom;
    bool meets(const Box& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

// The box is in the parent's pixels, so it compares only with siblings, or with a caption measured
// in that same parent.
Box boxOf(const TControl& c) { return {c.Left, c.Top, c.Left + c.Width, c.Top + c.Height}; }

// Where a panel's widget draws its caption, in the panel's own pixels (empty when not shown).
Box captionBox(const TForm& form, const TPanel& panel) {
    QWidget* window = zel::ui::testing::windowOf(form);
    auto* w = window ? window->findChild<QLabel*>(QString::fromStdString(panel.Name)) : nullptr;
    if (!w || panel.Caption.empty())
        return {0, 0, 0, 0};
    const QString caption = QString::fromStdString(panel.Caption);
    const QFontMetrics metrics(w->font());
    // Measured with the blanks included, because the alignment places the whole text. The blanks
    // are taken off afterwards.
    const QRect text = w->style()->itemTextRect(metrics, w->contentsRect(), int(w->alignment()), true, caption);
    // Blanks around a caption make room for what the panel holds: only the letters count.
    const qsizetype first = caption.size() - QString(caption).remove(QRegularExpression("^ +")).size();
    const qsizetype last = caption.size() - QString(caption).remove(QRegularExpression(" +$")).size();
    // For "  Size" two leading blanks were counted, so the left edge moves right by their width.
    // QRect's right and bottom are inclusive, hence the 1 added to each.
    return {text.left() + metrics.horizontalAdvance(caption.left(first)), text.top(),
            text.right() + 1 - metrics.horizontalAdvance(caption.right(last)), text.bottom() + 1};
}

// Goes by each control's own Visible flag and bounds, not by its widget, so only the caption part
// needs a window. Controls without width or height cover nothing and are dropped first.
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
        // Starting after i reports each pair once and never compares a control with itself.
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
    // The search also finds boxes nested in other boxes. Twelve pixels are added to the title's
    // width, so a title of 90 pixels in a box of 100 is reported (102 > 100).
    for (auto* box : window->findChildren<QGroupBox*>())
        if (box->isVisible() && !box->title().isEmpty() &&
            QFontMetrics(box->font()).horizontalAdvance(box->title()) + 2 * 6 > box->width())
            found.push_back(box->objectName().toStdString() + " \"" + box->title().toStdString() + "\"");
    return found;
}

std::vector<std::string> cutDropDownItems(const TForm& form) {
    std::vector<std::string> found;
    QWidget* window = zel::ui::testing::windowOf(form);
    if (!window)
        return found;
    for (auto* box : window->findChildren<QComboBox*>()) {
        if (!box->isVisible())
            continue;
        QStyleOptionComboBox option;
        option.initFrom(box);
        // Set by hand because initFrom copies only the general widget state, and a style may lay
        // out an editable box differently.
        option.editable = box->isEditable();
        // The room is what the style leaves for the text, not the width of the whole box.
        const int room =
            box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
        const QFontMetrics metrics(box->font());
        // An item exactly as wide as the room fits. Every item is measured, not just the selected
        // one.
        for (int i = 0; i < box->count(); ++i)
            if (const int width = metrics.horizontalAdvance(box->itemText(i)); width > room)
                found.push_back(box->objectName().toStdString() + " \"" + box->itemText(i).toStdString() + "\" (" +
                                std::to_string(width) + " px in " + std::to_string(room) + ")");
    }
    return found;
}

namespace {

// Where a control's widget draws its caption, in the window's pixels (empty when it draws none):
// the line of a label's or panel's text where its alignment puts it, without the blanks around the
// text; a button's line in its middle.
Box captionOnWindow(QWidget* window, const TControl& c) {
    auto* w = window->findChild<QWidget*>(QString::fromStdString(c.Name));
    if (!w || !w->isVisible() || c.Caption.empty())
        return {0, 0, 0, 0};
    const QString caption = QString::fromStdString(c.Caption);
    const QString letters = caption.trimmed();
    if (letters.isEmpty())
        return {0, 0, 0, 0};
    const QFontMetrics metrics(w->font());
    QRect line; // the text's line box
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // The alignment places the full text, blanks included. Then the left edge is moved past
        // the leading blanks and the width cut to that of the letters, which drops the trailing
        // ones too.
        line = w->style()->itemTextRect(metrics, label->contentsRect(), int(label->alignment()), true, caption);
        const qsizetype first = caption.size() - QString(caption).remove(QRegularExpression("^ +")).size();
        line.setLeft(line.left() + metrics.horizontalAdvance(caption.left(first)));
        line.setWidth(metrics.horizontalAdvance(letters));
    } else if (qobject_cast<QAbstractButton*>(w)) {
        line = metrics.boundingRect(w->rect(), Qt::AlignCenter, letters);
    } else {
        return {0, 0, 0, 0};
    }
    // Mapped to the window so that captions and boxes from different depths of nesting can be
    // compared.
    const QPoint at = w->mapTo(window, line.topLeft());
    return {at.x(), at.y(), at.x() + line.width(), at.y() + line.height()};
}

// A control's box in the window's pixels, from its widget.
Box boxOnWindow(QWidget* window, const TControl& c) {
    auto* w = window->findChild<QWidget*>(QString::fromStdString(c.Name));
    if (!w)
        return {0, 0, 0, 0};
    const QPoint at = w->mapTo(window, QPoint(0, 0));
    return {at.x(), at.y(), at.x() + w->width(), at.y() + w->height()};
}

// Works in window pixels throughout, since what covers a caption may belong to another parent.
void captionsUnder(QWidget* window, const TWinControl& parent, std::vector<std::string>& found) {
    for (auto& child : parent.children()) {
        if (!child->showing())
            continue;
        if (auto* w = dynamic_cast<const TWinControl*>(child.get()))
            captionsUnder(window, *w, found);
        const Box caption = captionOnWindow(window, *child);
        // An empty box means that there is no caption to cover.
        if (caption.right <= caption.left)
            continue;
        // Drawn above it: its own children, and the later siblings of it and of every holder.
        std::vector<const TControl*> above;
        if (auto* w = dynamic_cast<const TWinControl*>(child.get()))
            for (auto& c : w->children())
                above.push_back(c.get());
        // Climbs from the control to the form, whose Parent is null. For a label in a panel this
        // collects the label's later siblings, then the panel's. Stepping past `it` relies on
        // every control being among its Parent's children.
        for (const TControl* a = child.get(); a->Parent; a = a->Parent) {
            const auto& siblings = a->Parent->children();
            auto it = std::find_if(siblings.begin(), siblings.end(), [&](auto& s) { return s.get() == a; });
            for (++it; it != siblings.end(); ++it)
                above.push_back(it->get());
        }
        for (const TControl* a : above)
            if (a->showing() && a->Width > 0 && a->Height > 0 && caption.meets(boxOnWindow(window, *a)))
                found.push_back(child->Name + " caption / " + a->Name);
    }
}

} // namespace

std::vector<std::string> coveredCaptions(const TForm& form) {
    std::vector<std::string> found;
    if (QWidget* window = zel::ui::testing::windowOf(form)) {
        // The form's own layout, in a window that shows it whole for the while: a scrolled form's
        // smaller window keeps its status bar at its foot, over rows that are scrolled away.
        const QSize size = window->size();
        window->resize(form.Width, form.Height);
        captionsUnder(window, form, found);
        // Restored so that later steps of a test find the window as it was.
        window->resize(size);
    }
    return found;
}

void expectNoCutLabels(zel::ui::qt::QtBackend& backend, TForm& form, const std::filesystem::path& png) {
    checkLabels(backend, form, &form, 0, 0, png);
}

} // namespace zel::ui::testing
