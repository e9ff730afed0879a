#pragma once
// Screen checks of the meter's texts: a control's caption wider than the control (its letters cut
// at the ends or lost past its edge), and a table row whose name runs into its value.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/tests/screen_checks.h"
#include "platform/ui/tests/user_hands.h"

namespace sgm::test {

// The shown buttons, check boxes, radio buttons and labels of a window whose caption needs more width
// than the control gives it (a label that wraps its text: more lines than its height shows): "name
// \"caption\" needs N, has M". The window is rendered (and so synced) through the file png first.
inline std::vector<std::string> CaptionsWiderThanTheirControls(zel::ui::qt::QtBackend& backend,
                                                               zel::ui::vcl::TForm& form,
                                                               const std::filesystem::path& png) {
    std::vector<std::string> found;
    zel::ui::testing::shot(backend, form, png);
    QWidget* window = zel::ui::testing::windowOf(form);
    if (!window)
        return {"no window"};
    auto report = [&](QWidget* w, const QString& text, int needs, int has) {
        if (needs > has)
            found.push_back(w->objectName().toStdString() + " \"" + text.toStdString() + "\" needs " +
                            std::to_string(needs) + ", has " + std::to_string(has));
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window))
            continue;
        const QFontMetrics metrics(w->font());
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            const int text = metrics.horizontalAdvance(b->text());
            if (qobject_cast<QPushButton*>(b)) {
                // The frame and the style's margin on either side of a push button's text.
                report(b, b->text(),
                       text + 2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b),
                       b->width());
            } else {
                QStyleOptionButton option;
                option.initFrom(b);
                option.text = b->text();
                const QStyle::SubElement contents = qobject_cast<QRadioButton*>(b)
                                                        ? QStyle::SE_RadioButtonContents
                                                        : QStyle::SE_CheckBoxContents;
                report(b, b->text(), text, b->style()->subElementRect(contents, &option, b).width());
            }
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

// Rows of a painted table (names left, values right, `rows` rows from `top` every `step` pixels of
// `height`) in which no clear gap of `gap` background columns parts the name from the value: the
// name runs into its value. Columns are scanned from `left` to the image's right edge.
inline std::vector<int> RowsWithoutAGap(const QImage& image, QRgb background, int left, int top, int step,
                                        int height, int rows, int gap) {
    std::vector<int> found;
    for (int r = 0; r < rows; ++r) {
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
        for (int i = first; first >= 0 && i <= last; ++i) {
            run = ink[size_t(i)] ? 0 : run + 1;
            widest = std::max(widest, run);
        }
        if (widest < gap)
            found.push_back(r);
    }
    return found;
}

} // namespace sgm::test
