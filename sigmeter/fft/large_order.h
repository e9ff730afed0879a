// How each processor kind splits the complex transform of the large orders: the split and block tables, read alike
// by the set-up (which sizes and builds the level tables from them) and by the drivers (which walk the same levels),
// and the kind's thresholds of the large-order path. Complex order m = real order - 1.
#pragma once

#include "sigmeter/fft/fft.h"

#include <cstdint>

inline constexpr int32_t kLargeTableOrders = 31;  // entries for m = 0 .. 30 (only 7 .. 30 are ever read)

// A = log2 of the number of sub-transforms of order m (0: not split).
inline constexpr int32_t LargeOrderSplitTable[kFftVariantCount][kLargeTableOrders] = {
    // generic: 11 unsplit, 12 .. 30
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 7, 7, 8, 9, 9, 9, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9},
    // SSE2: 14 .. 30
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 8, 8, 8, 8},
    // SSE3: 15 .. 30
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
    // SSSE3: 17 .. 30
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
    // SSE4.1: 17 .. 30
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8},
    // AVX: as SSE4.1
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8},
};

// B = log2 of the values of one column block (2^A rows of 2^(B - A) columns); SIMD kinds only.
inline constexpr int32_t LargeOrderBlockTable[kFftVariantCount][kLargeTableOrders] = {
    {},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 10, 10, 12, 13, 13, 13, 10, 12, 13, 13, 13, 13, 13, 13, 13},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 10, 10, 10, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13},
};

// Thresholds of one kind's large-order path.
struct FftLargeLimits {
    int32_t medium;       // largest m transformed without the large-order path; also the largest SIMD leaf
    int32_t blockRevFrom; // m from which the bit reversal runs by 32 x 32 blocks (SIMD kinds)
    int32_t directUpTo;   // out of place, the blocked reversal reads the source directly up to this m
};
inline constexpr FftLargeLimits kFftLargeLimits[kFftVariantCount] = {
    {10, 31, 0}, {13, 16, 16}, {14, 17, 17}, {16, 18, 21}, {16, 18, 21}, {16, 18, 21}};

// The generic kind's leaf sizes: radix passes up to 2^10 points, two of them joined by one radix-2 level at 2^11.
inline constexpr int32_t kFftGenericLeaf = 10;

// The two 1024-value blocks of the blocked bit reversal.
inline constexpr int64_t kFftBlockRevWork = 2 * 1024 * 16;

// Levels of the split (the record has level tables for three); every order up to 30 stays within them.
inline constexpr int32_t kFftLargeLevels = 3;
constexpr int32_t FftLargeDepth(int32_t kind, int32_t m) {
    const int32_t A = LargeOrderSplitTable[kind][m], c = m - A;
    if (A == 0) return 0;
    const bool leaf = kind == kFftGeneric ? c <= kFftGenericLeaf || LargeOrderSplitTable[kind][c] == 0
                                          : c <= kFftLargeLimits[kind].medium;
    return 1 + (leaf ? 0 : FftLargeDepth(kind, c));
}
constexpr bool FftLargeDepthsFit() {
    for (int32_t kind = 0; kind < kFftVariantCount; ++kind)
        for (int32_t m = kFftLargeLimits[kind].medium + 1; m < kLargeTableOrders; ++m)
            if (FftLargeDepth(kind, m) > kFftLargeLevels) return false;
    return true;
}
static_assert(FftLargeDepthsFit());
