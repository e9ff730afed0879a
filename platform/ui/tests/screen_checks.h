#pragma once
// Checks of what a window shows, on its rendered pixels, shared by the programs' screenshot tests.
#include "platform/ui/qt/qt_backend.h"

#include <QImage>

#include <filesystem>

namespace zel::ui::testing {

// Renders the form (synced first) through a PNG file and reads it back.
QImage shot(zel::ui::qt::QtBackend& backend, zel::ui::vcl::TForm& form, const std::filesystem::path& png);

// The darkest pixel of a rectangle (right and bottom exclusive), as the sum of its channels: text
// is near black on an enabled control and grey on a disabled one.
int darkest(const QImage& img, int left, int top, int right, int bottom);

// No shown label's text is cut by its control: drawn 40 pixels wider, a label puts no letter
// beyond its own width. Renders the form twice per label through the file png.
void expectNoCutLabels(zel::ui::qt::QtBackend& backend, zel::ui::vcl::TForm& form, const std::filesystem::path& png);

} // namespace zel::ui::testing
