#pragma once
// Screen checks of what a window draws within its places: a control's caption wider than the control
// (its letters cut at the ends or lost past its edge), a painted table row whose name runs into its
// value, and a drawing that reaches past the area it belongs to.
#include "platform/ui/qt/qt_backend.h"

#include <QImage>
#include <QRect>

#include <filesystem>
#include <string>
#include <vector>

namespace zel::ui::testing {

// The shown buttons, check boxes, radio buttons and labels of a window whose caption needs more width
// than the control gives it (a label that wraps its text: more lines than its height shows): "name
// \"caption\" needs N, has M". The window is rendered (and so synced) through the file png first.
std::vector<std::string> captionsWiderThanTheirControls(zel::ui::qt::QtBackend& backend,
                                                        zel::ui::vcl::TForm& form,
                                                        const std::filesystem::path& png);

// Rows of a painted table (names left, values right, `rows` rows from `top` every `step` pixels of
// `height`) in which no clear gap of `gap` background columns parts the name from the value: the
// name runs into its value. Columns are scanned from `left` to the image's right edge.
std::vector<int> rowsWithoutAGap(const QImage& image, QRgb background, int left, int top, int step,
                                 int height, int rows, int gap);

// The pixels of `region` outside `area` in which two pictures of the same window differ: what the
// change between them drew past its area ("x,y").
std::vector<std::string> drawnOutside(const QImage& before, const QImage& after, const QRect& region,
                                      const QRect& area);

} // namespace zel::ui::testing
