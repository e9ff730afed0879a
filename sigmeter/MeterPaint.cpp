#include "sigmeter/MeterPaint.h"

#include <cstdio>

namespace sgm {

void SetFont(zel::ui::Canvas& canvas, int pixels, int weight, zel::ui::TColor colour) {
    canvas.Font.Name = "Arial";
    canvas.Font.Size = pixels * 72 / 96;
    canvas.Font.Style = weight >= 600 ? zel::ui::fsBold : 0;
    canvas.Font.Color = colour;
}

std::string FormatValue(const std::string& format, double value) {
    char text[64];
    if (format == "%i")
        std::snprintf(text, sizeof text, "%i", int(value));
    else
        std::snprintf(text, sizeof text, format.c_str(), value);
    return text;
}

void Text(zel::ui::Canvas& canvas, int x, int y, const std::string& text, Align align) {
    canvas.Brush.Style = zel::ui::BrushStyle::Clear;
    const int w = align == Align::Left ? 0 : canvas.TextWidth(text);
    canvas.TextOut(align == Align::Right ? x - w : align == Align::Centre ? x - w / 2 : x, y, text);
    canvas.Brush.Style = zel::ui::BrushStyle::Solid;
}

} // namespace sgm
