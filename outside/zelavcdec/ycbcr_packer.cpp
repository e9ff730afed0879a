#include "outside/zelavcdec/ycbcr_packer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zelavcdec {

namespace {
constexpr int kMaxSide = 8192;

// The vector loops below take 16 pixel pairs a step (32 where AVX2 runs) and return how many pairs they did; the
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

#if defined(__x86_64__)
// 32 pairs a step. The unpacks work within 128-bit lanes, so the lanes are put back in order
// after each: the chroma into Cb0 Cr0 Cb1 Cr1 ... order, the output into pixel order.
__attribute__((target("avx2"))) int packPairsWide(const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr,
                                                  uint8_t* out, int pairs) {
    int p = 0;
    for (; p + 32 <= pairs; p += 32) {
        const __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Cb + p));
        const __m256i cr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Cr + p));
        const __m256i cLo = _mm256_unpacklo_epi8(cb, cr); // pairs 0-7 | 16-23
        const __m256i cHi = _mm256_unpackhi_epi8(cb, cr); // pairs 8-15 | 24-31
        const __m256i c[2] = {_mm256_permute2x128_si256(cLo, cHi, 0x20), _mm256_permute2x128_si256(cLo, cHi, 0x31)};
        for (int h = 0; h < 2; ++h) {
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Y + 2 * p + 32 * h));
            const __m256i a = _mm256_unpacklo_epi8(y, c[h]);
            const __m256i b = _mm256_unpackhi_epi8(y, c[h]);
            __m256i* o = reinterpret_cast<__m256i*>(out + 4 * p + 64 * h);
            _mm256_storeu_si256(o, _mm256_permute2x128_si256(a, b, 0x20));
            _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(a, b, 0x31));
        }
    }
    return p;
}
#else
int packPairsWide(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int) {
    return 0;
}
#endif

// The widest loop the processor runs first, the 16-pair loop after it.
int packPairsFast(const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr, uint8_t* out, int pairs) {
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
#else
    constexpr bool wide = false;
#endif
    const int p = wide ? packPairsWide(Y, Cb, Cr, out, pairs) : 0;
    return p + packPairsVector(Y + 2 * p, Cb + p, Cr + p, out + 4 * p, pairs - p);
}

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
        for (int p = packPairsFast(Y, Cb, Cr, out, pairs); p < pairs; ++p) {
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
