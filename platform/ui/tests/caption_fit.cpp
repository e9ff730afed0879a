/*
 * Measures what a window draws against the room it has and returns the misfits, an empty list
 * meaning none. The caption check has the form rendered first, then walks the widgets under its
 * window and compares font metrics with widget geometry. The two picture checks know nothing of
 * widgets: they read pixels alone and compare colours without the alpha byte.
 */
#include "platform/ui/tests/caption_fit.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>

#include "platform/ui/tests/screen_checks.h"
#include "platform/ui/tests/user_hands.h"

namespace zel::ui::testing {

namespace {

// The width a button's caption needs and the width its control gives the caption.
std::pair<int, int> ButtonRoom(QAbstractButton* b, const QFontMetrics& metrics) {
    const int text = metrics.horizontalAdvance(b->text());
    // The frame and the style's margin on either side of a push button's text.
    if (qobject_cast<QPushButton*>(b))
        return {text + 2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b), b->width()};
    // The style works out the contents rectangle from the option's rectangle and state, so
    // initFrom must fill it from the button first. The width returned leaves out the indicator and
    // its spacing.
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    // Whatever is neither a push button nor a radio button is measured as a check box.
    const QStyle::SubElement contents =
        qobject_cast<QRadioButton*>(b) ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents;
    return {text, b->style()->subElementRect(contents, &option, b).width()};
}

} // namespace

std::vector<std::string> captionsWiderThanTheirControls(zel::ui::qt::QtBackend& backend,
                                                        zel::ui::vcl::TForm& form,
                                                        const std::filesystem::path& png) {
    std::vector<std::string> found;
    shot(backend, form, png);
    QWidget* window = windowOf(form);
    // A missing window gives an entry of its own, so a caller that expects an empty list doesn't
    // pass with nothing checked.
    if (!window)
        return {"no window"};
    auto report = [&](QWidget* w, const QString& text, int needs, int has) {
        // A caption that fits exactly passes.
        if (needs > has)
            found.push_back(w->objectName().toStdString() + " \"" + text.toStdString() + "\" needs " +
                            std::to_string(needs) + ", has " + std::to_string(has));
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Asks about visibility relative to the window, so controls on a hidden parent within it
        // are skipped too.
        if (!w->isVisibleTo(window))
            continue;
        // Each widget may have its own font, so the metrics can't be shared.
        const QFontMetrics metrics(w->font());
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            const auto [needs, has] = ButtonRoom(b, metrics);
            report(b, b->text(), needs, has);
        } else if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty() && l->pixmap().isNull()) {
            if (!l->wordWrap()) {
                report(l, l->text(), metrics.horizontalAdvance(l->text()), l->contentsRect().width());
            } else {
                // Wrapped, the text's lines must all show within the label's height.
                const QRect r = metrics.boundingRect(QRect(0, 0, l->contentsRect().width(), 100000),
                                                     int(l->alignment()) | Qt::TextWordWrap, l->text());
                report(l, l->text() + " (lines, height)", r.height(), l->contentsRect().height());
            }
        }
    }
    return found;
}

std::vector<int> rowsWithoutAGap(const QImage& image, QRgb background, int left, int top, int step,
                                 int height, int rows, int gap) {
    std::vector<int> found;
    for (int r = 0; r < rows; ++r) {
        // One flag for each column from `left` on: true where any pixel of the row's band differs
        // from the background. Index 0 is column `left`, not column 0 of the image.
        std::vector<bool> ink;
        for (int x = left; x < image.width(); ++x) {
            bool any = false;
            for (int y = top + r * step; y < top + r * step + height && y < image.height(); ++y)
                any = any || (image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
            ink.push_back(any);
        }
        int first = -1, last = -1, widest = 0, run = 0;
        for (int i = 0; i < int(ink.size()); ++i)
            if (ink[size_t(i)]) {
                if (first < 0)
                    first = i;
                last = i;
            }
        // Only background between the first and last ink counts, so the margins can't pass for the
        // gap. With ink at 3 to 5 and 9 to 10, the run over 6, 7 and 8 makes widest 3: enough for
        // a gap of 3, reported for a gap of 4. A row without ink leaves first at -1 and widest at
        // 0, so any positive gap reports it.
        for (int i = first; first >= 0 && i <= last; ++i) {
            run = ink[size_t(i)] ? 0 : run + 1;
            widest = std::max(widest, run);
        }
        if (widest < gap)
            found.push_back(r);
    }
    return found;
}

std::vector<std::string> drawnOutside(const QImage& before, const QImage& after, const QRect& region,
                                      const QRect& area) {
    std::vector<std::string> found;
    if (before.size() != after.size())
        return {"pictures of different sizes"};
    // Clipping keeps the reads inside both pictures, whose sizes are equal by now.
    const QRect r = region.intersected(before.rect());
    // The scan goes row by row, which fixes the order of the entries: "5,5" comes before "15,25".
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (!area.contains(x, y) && (before.pixel(x, y) & 0xFFFFFF) != (after.pixel(x, y) & 0xFFFFFF))
                found.push_back(std::to_string(x) + "," + std::to_string(y));
    return found;
}

} // namespace zel::ui::testing
