#include "caphub/frame_copy.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace caphub {

namespace {

// Sums of the luma samples among the first `bytes` bytes of two lines: every byte, or every even
// byte. Both lines in one pass, so that the loads of the one wait for memory beside the other's.
void lumaSums(const uint8_t* line0, const uint8_t* line1, size_t bytes, bool colour, int64_t* sum0, int64_t* sum1)
{
    int64_t s0 = 0, s1 = 0;
    size_t x = 0;
#if defined(__SSE2__)
    // A slot the chip just filled is in no cache of ours: every line of both asked for at once.
    for (size_t at = 0; at < bytes; at += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(line0 + at), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(line1 + at), _MM_HINT_T0);
    }
    // Sixteen bytes at a time (the test runs on every picture): in colour the chroma bytes are
    // masked off, and the bytes left are summed against zero.
    const __m128i keep = colour ? _mm_set1_epi16(0x00FF) : _mm_set1_epi8(-1);
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = zero, acc1 = zero;
    for (; x + 16 <= bytes; x += 16) {
        const __m128i v0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line0 + x)), keep);
        const __m128i v1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line1 + x)), keep);
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(v0, zero));
        acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(v1, zero));
    }
    s0 = _mm_cvtsi128_si64(acc0) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc0, acc0));
    s1 = _mm_cvtsi128_si64(acc1) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc1, acc1));
#endif
    const size_t step = colour ? 2 : 1;
    for (; x < bytes; x += step) {
        s0 += line0[x];
        s1 += line1[x];
    }
    *sum0 = s0;
    *sum1 = s1;
}

bool brighterLine1(const SlotView& src, size_t bytes, bool colour)
{
    int64_t sum0 = 0, sum1 = 0;
    lumaSums(src.line(0), src.line(1), bytes, colour, &sum0, &sum1);
    return 3 * sum0 < sum1;
}

// A line in one move: memcpy moves it in the widest blocks the processor has, unaligned.
inline void copyLine(const uint8_t* from, size_t bytes, uint8_t* to) { std::memcpy(to, from, bytes); }

} // namespace

bool firstLineBlack(const SlotView& src, int width, bool colour)
{
    const size_t bytes = static_cast<size_t>(width) * (colour ? 2 : 1);
    return brighterLine1(src, bytes, colour);
}

bool firstLineBlackHalf(const SlotView& src, int width, bool colour)
{
    const size_t bytes = colour ? static_cast<size_t>(width) : static_cast<size_t>(width / 2);
    return brighterLine1(src, bytes, colour);
}

size_t copyFrameLines(const SlotView& src, size_t bytesPerLine, bool black, uint8_t* dst)
{
    uint8_t* to = dst;
    for (int k = black ? 1 : 0; k < kSlotLines; ++k, to += bytesPerLine)
        copyLine(src.line(k), bytesPerLine, to);
    return static_cast<size_t>(to - dst);
}

int interleaveFields(const SlotView& a, size_t aLineBytes, bool aBlack, const SlotView& b, size_t bLineBytes,
                     bool bBlack, uint8_t* dst)
{
    if (aBlack && bBlack)
        return 0;
    const int aFirst = aBlack ? 1 : 0;
    const int bFirst = bBlack ? 1 : 0;
    const int pairs = kSlotLines - aFirst - bFirst;
    uint8_t* to = dst;
    for (int k = 0; k < pairs; ++k) {
        std::memcpy(to, a.line(k + aFirst), aLineBytes);
        to += aLineBytes;
        std::memcpy(to, b.line(k + bFirst), bLineBytes);
        to += bLineBytes;
    }
    int lines = 2 * pairs;
    if (bBlack) {  // B starts one line lower: A's last line closes the frame
        std::memcpy(to, a.line(kSlotLines - 1), aLineBytes);
        ++lines;
    }
    return lines;
}

namespace {

// Pixels swapped one at a time: the head before the vectors' alignment and the tail after them.
size_t swapEach(const uint8_t* src, size_t pixels, uint8_t* dst)
{
    for (size_t n = 0; n < pixels; ++n) {
        dst[2 * n] = src[2 * n + 1];
        dst[2 * n + 1] = src[2 * n];
    }
    return pixels;
}

// Pixels before dst reaches a multiple of `align`, so that no vector store straddles two cache
// lines (a split store costs as much as two). An odd dst never gets there in steps of two bytes.
size_t pixelsBeforeAlignment(const uint8_t* dst, size_t align, size_t pixels)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(dst);
    if (at & 1)
        return 0;
    const size_t head = ((align - (at & (align - 1))) & (align - 1)) / 2;
    return head < pixels ? head : pixels;
}

#if defined(__x86_64__)
// The byte order of one vector lane with each pair exchanged, for a byte shuffle.
constexpr char kSwapPairs[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};

// 32 bytes at a time where the processor has AVX2, four vectors in flight. (64-byte vectors
// gained nothing over these with a hot source and lost a tenth with a cold one.) The blocks of
// four go back to front: a picture larger than the cache keeps only its end there after a pass
// from the front (the chip's fill of the slot, the caller's read of the last picture), and this
// pass takes that end first, before its own loads and stores evict it.
__attribute__((target("avx2"))) size_t swapWide(const uint8_t* src, size_t pixels, uint8_t* dst)
{
    const __m256i order =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kSwapPairs)));
    const size_t blocks = pixels / 64;
    for (size_t k = blocks; k-- > 0;) {
        const __m256i* in = reinterpret_cast<const __m256i*>(src + 128 * k);
        __m256i* out = reinterpret_cast<__m256i*>(dst + 128 * k);
        const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1);
        const __m256i c = _mm256_loadu_si256(in + 2), d = _mm256_loadu_si256(in + 3);
        _mm256_storeu_si256(out, _mm256_shuffle_epi8(a, order));
        _mm256_storeu_si256(out + 1, _mm256_shuffle_epi8(b, order));
        _mm256_storeu_si256(out + 2, _mm256_shuffle_epi8(c, order));
        _mm256_storeu_si256(out + 3, _mm256_shuffle_epi8(d, order));
    }
    size_t n = 64 * blocks;
    for (; n + 16 <= pixels; n += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * n),
                            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * n)),
                                                order));
    return n;
}
#endif

// Eight pixels at a time: each 16-bit lane shifted both ways and joined.
size_t swapNarrow(const uint8_t* src, size_t pixels, uint8_t* dst)
{
    size_t n = 0;
#if defined(__SSE2__)
    for (; n + 8 <= pixels; n += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * n), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
#endif
    return n;
}

} // namespace

void copySwap16(const uint8_t* src, size_t pixels, uint8_t* dst)
{
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
#else
    constexpr bool wide = false;
#endif
    // Head one by one up to the stores' alignment, the vectors, then the tail that no vector fills.
    size_t n = swapEach(src, pixelsBeforeAlignment(dst, wide ? 32 : 16, pixels), dst);
#if defined(__x86_64__)
    if (wide)
        n += swapWide(src + 2 * n, pixels - n, dst + 2 * n);
#endif
    n += swapNarrow(src + 2 * n, pixels - n, dst + 2 * n);
    swapEach(src + 2 * n, pixels - n, dst + 2 * n);
}

} // namespace caphub
