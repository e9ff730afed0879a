#include "outside/zelavcdec/ycbcr_packer.h"

#include <cstring>

namespace zelavcdec {

namespace {
constexpr int kMaxSide = 8192;
}

size_t packedSize(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
}

void packYCbCr422(const PlanarPicture& src, uint8_t* dst) {
    const int w = src.width;
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* Y = src.plane[0] + static_cast<ptrdiff_t>(y) * src.stride[0];
        const int cy = y >> src.chromaShiftY;
        const uint8_t* Cb = src.plane[1] ? src.plane[1] + static_cast<ptrdiff_t>(cy) * src.stride[1] : nullptr;
        const uint8_t* Cr = src.plane[2] ? src.plane[2] + static_cast<ptrdiff_t>(cy) * src.stride[2] : nullptr;
        uint8_t* out = dst + static_cast<size_t>(y) * w * 2;
        for (int x = 0; x < w; x += 2) {
            const int x1 = x + 1 < w ? x + 1 : x;
            const int cx = x >> src.chromaShiftX;
            out[0] = Y[x];
            out[1] = Cb ? Cb[cx] : 128;
            if (x + 1 < w) {
                out[2] = Y[x1];
                out[3] = Cr ? Cr[cx] : 128;
                out += 4;
            } else {
                out += 2; // odd width: the last pixel has no pair and carries Cb only
            }
        }
    }
}

} // namespace zelavcdec
