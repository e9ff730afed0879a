/*
 * Checks Bitmap's BMP coding, through a file and in memory, and Canvas drawing, by reading back
 * pixels just inside and just outside the shapes' edges.
 */
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zel::ui;

TEST(Bitmap, BmpRoundTripKeepsEveryPixelAndPadsRows) {
    zel::os::ScopedMachineRoot root;
    Bitmap b(5, 3);  // 15 bytes a row: padded to 16
    // Red carries x and green carries y, so swapped axes or reordered rows would show; both reach
    // at most 160, which fits their byte.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            b.setPixel(x, y, 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 80) << 8 | uint32_t(x + y));
    const auto file = root.path() / "p.bmp";
    b.saveBmp(file);
    // The headers take 14 + 40 = 54 bytes and the three padded rows 48, so the file has 102.
    EXPECT_EQ(std::filesystem::file_size(file), 54u + 16u * 3u);
    const Bitmap back = Bitmap::loadBmp(file);
    ASSERT_EQ(back.width(), 5);
    ASSERT_EQ(back.height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(back.pixel(x, y), b.pixel(x, y)) << x << "," << y;
}

TEST(Bitmap, DamagedFilesAreRefusedNamingTheFile) {
    zel::os::ScopedMachineRoot root;
    Bitmap b(4, 4);
    auto bytes = b.encodeBmp();
    // Four rows of 12 bytes need no padding: 102 bytes become 92, so the headers stay whole and
    // only pixel data is missing.
    bytes.resize(bytes.size() - 10);  // cut short
    try {
        Bitmap::decodeBmp(bytes.data(), bytes.size(), "cut.bmp");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cut.bmp"), std::string::npos);
    }
    // The signature is right, the other 58 bytes are zero, and the length exceeds 54, so a check
    // of signature and header length alone would let it through.
    const uint8_t junk[60] = {'B', 'M'};
    EXPECT_THROW(Bitmap::decodeBmp(junk, sizeof junk, "junk.bmp"), std::runtime_error);
}

TEST(Canvas, FillsLinesAndRectanglesLeaveRightAndBottomEdgesOut) {
    Bitmap b(20, 10, toPixel(clWhite));
    Canvas c(b);
    c.Brush.Color = clRed;
    c.FillRect(Rect(2, 2, 5, 4));
    // The fill covers x 2 to 4 and y 2 to 3.
    EXPECT_EQ(b.pixel(2, 2), toPixel(clRed));
    EXPECT_EQ(b.pixel(4, 3), toPixel(clRed));
    EXPECT_EQ(b.pixel(5, 3), toPixel(clWhite));
    EXPECT_EQ(b.pixel(4, 4), toPixel(clWhite));

    c.Pen.Color = clBlue;
    c.MoveTo(0, 8);
    c.LineTo(10, 8);
    EXPECT_EQ(b.pixel(0, 8), toPixel(clBlue));
    EXPECT_EQ(b.pixel(9, 8), toPixel(clBlue));
    EXPECT_EQ(b.pixel(10, 8), toPixel(clWhite));

    c.Brush.Color = clLime;
    c.Pen.Color = clBlack;
    c.Rectangle(10, 0, 16, 6);
    EXPECT_EQ(b.pixel(10, 0), toPixel(clBlack));
    EXPECT_EQ(b.pixel(15, 5), toPixel(clBlack));
    EXPECT_EQ(b.pixel(12, 2), toPixel(clLime));
    EXPECT_EQ(b.pixel(16, 2), toPixel(clWhite));
}

TEST(Canvas, TextOutDrawsCyrillicInTheFontColour) {
    Bitmap b(120, 30, toPixel(clWhite));
    Canvas c(b);
    c.Brush.Style = BrushStyle::Clear;
    c.Font.Color = clBlack;
    c.Font.Size = 12;
    c.TextOut(2, 2, "Вход 1");
    int dark = 0;
    // Counts pixels by their low byte, 0xFF on the white ground, so faint edges of smoothed
    // letters don't count.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x)
            dark += (b.pixel(x, y) & 0xFF) < 0x40;
    EXPECT_GT(dark, 20);
    EXPECT_GT(c.TextWidth("Вход 1"), c.TextWidth("В"));
}
