#include "outside/zelavcdec/ycbcr_packer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelavcdec {

namespace {
constexpr int kMaxSide = 8192;

// The vector loops below take 16 pixel pairs a step and return how many pairs they did; the
// scalar loops finish the line. Every loop reads only the samples the scalar form reads.
#if defined(__SSE2__)
int packPairsVector(const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr, uint8_t* out, int pairs) {
    int p = 0;
    for (; p + 16 <= pairs; p += 16) {
        const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + 2 * p));
        const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + 2 * p + 16));
        const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Cb + p));
        const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Cr + p));
        const __m128i c0 = _mm_unpacklo_epi8(cb, cr); // Cb0 Cr0 Cb1 Cr1 ...
        const __m128i c1 = _mm_unpackhi_epi8(cb, cr);
        __m128i* o = reinterpret_cast<__m128i*>(out + 4 * p);
        _mm_storeu_si128(o, _mm_unpacklo_epi8(y0, c0)); // Y0 Cb0 Y1 Cr0 ...
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(y0, c0));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(y1, c1));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(y1, c1));
    }
    return p;
}

int packGreyVector(const uint8_t* Y, uint8_t* out, int w) {
    const __m128i grey = _mm_set1_epi8(static_cast<char>(128));
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + x));
        __m128i* o = reinterpret_cast<__m128i*>(out + 2 * x);
        _mm_storeu_si128(o, _mm_unpacklo_epi8(y, grey));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(y, grey));
    }
    return x;
}
#else
int packPairsVector(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int) {
    return 0;
}
int packGreyVector(const uint8_t*, uint8_t*, int) {
    return 0;
}
#endif

void packGreyLine(const uint8_t* Y, uint8_t* out, int w) {
    for (int x = packGreyVector(Y, out, w); x < w; ++x) {
        out[2 * x] = Y[x];
        out[2 * x + 1] = 128;
    }
}

// Each pixel pair takes the chroma sample that covers its left pixel.
void packColourLine(const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr, int sx, uint8_t* out, int w) {
    const int pairs = w / 2;
    if (sx == 1) {
        for (int p = packPairsVector(Y, Cb, Cr, out, pairs); p < pairs; ++p) {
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
} // namespace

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
        if (!Cb || !Cr)
            packGreyLine(Y, out, w);
        else
            packColourLine(Y, Cb, Cr, src.chromaShiftX, out, w);
    }
}

} // namespace zelavcdec
