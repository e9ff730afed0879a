// The complex transform of the large orders: bit reversal of the whole array, 2^A sub-transforms of contiguous rows
// (split again when still too large), then the last A decimation-in-time stages over the columns of the rows. The
// split of every order and the level tables come from the set-up (large_order.h); the work buffer is the caller's,
// sized by the set-up. Included only by kind_body.h, inside its anonymous namespace, after the medium kernels.
#pragma once

#include "sigmeter/fft/large_order.h"

constexpr FftLargeLimits kLimits = kFftLargeLimits[kKind];

inline void ScaleLeaf(const FftSpec* spec, double* data, int64_t count) {
    if (spec->scaleForward) FftScaleDoubles(spec->factor, data, count);
}

#if ZEL_FFT_KIND > 0
// ---------------------------------------------------------------- block and column kernels

// Rows of `columns` values, `stride` values apart from data on, into the contiguous (16-byte aligned) work block.
// ahead: null, or the block the caller takes next (same stride and shape), asked of the memory meanwhile: the rows
// lie far apart, beyond what the processor's own prefetching follows.
inline void FftBlockGather(const double* data, double* work, int64_t stride, int64_t rows, int64_t columns,
                           const double* ahead = nullptr) {
    for (int64_t r = 0; r < rows; ++r) {
        const double* from = data + 2 * r * stride;
        double* to = work + 2 * r * columns;
        if (ahead)
            for (int64_t k = 0; k < 2 * columns; k += 8)
                _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * r * stride + k), _MM_HINT_T0);
        for (int64_t k = 0; k < 2 * columns; k += 8) {
            const __m128d a = _mm_loadu_pd(from + k), b = _mm_loadu_pd(from + k + 2);
            const __m128d c = _mm_loadu_pd(from + k + 4), d = _mm_loadu_pd(from + k + 6);
            _mm_store_pd(to + k, a);
            _mm_store_pd(to + k + 2, b);
            _mm_store_pd(to + k + 4, c);
            _mm_store_pd(to + k + 6, d);
        }
    }
}

// The work block back to its rows; convert turns each pair-split pair into two interleaved values.
inline void FftBlockScatter(double* data, const double* work, int64_t stride, int64_t rows, int64_t columns,
                            bool convert) {
    for (int64_t r = 0; r < rows; ++r) {
        const double* from = work + 2 * r * columns;
        double* to = data + 2 * r * stride;
        for (int64_t k = 0; k < 2 * columns; k += 4) {
            const __m128d p = _mm_load_pd(from + k), q = _mm_load_pd(from + k + 2);
            _mm_storeu_pd(to + k, convert ? _mm_unpacklo_pd(p, q) : p);
            _mm_storeu_pd(to + k + 2, convert ? _mm_unpackhi_pd(p, q) : q);
        }
    }
}

// One radix-4 stage over groups of 4 * span pair-split values of the work block, in place; the twiddle records
// (one per two positions, W^k W^2k W^3k) restart at every group.
#ifdef __AVX__
inline Vec4 LoadPairSplit4(const double* p) {
    const __m256d a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
    return {_mm256_permute2f128_pd(a, b, 0x20), _mm256_permute2f128_pd(a, b, 0x31)};
}
inline void FftColumnRadix4(double* w, int64_t span, int64_t groups, const double* tw) {
    for (int64_t g = 0; g < groups; ++g) {
        double* base = w + 2 * (g * 4 * span);
        for (int64_t j = 0; j < span; j += 4) {
            double* p0 = base + 2 * j;
            double* p1 = p0 + 2 * span;
            double* p2 = p1 + 2 * span;
            double* p3 = p2 + 2 * span;
            const Record4 r = LoadRecord4(tw + 6 * j);
            const Vec4 a = LoadPairSplit4(p0);
            const Vec4 c1 = VMul(LoadPairSplit4(p2), r.c1, r.s1);
            const Vec4 b1 = VMul(LoadPairSplit4(p1), r.c2, r.s2);
            const Vec4 d1 = VMul(LoadPairSplit4(p3), r.c3, r.s3);
            const Vec4 apb = VAdd(a, b1), amb = VSub(a, b1), cpd = VAdd(c1, d1), cmd = VSub(c1, d1);
            StorePairSplit4(p0, 0, VAdd(apb, cpd));
            StorePairSplit4(p1, 0, VSubI(amb, cmd));
            StorePairSplit4(p2, 0, VSub(apb, cpd));
            StorePairSplit4(p3, 0, VAddI(amb, cmd));
        }
    }
}
#else
inline void FftColumnRadix4(double* w, int64_t span, int64_t groups, const double* tw) {
    RadixPass(w, span, groups, tw);  // the medium passes' stage works on the same pair-split layout
}
#endif

// One radix-2 stage over groups of 2 * span values, in place: x[k] + W_k x[span+k] and x[k] - W_k x[span+k].
inline void FftColumnRadix2(double* w, int64_t span, int64_t groups, const double* tw) {
    for (int64_t g = 0; g < groups; ++g) {
        double* base = w + 2 * (g * 2 * span);
        for (int64_t j = 0; j < span; j += 2) {
            const Vec2 x = LoadPair(base + 2 * j);
            const Vec2 t = VMul(LoadPair(base + 2 * (span + j)), _mm_load_pd(tw + 2 * j), _mm_load_pd(tw + 2 * j + 2));
            StorePair(base + 2 * j, VAdd(x, t));
            StorePair(base + 2 * (span + j), VSub(x, t));
        }
    }
}

// ---------------------------------------------------------------- SIMD drivers

// The 32 x 32 block of positions whose middle bits are fixed (32 rows of 32 values, M/32 apart) into the work
// block, permuted there as one array of 1024 values.
inline void GatherReversedBlock(const double* from, double* work, int64_t M, const int32_t* swaps,
                                const double* ahead = nullptr) {
    FftBlockGather(from, work, M / 32, 32, 32, ahead);
    FftBitRevPairs(work, 1024, swaps);
}

// Bit reversal by 32 x 32 blocks: position (high 5 bits, middle, low 5 bits) goes to (rev low, rev middle, rev
// high). table: the reversed middle parts (times 32), then the swap table of 1024 points.
void BlockedBitReversal(const double* src, double* dst, int32_t m, const int32_t* table, double* work) {
    const int64_t M = int64_t{1} << m, blocks = M >> 10;
    const int32_t* swaps = table + blocks;
    if (src != dst && m <= kLimits.directUpTo) {
        for (int64_t i = 0; i < blocks; ++i) {
            GatherReversedBlock(src + 2 * table[i], work, M, swaps, i + 1 < blocks ? src + 2 * table[i + 1] : nullptr);
            FftBlockScatter(dst + 2 * 32 * i, work, M / 32, 32, 32, false);
        }
        return;
    }
    if (src != dst) CopyBytes(src, dst, 16 * M);
    double* second = work + 2 * 1024;
    for (int64_t i = 0; i < blocks; ++i) {
        const int64_t o = 32 * i, c = table[i];
        if (o > c) continue;  // done with its partner
        GatherReversedBlock(dst + 2 * o, work, M, swaps, i + 1 < blocks ? dst + 2 * 32 * (i + 1) : nullptr);
        if (o != c) {
            GatherReversedBlock(dst + 2 * c, second, M, swaps, i + 1 < blocks ? dst + 2 * table[i + 1] : nullptr);
            FftBlockScatter(dst + 2 * o, second, M / 32, 32, 32, false);
        }
        FftBlockScatter(dst + 2 * c, work, M / 32, 32, 32, false);
    }
}

// A bit-reversed part of 2^mp values, transformed in place; level 0 leaves interleaved values, deeper levels the
// pair-split layout that the level above gathers.
template <int32_t Level>
void LargeLevel(const FftSpec* spec, double* data, int32_t mp, double* work) {
    const int32_t A = LargeOrderSplitTable[kKind][mp], c = mp - A;
    const int64_t a = int64_t{1} << c, rows = int64_t{1} << A;
    const int64_t columns = int64_t{1} << (LargeOrderBlockTable[kKind][mp] - A);
    for (int64_t i = 0; i < rows; ++i) {
        double* sub = data + 2 * i * a;
        if (c > kLimits.medium) {
            if constexpr (Level + 1 < kFftLargeLevels) LargeLevel<Level + 1>(spec, sub, c, work);
        } else {
            FftComplexInPlace<kChunk>(sub, a, spec->twiddle, work, false);
            ScaleLeaf(spec, sub, 2 * a);
        }
    }
    const double* tw = spec->colTwiddle[Level];
    for (int64_t w = 0; w < a; w += columns) {
        FftBlockGather(data + 2 * w, work, a, rows, columns, w + columns < a ? data + 2 * (w + columns) : nullptr);
        int64_t span = columns, groups = rows / 4;
        for (int32_t i = 2; i <= A; i += 2, span *= 4, groups /= 4) {
            FftColumnRadix4(work, span, groups, tw);
            tw += 6 * span;
        }
        if (A & 1) {
            FftColumnRadix2(work, span, 1, tw);
            tw += 2 * span;
        }
        FftBlockScatter(data + 2 * w, work, a, rows, columns, Level == 0);
    }
}

void FftLargeDriver(const FftSpec* spec, const double* src, double* dst, int32_t m, double* work) {
    const int64_t M = int64_t{1} << m;
    if (m >= kLimits.blockRevFrom) {
        BlockedBitReversal(src, dst, m, spec->bitRev, work);
    } else if (src == dst) {
        FftBitRevTiles(dst, M, spec->bitRev);
    } else if (m < kLimits.blockRevFrom - 1) {
        FftBitRevTilesCopy(src, dst, M, spec->bitRev);
    } else {
        CopyBytes(src, dst, 16 * M);
        FftBitRevTiles(dst, M, spec->bitRev);
    }
    LargeLevel<0>(spec, dst, m, work);
}

#else
// ---------------------------------------------------------------- generic kind's drivers

// Joins S/L natural-order transforms of L points into one of S points, radix-2 level by level; table: W_S^e for
// e < S/4.
void FftRadix2Combine(double* data, int64_t S, int64_t L, const double* table) {
    C2* x = reinterpret_cast<C2*>(data);
    auto join = [x](int64_t p, int64_t q, C2 w) {
        const C2 u = x[p], v = CMul(x[q], &w.re);
        x[p] = {u.re + v.re, u.im + v.im};
        x[q] = {u.re - v.re, u.im - v.im};
    };
    for (; L < S; L *= 2) {
        const int64_t step = S / (2 * L);
        for (int64_t P = 0; P < S; P += 2 * L) {
            for (int64_t t = 0; t < L / 2; ++t) {
                const double* w = table + 2 * (t * step);
                join(P + t, P + L + t, {w[0], w[1]});
                join(P + L / 2 + t, P + L + L / 2 + t, {w[1], -w[0]});  // the entry times -i
            }
        }
    }
}

// 2^11 bit-reversed values: two 2^10-point transforms and their radix-2 join.
void JoinedLeaf(const FftSpec* spec, double* data) {
    constexpr int64_t kHalf = int64_t{1} << kFftGenericLeaf;
    for (int64_t half = 1; half >= 0; --half) {
        FftRadixPasses(data + 2 * half * kHalf, kHalf, spec->twiddle);
        ScaleLeaf(spec, data + 2 * half * kHalf, 2 * kHalf);
    }
    FftRadix2Combine(data, 2 * kHalf, kHalf, spec->combine);
}

// A bit-reversed part of 2^mp values, transformed in place four-step fashion: the sub-transforms of the rows, their
// twiddle products, and the 2^A-point transforms of the columns, four columns at a time through the work buffer.
template <int32_t Level>
void LargeLevel(const FftSpec* spec, double* data, int32_t mp, double* work) {
    const int32_t A = LargeOrderSplitTable[kKind][mp], c = mp - A;
    const int64_t a = int64_t{1} << c, rows = int64_t{1} << A;
    for (int64_t i = 0; i < rows; ++i) {
        double* sub = data + 2 * i * a;
        if (c <= kFftGenericLeaf) {
            FftRadixPasses(sub, a, spec->twiddle);
            ScaleLeaf(spec, sub, 2 * a);
        } else if (LargeOrderSplitTable[kKind][c] != 0) {
            if constexpr (Level + 1 < kFftLargeLevels) LargeLevel<Level + 1>(spec, sub, c, work);
        } else {
            JoinedLeaf(spec, sub);
        }
    }
    C2* x = reinterpret_cast<C2*>(data);
    C2* col = reinterpret_cast<C2*>(work);
    const double* tw = spec->colTwiddle[Level];
    for (int64_t off = 0; off < a; off += 4) {
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t t = 0; t < 4; ++t, tw += 2) col[t * rows + i] = CMul(x[i * a + off + t], tw);
        for (int64_t t = 0; t < 4; ++t) FftRadixPasses(work + 2 * t * rows, rows, spec->colRadix[Level]);
        for (int64_t t = 0; t < 4; ++t)
            for (int64_t q = 0; q < rows; ++q) x[q * a + off + t] = col[t * rows + q];
    }
}

void FftLargeDriver(const FftSpec* spec, const double* src, double* dst, int32_t m, double* work) {
    const int64_t M = int64_t{1} << m;
    if (src == dst)
        FftBitRevPairs(dst, M, spec->bitRev);
    else
        FftBitReverseCopy(src, dst, M, spec->bitRev);
    if (LargeOrderSplitTable[kKind][m] == 0)
        JoinedLeaf(spec, dst);
    else
        LargeLevel<0>(spec, dst, m, work);
}
#endif
