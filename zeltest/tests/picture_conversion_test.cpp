// The conversion of captured YCbCr 4:2:2 rows into the test windows' 32-bit bitmap rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "zeltest/ZelTI_TestBt.h"

namespace {

struct Case {
    uint8_t y, cb, cr;
    std::array<uint8_t, 3> bgr;
};

TEST(PictureConversion, KnownPixelsAndClamping) {
    zeltest::BuildConversionTables();
    EXPECT_EQ(zeltest::CbBlue[0], -221);
    EXPECT_EQ(zeltest::CbBlue[255], 220);
    EXPECT_EQ(zeltest::CrGreen[0], -89);
    EXPECT_EQ(zeltest::CrRed[255], 174);
    const Case cases[] = {
        {0, 128, 128, {0, 0, 0}},       {255, 128, 128, {255, 255, 255}}, {128, 0, 0, {0, 255, 0}},
        {128, 255, 255, {255, 0, 255}}, {100, 200, 60, {224, 123, 7}},
    };
    for (const Case& c : cases) {
        // A group of four pixels sharing one chroma pair for each half.
        const uint8_t src[8] = {c.y, c.cb, c.y, c.cr, c.y, c.cb, c.y, c.cr};
        uint8_t dst[16];
        zeltest::DrawYCbCrRow(src, dst, 4);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(dst[4 * p], c.bgr[0]) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
            EXPECT_EQ(dst[4 * p + 1], c.bgr[1]) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
            EXPECT_EQ(dst[4 * p + 2], c.bgr[2]) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
            EXPECT_EQ(dst[4 * p + 3], 0);
        }
    }
}

TEST(PictureConversion, PixelPairsTakeTheirOwnChromaAndPartialGroupsAreLeftAlone) {
    zeltest::BuildConversionTables();
    // Pixels 0 and 1 grey, pixels 2 and 3 from Cb 200 / Cr 60; then two pixels of a partial group.
    const uint8_t src[12] = {0, 128, 255, 128, 100, 200, 100, 60, 9, 9, 9, 9};
    uint8_t dst[24];
    std::fill(std::begin(dst), std::end(dst), 0xAB);
    zeltest::DrawYCbCrRow(src, dst, 6);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[4], 255);
    EXPECT_EQ(dst[6], 255);
    EXPECT_EQ(dst[8], 224);
    EXPECT_EQ(dst[9], 123);
    EXPECT_EQ(dst[14], 7);
    for (int i = 16; i < 24; ++i)
        EXPECT_EQ(dst[i], 0xAB) << i;
}

// Whole rows, wide enough for the eight- and sixteen-pixel steps and with a tail after them, agree
// pixel by pixel with the tables applied one pixel at a time; every luma and chroma value occurs.
TEST(PictureConversion, WideRowsAgreeWithThePixelByPixelRule) {
    zeltest::BuildConversionTables();
    const int w = 1028; // 128 steps of eight and one group of four
    const size_t n = static_cast<size_t>(w);
    std::vector<uint8_t> yuyv(n * 2), luma(n), out(n * 4, 0xAB);
    for (size_t i = 0; i < yuyv.size(); ++i)
        yuyv[i] = uint8_t(i * 37 + i / 256);
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = uint8_t(i * 11);
    zeltest::DrawYCbCrRow(yuyv.data(), out.data(), w);
    const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    for (int x = 0; x < w; ++x) {
        const int y = yuyv[2 * x], cb = yuyv[4 * (x / 2) + 1], cr = yuyv[4 * (x / 2) + 3];
        const int want[4] = {clamp(y + zeltest::CbBlue[cb]),
                             clamp(y - zeltest::CbGreen[cb] - zeltest::CrGreen[cr]),
                             clamp(y + zeltest::CrRed[cr]), 0};
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(out[4 * x + c], want[c]) << "pixel " << x << " byte " << c;
    }
    TVideoOut d{};
    d.Width = w;
    d.LastLine = 1;
    std::copy(luma.begin(), luma.end(), zeltest::FrameBuf);
    zel::ui::Bitmap pic(w, 1);
    zeltest::DrawFrameRows(d, pic, 1, false);
    for (int x = 0; x < w; ++x)
        ASSERT_EQ(pic.pixel(x, 0), luma[x] * 0x010101u) << "pixel " << x;
}

} // namespace
