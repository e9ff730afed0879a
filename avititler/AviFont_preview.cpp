// The preview of the overlay: background, date/time and caption in the chosen font and places.
#include "avititler/AviFont.h"

#include "platform/os/message_box.h"
#include "platform/ui/canvas.h"

#include <QString>

#include <algorithm>
#include <ctime>

namespace avititler {

namespace {

// The caption shows at most this many characters (counted as characters, not bytes).
constexpr int kCaptionChars = 17;

// Cuts through QString because a byte cut could split a UTF-8 sequence. QString counts UTF-16
// units, so a Cyrillic letter counts as one although it takes two bytes. Shorter text comes back
// whole.
std::string firstChars(const std::string& utf8, int count) {
    const QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return s.left(count).toStdString();
}

std::string dateTimeText(int32_t keyDate, int32_t keyTime) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The sum test relies on both flags being exactly 0 or 1. With both 0 the time is formatted,
    // but DrawPreview then does not draw it.
    const char* pattern = keyDate + keyTime == 2 ? "%d/%m/%Y  %H:%M:%S"
                          : keyDate != 0         ? "%d/%m/%Y"
                                                 : "%H:%M:%S";
    char buf[64];
    std::strftime(buf, sizeof buf, pattern, &local);
    return buf;
}

struct Corner {
    int x, y;
};

// Places 1..6 are the corners and centres of the top and bottom edges, d pixels in from them.
Corner placeRule(int32_t place, int w, int h, int W, int H, int d) {
    const int32_t p = std::clamp<int32_t>(place, 1, 6); // a hand-edited value stays in the frame
    // Worked case: place 5 in a 500 x 450 frame, item 100 x 16, d = 12. Column (5 - 1) % 3 = 1
    // gives x = (500 - 100) / 2 = 200, and the bottom row gives y = 450 - 12 - 16 = 422.
    const int col = (p - 1) % 3;
    const int x = col == 0 ? d : col == 1 ? (W - w) / 2 : W - d - w;
    const int y = p <= 3 ? d : H - d - h;
    return {x, y};
}

// The linked group: where the caption and the date/time stand inside it, and its extent.
struct GroupLayout {
    // Offsets from the group's top left corner, not frame coordinates; DrawPreview adds the corner
    // found by placeRule.
    Corner text, date;
    int gw, gh;
};

GroupLayout groupLayout(int32_t textPlace, int dcx, int dcy, int tcx, int tcy, int d) {
    switch (textPlace) {
    case 16:
        // Stacked lines start 1.5 d apart: a height of 16 gives d = 12 and an offset of 18, which
        // clears the first line.
        return {{0, d + d / 2}, {0, 0}, std::max(dcx, tcx), dcy + tcy + d / 2};
    case 32:
        // Side by side, the second item starts 2 d after the end of the first.
        return {{0, 0}, {tcx + 2 * d, 0}, tcx + dcx + 2 * d, std::max(dcy, tcy)};
    case 64:
        return {{dcx + 2 * d, 0}, {0, 0}, tcx + dcx + 2 * d, std::max(dcy, tcy)};
    default: // 8, and any hand-edited value: the caption above
        return {{0, 0}, {0, d + d / 2}, std::max(dcx, tcx), dcy + tcy + d / 2};
    }
}

} // namespace

void TForm1::paintBackground(zel::ui::Canvas& target) {
    if (ShowPicture == 1) {
        target.Draw(0, 0, DrawnPicture);
    } else {
        target.Brush.Color = FillColor;
        target.Brush.Style = zel::ui::BrushStyle::Solid;
        target.FillRect(zel::ui::Rect(0, 0, target.bitmap().width(), target.bitmap().height()));
    }
}

void TForm1::DrawPreview() {
    // Painted first so that the preview is refreshed even when neither date/time nor caption is
    // shown.
    paintBackground(Image1->Canvas);
    const std::string caption = firstChars(Edit1->Text, kCaptionChars);
    const int32_t shown = Settings.KeyDate + Settings.KeyTime;
    // Formatted once, so the string that was measured is the one drawn even if the clock ticks in
    // between.
    const std::string stamp = dateTimeText(Settings.KeyDate, Settings.KeyTime);

    Extent date, text;
    if (shown != 0)
        date = DrawTextItem(stamp, 0, 0, 0, 0);
    if (Settings.KeyText != 0)
        text = DrawTextItem(caption, 0, 0, 0, 0);
    // The margin is four fifths of the text height. lastHeight_ is set by the measuring calls
    // above, so they must come first; height 16 gives 64 / 5 = 12.
    const int d = 4 * lastHeight_ / 5;
    const int W = Image1->Picture.width(), H = Image1->Picture.height();

    if (shown != 0 && Settings.KeyText != 0 && Settings.LinkTextDate != 0) {
        const GroupLayout g = groupLayout(Settings.TextPlace, date.cx, date.cy, text.cx, text.cy, d);
        const Corner at = placeRule(Settings.PlaceDate, g.gw, g.gh, W, H, d);
        // The first item passes 0 for drawn and so repaints the background; the second passes 1,
        // or it would wipe out the first.
        DrawTextItem(caption, 1, at.x + g.text.x, at.y + g.text.y, 0);
        DrawTextItem(stamp, 1, at.x + g.date.x, at.y + g.date.y, 1);
        return;
    }
    int drawn = 0;
    if (shown != 0) {
        const Corner at = placeRule(Settings.PlaceDate, date.cx, date.cy, W, H, d);
        // The increment leaves 1 for the caption. Without date/time the caption itself is the
        // first item and repaints the background.
        DrawTextItem(stamp, 1, at.x, at.y, drawn++);
    }
    if (Settings.KeyText != 0) {
        const Corner at = placeRule(Settings.PlaceText, text.cx, text.cy, W, H, d);
        DrawTextItem(caption, 1, at.x, at.y, drawn);
    }
}

// Measures the text, and with draw set also paints it. The text goes onto a scratch bitmap filled
// with a key colour, from which CopyKeyedPixels lifts the pixels that differ from the key onto the
// preview.
TForm1::Extent TForm1::DrawTextItem(const std::string& text, int draw, int x, int y, int drawn) {
    zel::ui::Bitmap bitmap(1, 1);
    zel::ui::Canvas canvas(bitmap);
    canvas.Font.Name = DrawFontName;
    canvas.Font.Size = CSpinEdit1->Value;
    canvas.Font.Style = FontBold ? zel::ui::fsBold : 0u;
    Extent e{text.empty() ? 0 : canvas.TextWidth(text), canvas.TextHeight(text)};
    lastHeight_ = e.cy;
    if (draw == 0)
        return e;

    // Colours are signed 32-bit values here (system colours are negative); the sum is taken wide
    // so that no pair of values can overflow, and halved toward zero.
    const int64_t sum = int64_t(int32_t(Settings.BorderColor)) + int64_t(int32_t(Settings.FontColor));
    // Border 0xC0DCC0 with font 0 gives the key 0x606E60.
    KeyColor = TColor(uint32_t(int32_t(sum / 2)));
    const bool visible = e.cx > 0 && e.cy > 0;
    if (visible) {
        bitmap.resize(e.cx, e.cy);
        canvas.Brush.Color = KeyColor;
        canvas.Brush.Style = zel::ui::BrushStyle::Solid;
        canvas.FillRect(zel::ui::Rect(0, 0, e.cx, e.cy));
        canvas.Font.Color = Settings.BorderColor;
        canvas.TextOut(0, 0, text);
    }
    // Done before the visibility test, so an empty first item still renews the background.
    if (drawn == 0) {
        zel::ui::Canvas buffer(BackgroundBuffer);
        paintBackground(buffer);
        Image1->Canvas.Draw(0, 0, BackgroundBuffer);
    }
    if (!visible)
        return e;
    if (Settings.DrawBorder != 0) {
        static constexpr int kAround[8][2] = {{1, 0},   {-1, 0}, {0, 1},  {0, -1},
                                              {-1, -1}, {1, 1},  {-1, 1}, {1, -1}};
        // Eight copies, each shifted by one pixel, form the outline. They keep the border colour
        // the text was drawn in; BorderWidth plays no part.
        for (const auto& o : kAround)
            CopyKeyedPixels(canvas, Image1->Canvas, e.cx, e.cy, x + o[0], y + o[1], 0, 0);
    }
    // The font-coloured copy goes last so that it lies on top of the outline.
    CopyKeyedPixels(canvas, Image1->Canvas, e.cx, e.cy, x, y, 1, Settings.FontColor);
    return e;
}

void TForm1::CopyKeyedPixels(zel::ui::Canvas& src, zel::ui::Canvas& dst, int width, int height, int dx,
                             int dy, int recolour, TColor color) {
    // KeyColor must be the one the source was filled with; DrawTextItem sets it just before. Both
    // sides are compared in pixel form.
    const uint32_t key = zel::ui::toPixel(KeyColor);
    const uint32_t paint = zel::ui::toPixel(color);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const uint32_t p = src.Pixel(column, row);
            if (p == key)
                continue;
            dst.bitmap().setPixel(dx + column, dy + row, recolour == 1 ? paint : src.Pixel(column, row));
        }
}

// Reports a clash when date or time and the caption are both shown, unlinked and in the same
// place. It shows the message itself and alters no setting; returning 1 leaves any undoing to the
// caller.
int TForm1::CheckPlacementConflict() {
    if ((Settings.KeyDate + Settings.KeyTime) * Settings.KeyText != 0 && Settings.LinkTextDate == 0 &&
        Settings.PlaceDate == Settings.PlaceText) {
        zel::os::messageBox("Дата и Текст конфликтуют с расположением в кадре", "AviTitler", zel::os::MB_OK);
        return 1;
    }
    return 0;
}

} // namespace avititler
