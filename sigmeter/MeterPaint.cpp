/*
 * Builds fonts, formats values and places labels for the result windows, and gives them
 * flicker-free painting. A window passes its drawing function to the buffered painter, which runs
 * it on a memory canvas before copying the result across. The text helpers work on whatever canvas
 * they are given.
 */
#include "sigmeter/MeterPaint.h"

#include <algorithm>
#include <cstdio>

namespace sgm {

// Adding 1144, half of 2288, rounds to nearest: 16 pixels is 14.3 and gives Size -14. Weights
// below 600 all come out regular.
zel::ui::TFont ArialFont(int pixels, int weight, zel::ui::TColor colour) {
    zel::ui::TFont font;
    font.Name = "Arial";
    // The height is the font's cell, ascent and descent together: Arial's characters take
    // 2048 / (1854 + 434) of it.
    font.Size = -std::max(1, (pixels * 2048 + 1144) / (1854 + 434));
    font.Style = weight >= 600 ? unsigned(zel::ui::fsBold) : 0u;
    font.Color = colour;
    return font;
}

void SetFont(zel::ui::Canvas& canvas, int pixels, int weight, zel::ui::TColor colour) {
    canvas.Font = ArialFont(pixels, weight, colour);
}

std::string FormatValue(const std::string& format, double value) {
    char text[64];
    // "%i" must be handed an int; every other format has to take exactly one double.
    if (format == "%i")
        std::snprintf(text, sizeof text, "%i", int(value));
    else
        std::snprintf(text, sizeof text, format.c_str(), value);
    // A value that rounds to zero reads as zero, not "-0.000": no digit of it but zeros.
    const std::string shown = text;
    if (shown.find('-') != std::string::npos && shown.find_first_of("123456789") == std::string::npos)
        return shown.substr(0, shown.find('-')) + shown.substr(shown.find('-') + 1);
    return shown;
}

void PaintBuffered(zel::ui::mfc::CPaintWnd& window, zel::ui::TColor ground,
                   const std::function<void(zel::ui::Canvas& canvas, int width, int height)>& draw) {
    zel::ui::mfc::CRect client{};
    // Without an area `draw` is not called at all.
    window.GetClientRect(&client);
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    zel::ui::Bitmap memory(client.Width(), client.Height());
    zel::ui::Canvas c(memory);
    c.Brush.Color = ground;
    c.FillRect(zel::ui::Rect(0, 0, client.Width(), client.Height()));
    draw(c, client.Width(), client.Height());
    zel::ui::Canvas(window.Picture()).Draw(0, 0, memory);
}

// x is the left edge, right edge or centre by `align`. The clear brush keeps the ground behind the
// letters, and the brush is left solid whatever it was before.
void Text(zel::ui::Canvas& canvas, int x, int y, const std::string& text, Align align) {
    canvas.Brush.Style = zel::ui::BrushStyle::Clear;
    const int w = align == Align::Left ? 0 : canvas.TextWidth(text);
    canvas.TextOut(align == Align::Right ? x - w : align == Align::Centre ? x - w / 2 : x, y, text);
    canvas.Brush.Style = zel::ui::BrushStyle::Solid;
}

} // namespace sgm
