// The packer against a plain per-sample packing of the same planes: the same bytes for every
// subsampling, odd sizes and padded strides, and not a byte written past the picture.
#include "outside/zelavcdec/ycbcr_packer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using zelavcdec::PlanarPicture;

// One sample at a time: the packing the picture must come out as.
std::vector<uint8_t> packOneByOne(const PlanarPicture& s) {
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height * 2);
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* Y = s.plane[0] + static_cast<ptrdiff_t>(y) * s.stride[0];
        const int cy = y >> s.chromaShiftY;
        uint8_t* row = out.data() + static_cast<size_t>(y) * s.width * 2;
        for (int x = 0; x < s.width; ++x) {
            row[2 * x] = Y[x];
            if (!s.plane[1]) {
                row[2 * x + 1] = 128;
                continue;
            }
            // Cb on the left pixel of a pair, Cr on the right, both from the left pixel's position;
            // an odd last pixel is a left one.
            const int c = (x & 1) ? 2 : 1;
            row[2 * x + 1] = s.plane[c][static_cast<ptrdiff_t>(cy) * s.stride[c] + ((x & ~1) >> s.chromaShiftX)];
        }
    }
    return out;
}

struct Case {
    int width, height, shiftX, shiftY, padding;
    bool grey;
};

class YCbCrPacker : public ::testing::TestWithParam<Case> {};

TEST_P(YCbCrPacker, SameBytesAsOneByOneAndNothingPastThePicture) {
    const Case c = GetParam();
    std::mt19937 rng(c.width * 7919 + c.height);
    const int chromaW = (c.width + (1 << c.shiftX) - 1) >> c.shiftX;
    const int chromaH = (c.height + (1 << c.shiftY) - 1) >> c.shiftY;
    // Each plane holds exactly its rows, so a read past a line's samples at the end shows under
    // the address checks.
    std::vector<uint8_t> planes[3];
    PlanarPicture pic;
    pic.width = c.width;
    pic.height = c.height;
    pic.chromaShiftX = c.shiftX;
    pic.chromaShiftY = c.shiftY;
    for (int i = 0; i < (c.grey ? 1 : 3); ++i) {
        const int w = i ? chromaW : c.width;
        const int h = i ? chromaH : c.height;
        pic.stride[i] = w + c.padding;
        planes[i].resize(static_cast<size_t>(pic.stride[i]) * (h - 1) + w);
        for (uint8_t& b : planes[i])
            b = static_cast<uint8_t>(rng());
        pic.plane[i] = planes[i].data();
    }
    const size_t size = zelavcdec::packedSize(c.width, c.height);
    ASSERT_EQ(size, static_cast<size_t>(c.width) * c.height * 2);
    constexpr size_t kGuard = 64;
    std::vector<uint8_t> out(size + kGuard, 0xA5);
    zelavcdec::packYCbCr422(pic, out.data());
    const std::vector<uint8_t> want = packOneByOne(pic);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
    for (size_t i = size; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xA5) << "written past the picture at " << i - size;
}

INSTANTIATE_TEST_SUITE_P(Geometries, YCbCrPacker,
                         ::testing::Values(Case{1, 1, 1, 1, 0, false}, Case{2, 2, 1, 1, 0, false},
                                           Case{31, 3, 1, 1, 0, false}, Case{32, 2, 1, 1, 0, false},
                                           Case{33, 5, 1, 1, 7, false}, Case{63, 9, 1, 0, 3, false},
                                           Case{97, 11, 1, 1, 13, false}, Case{640, 480, 1, 1, 32, false},
                                           Case{1921, 3, 1, 1, 1, false}, Case{64, 2, 1, 1, 0, false},
                                           Case{127, 3, 1, 1, 5, false}, Case{35, 4, 0, 0, 5, false},
                                           Case{37, 3, 2, 0, 2, false}, Case{1, 3, 1, 1, 0, true},
                                           Case{47, 5, 1, 1, 9, true}, Case{64, 2, 1, 1, 0, true}));

TEST(YCbCrPackerSize, RefusesSidesOutOfRange) {
    for (const auto& [w, h] : {std::pair{0, 1}, {1, 0}, {-2, 4}, {8193, 2}, {2, 8193}})
        EXPECT_EQ(zelavcdec::packedSize(w, h), 0u) << w << "x" << h;
    EXPECT_EQ(zelavcdec::packedSize(8192, 8192), 8192u * 8192u * 2u);
}

} // namespace
