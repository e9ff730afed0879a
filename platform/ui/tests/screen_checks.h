#pragma once
// Checks of what a window shows, on its rendered pixels, shared by the programs' screenshot tests.
#include "platform/ui/qt/qt_backend.h"

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

namespace zel::ui::testing {

// Renders the form (synced first) through a PNG file and reads it back.
QImage shot(zel::ui::qt::QtBackend& backend, zel::ui::vcl::TForm& form, const std::filesystem::path& png);

// The darkest pixel of a rectangle (right and bottom exclusive), as the sum of its channels: text
// is near black on an enabled control and grey on a disabled one.
int darkest(const QImage& img, int left, int top, int right, int bottom);

// No shown label's text is cut by its control: drawn 40 pixels wider, a label puts no letter
// beyond its own width. Renders the form twice per label through the file png.
void expectNoCutLabels(zel::ui::qt::QtBackend& backend, zel::ui::vcl::TForm& form, const std::filesystem::path& png);

// Every pair of shown controls with the same parent that cover each other ("a / b"), pictures and
// frames included, and every panel caption that a control inside the panel covers ("p caption /
// c"): a window's layout leaves each its own place.
std::vector<std::string> overlaps(const zel::ui::vcl::TForm& form);
// The shown group boxes and radio groups whose title is wider than the box.
std::vector<std::string> cutTitles(const zel::ui::vcl::TForm& form);
// The items of shown drop-down lists that are wider than the box shows them ("box \"item\" (its
// width in the room)").
std::vector<std::string> cutDropDownItems(const zel::ui::vcl::TForm& form);
// The shown labels, panels and buttons whose caption a control drawn above it covers ("a caption /
// b"): its own children, later siblings of it or of any control that holds it; in the form's own
// layout, where its window scrolls it.
std::vector<std::string> coveredCaptions(const zel::ui::vcl::TForm& form);

} // namespace zel::ui::testing
