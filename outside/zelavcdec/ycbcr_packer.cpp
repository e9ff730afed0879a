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
    const int pairs = w / 2;
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* Y = src.plane[0] + static_cast<ptrdiff_t>(y) * src.stride[0];
        const int cy = y >> src.chromaShiftY;
        const uint8_t* Cb = src.plane[1] ? src.plane[1] + static_cast<ptrdiff_t>(cy) * src.stride[1] : nullptr;
        const uint8_t* Cr = src.plane[2] ? src.plane[2] + static_cast<ptrdiff_t>(cy) * src.stride[2] : nullptr;
        uint8_t* out = dst + static_cast<size_t>(y) * w * 2;
        if (!Cb || !Cr) {
            for (int x = 0; x < w; ++x) {
                out[2 * x] = Y[x];
                out[2 * x + 1] = 128;
            }
            continue;
        }
        // Each pixel pair takes the chroma sample that covers its left pixel.
        const int sx = src.chromaShiftX;
        if (sx == 1) {
            for (int p = 0; p < pairs; ++p) {
                out[4 * p] = Y[2 * p];
                out[4 * p + 1] = Cb[p];
                out[4 * p + 2] = Y[2 * p + 1];
                out[4 * p + 3] = Cr[p];
            }
        } else {
            for (int p = 0; p < pairs; ++p) {
                const int cx = (2 * p) >> sx;
                out[4 * p] = Y[2 * p];
                out[4 * p + 1] = Cb[cx];
                out[4 * p + 2] = Y[2 * p + 1];
                out[4 * p + 3] = Cr[cx];
            }
        }
        if (w & 1) {
            // The last pixel of an odd line has no pair and carries Cb only.
            out[2 * (w - 1)] = Y[w - 1];
            out[2 * (w - 1) + 1] = Cb[(w - 1) >> sx];
        }
    }
}

} // namespace zelavcdec
