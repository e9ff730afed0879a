#pragma once
// A VCL-shaped drawing surface over a Bitmap: pen, brush, font, lines, fills, text, pictures.
// Right and bottom edges of rectangles are exclusive, as on the original platform.
#include "platform/ui/bitmap.h"
#include "platform/ui/color.h"

#include <string>

namespace zel::ui {

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int width() const { return Right - Left; }
    int height() const { return Bottom - Top; }
};
inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }

enum class PenStyle { Solid, Dash, Dot, Clear };
enum class BrushStyle { Solid, Clear };
enum FontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Raster operations of a block copy: the source as it is, or ANDed with the pixels already there
// (how a layer with a white-ish ground is laid over another).
enum class RasterOp : uint32_t { SrcCopy = 0x00CC0020, SrcAnd = 0x008800C6 };

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    PenStyle Style = PenStyle::Solid;
};
struct TBrush {
    TColor Color = clWhite;
    BrushStyle Style = BrushStyle::Solid;
};
struct TFont {
    std::string Name = "DejaVu Sans";
    int Size = 8;  // points at 96 dpi; below 0: the character height in pixels
    TColor Color = clWindowText;
    unsigned Style = 0;  // FontStyle bits
    int Charset = 204;   // Cyrillic
};

class Canvas {
public:
    explicit Canvas(Bitmap& target) : target_(&target) {}

    TPen Pen;
    TBrush Brush;
    TFont Font;

    Bitmap& bitmap() { return *target_; }
    void MoveTo(int x, int y) { penX_ = x, penY_ = y; }
    void LineTo(int x, int y);
    void Rectangle(int l, int t, int r, int b);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void FillRect(const TRect& r);  // brush only
    void FrameRect(const TRect& r);  // brush colour, one pixel
    void Ellipse(int l, int t, int r, int b);
    void Polyline(const int* xy, int points);
    void TextOut(int x, int y, const std::string& utf8);
    int TextWidth(const std::string& utf8);
    int TextHeight(const std::string& utf8);
    uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor c);
    void Draw(int x, int y, const Bitmap& picture);
    void BitBlt(int x, int y, const Bitmap& picture, RasterOp op);
    void StretchDraw(const TRect& r, const Bitmap& picture);

private:
    Bitmap* target_;
    int penX_ = 0, penY_ = 0;
};

// Text drawing needs Qt's GUI services; this creates the process's Qt application when there is
// none, on the platform that qtPlatformFor chooses. Safe to call repeatedly.
void ensureQtGui();

} // namespace zel::ui
