// The conversion of captured YCbCr 4:2:2 rows into the test windows' 32-bit bitmap rows.
#include <gtest/gtest.h>

#include <array>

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

} // namespace
