// The members of one processor kind. Each kind's source file defines ZEL_FFT_KIND and includes this file, and the
// build gives that file only its own instruction-set flags, so no code of a kind runs on a processor that lacks
// its instructions. Everything here has internal linkage: the kinds share source, never compiled code.
#pragma once

#include "sigmeter/fft/fft.h"
#include "sigmeter/fft/fft_kind.h"
#include "sigmeter/fft/fft_memory.h"
#include "sigmeter/fft/large_order.h"

#include <cstdint>
#include <cstring>

#if ZEL_FFT_KIND > 0
#include <immintrin.h>
#endif

#ifndef ZEL_FFT_KIND
#error "ZEL_FFT_KIND must name the processor kind"
#endif

// The kind's block of SmallOrderKernelTable.
extern const FftSmallKernel ZEL_FFT_SMALL_BLOCK[kSmallKernelsPerBlock];

namespace {

// The macro becomes a typed constant so that if constexpr and template arguments can choose by
// kind. Code that names vector types still needs the preprocessor, because kind 0 is built without
// immintrin.h.
constexpr int32_t kKind = ZEL_FFT_KIND;
constexpr bool kGeneric = kKind == kFftGeneric;
// Largest complex order by the medium routines: the generic kind's radix passes, then the gathering kernel,
// then (SSSE3 and up) bit-reversal tiles and the in-place kernel.
constexpr int32_t kMediumLimit = kFftLargeLimits[kKind].medium;
// The gathering kernel also serves 2^15 points in the SSSE3 kinds and up: reading the source in bit-reversed order
// once costs less than a separate reordering pass over 512 KB; at 2^16 the tiles win again.
constexpr int32_t kGatherLimit = kKind == kFftSse2 ? 13 : kKind >= kFftSsse3 ? 15 : 14;
// Early passes run block by block over blocks of this many points (0: never).
constexpr int64_t kChunk = kKind >= kFftSsse3 ? 1024 : kKind == kFftSse3 ? 512 : 0;
// Counted in doubles, as FftScaleKernel compares it with its element count: 131072 doubles are 1
// MB, 65536 are 512 KB.
constexpr int64_t kPrefetchAbove = kKind == kFftSse2 ? 65536 : 131072;

#include "sigmeter/fft/codelets.h"

// ---------------------------------------------------------------- complex value type of the small kernels

#if ZEL_FFT_KIND == 0
struct Cx {
    double re, im;
    // The alignment flag has no effect on plain doubles; it is kept so that the shared kernels can
    // name Load and Store the same way for both forms of Cx.
    template <bool>
    static Cx Load(const double* p) {
        return {p[0], p[1]};
    }
    template <bool>
    static void Store(double* p, Cx v) {
        p[0] = v.re;
        p[1] = v.im;
    }
};
inline Cx Add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx Sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx MulNegI(Cx a) { return {a.im, -a.re}; }
inline Cx AddNegI(Cx a, Cx b) { return {a.re + b.im, a.im - b.re}; }  // a + (-i b)
inline Cx AddPosI(Cx a, Cx b) { return {a.re - b.im, a.im + b.re}; }  // a + (+i b)
// The product y * (C - iS): a forward twiddle is passed as cosine and positive sine, and the minus
// sign is built into the formula. With y = 1 the result is (C, -S).
inline Cx Twiddle(Cx y, double C, double S) { return {y.re * C + y.im * S, y.im * C - y.re * S}; }
inline Cx Scale(Cx y, double s) { return {y.re * s, y.im * s}; }
// The product o * (1 - i) * kR. Each part is multiplied before the sum is taken, whereas W8Fold
// adds first and multiplies once, so the two can differ in the last bit and are not
// interchangeable where results must match exactly.
inline Cx W8Row(Cx o) {
    double P = o.re * kR, Q = o.im * kR;
    return {P + Q, Q - P};
}
// The product o * (-1 - i) * kR, again multiplying before adding; W8x3Fold is the form that adds
// first.
inline Cx W8x3Row(Cx o) {
    double P = o.re * kR, Q = o.im * kR;
    return {Q - P, -(Q + P)};
}
inline Cx W8Fold(Cx y) { return {(y.re + y.im) * kR, (y.im - y.re) * kR}; }
inline Cx W8x3Fold(Cx y) { return {(y.im - y.re) * kR, -((y.re + y.im) * kR)}; }
#else
struct Cx {
    // The real part sits in the low lane and the imaginary part in the high lane; the lane orders
    // in the helpers below depend on this.
    __m128d v;
    template <bool Aligned>
    static Cx Load(const double* p) {
        // The aligned load faults on an address that is not a multiple of 16, so the true form may
        // be chosen only after a test such as BothAligned16.
        if constexpr (Aligned) return {_mm_load_pd(p)};
        return {_mm_loadh_pd(_mm_load_sd(p), p + 1)};
    }
    template <bool Aligned>
    static void Store(double* p, Cx v) {
        if constexpr (Aligned) {
            _mm_store_pd(p, v.v);
        } else {
            _mm_storel_pd(p, v.v);
            _mm_storeh_pd(p + 1, v.v);
        }
    }
};
inline __m128d Swap(__m128d v) { return _mm_shuffle_pd(v, v, 1); }
inline Cx Add(Cx a, Cx b) { return {_mm_add_pd(a.v, b.v)}; }
inline Cx Sub(Cx a, Cx b) { return {_mm_sub_pd(a.v, b.v)}; }
// -i * a: the low lane's sign flipped, then the lanes exchanged.
inline Cx MulNegI(Cx a) { return {Swap(_mm_xor_pd(a.v, _mm_set_pd(0.0, -0.0)))}; }
inline Cx AddNegI(Cx a, Cx b) { return Add(a, MulNegI(b)); }
inline Cx AddPosI(Cx a, Cx b) { return Sub(a, MulNegI(b)); }
// Gives the same y * (C - iS) as the scalar form. _mm_set_pd takes the high lane first, so the
// swapped (im, re) meets (S, -S): the low lane becomes re*C + im*S and the high lane im*C - re*S.
inline Cx Twiddle(Cx y, double C, double S) {
    return {_mm_add_pd(_mm_mul_pd(y.v, _mm_set1_pd(C)), _mm_mul_pd(Swap(y.v), _mm_set_pd(-S, S)))};
}
inline Cx Scale(Cx y, double s) { return {_mm_mul_pd(y.v, _mm_set1_pd(s))}; }
inline Cx W8Row(Cx o) {
    __m128d pq = _mm_mul_pd(o.v, _mm_set1_pd(kR));  // (P, Q)
    __m128d qp = Swap(pq);
    return {_mm_unpacklo_pd(_mm_add_pd(pq, qp), _mm_sub_pd(qp, pq))};  // (P + Q, Q - P)
}
inline Cx W8x3Row(Cx o) {
    __m128d pq = _mm_mul_pd(o.v, _mm_set1_pd(kR));
    __m128d qp = Swap(pq);
    __m128d sum = _mm_xor_pd(_mm_add_pd(qp, pq), _mm_set1_pd(-0.0));  // -(Q + P)
    return {_mm_unpacklo_pd(_mm_sub_pd(qp, pq), sum)};                // (Q - P, -(Q + P))
}
inline Cx W8Fold(Cx y) { return Twiddle(y, kR, kR); }  // not used by the SIMD kinds
inline Cx W8x3Fold(Cx y) { return Twiddle(y, -kR, kR); }
#endif

// Or-ing the addresses lets one mask test both: a low bit set in either pointer survives into the
// result.
inline bool BothAligned16(const void* a, const void* b) {
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 15) == 0;
}

}  // namespace

namespace {
#if ZEL_FFT_KIND > 0
#include "sigmeter/fft/complex_simd.h"
#include "sigmeter/fft/memory_simd.h"
#endif

// ---------------------------------------------------------------- small kernel table block

template <int N>
void ComplexKernel(const double* src, double* dst) {
    // Alignment is tested once per call and then fixed as a template argument, so the kernel has
    // no test inside its loads and stores. One misaligned pointer sends both through the unaligned
    // form. The 32-point size has a kernel of its own.
    if constexpr (N == 32) {
        if (BothAligned16(src, dst))
            Complex32<Cx, kGeneric, true>(src, dst, false, 0.0);
        else
            Complex32<Cx, kGeneric, false>(src, dst, false, 0.0);
    } else {
        if (BothAligned16(src, dst))
            ComplexSmall<Cx, N, true>(src, dst, false, 0.0);
        else
            ComplexSmall<Cx, N, false>(src, dst, false, 0.0);
    }
}
// Takes the same two choices as ComplexKernel, but hands the factor to the kernel, so no separate
// scaling pass over the output is needed.
template <int N>
void ComplexKernelScaled(const double* src, double* dst, double scale) {
    if constexpr (N == 32) {
        if (BothAligned16(src, dst))
            Complex32<Cx, kGeneric, true>(src, dst, true, scale);
        else
            Complex32<Cx, kGeneric, false>(src, dst, true, scale);
    } else {
        if (BothAligned16(src, dst))
            ComplexSmall<Cx, N, true>(src, dst, true, scale);
        else
            ComplexSmall<Cx, N, false>(src, dst, true, scale);
    }
}

// ---------------------------------------------------------------- memory routines of the kind

void ZeroBytes(void* dst, int64_t nbytes) {
#if ZEL_FFT_KIND == 0
    FftZeroBytesScalar(dst, nbytes);
#else
    VectorZeroBytes(dst, nbytes);
#endif
}

// In the generic kind this does nothing, so the member record at the end lists null there for both
// copy entries; otherwise CopyBytesChecked would report success without having copied.
void CopyBytes(const void* src, void* dst, int64_t nbytes) {
#if ZEL_FFT_KIND == 0
    (void)src, (void)dst, (void)nbytes;  // nothing of the generic kind copies through this family
#elif ZEL_FFT_KIND == 1
    VectorCopyBytes<CopyMember::C>(src, dst, nbytes);
#elif ZEL_FFT_KIND == 2
    VectorCopyBytes<CopyMember::B>(src, dst, nbytes);
#else
    VectorCopyBytes<CopyMember::A>(src, dst, nbytes);
#endif
}

// The pointer is tested before the length, so a null pointer with a bad length reports
// kFftNullArgument. A length of 0 is an error here, not an empty success.
int32_t ZeroBytesChecked(void* p, int64_t nbytes) {
    if (!p) return kFftNullArgument;
    if (nbytes <= 0) return kFftBadLength;
    ZeroBytes(p, nbytes);
    return kFftOk;
}

int32_t ZeroDoubles(double* p, int64_t count) {
    if (!p) return kFftNullArgument;
    if (count <= 0) return kFftBadLength;
    ZeroBytes(p, 8 * count);
    return kFftOk;
}

int32_t CopyBytesChecked(const void* src, void* dst, int64_t nbytes) {
    if (!src || !dst) return kFftNullArgument;
    if (nbytes <= 0) return kFftBadLength;
    CopyBytes(src, dst, nbytes);
    return kFftOk;
}

// ---------------------------------------------------------------- scaling

void FftScaleKernel(double f, double* d, int64_t count) {
#if ZEL_FFT_KIND == 0
    for (int64_t i = 0; i < count; ++i) d[i] = d[i] * f;
#else
    // After this exit count is at least 5, so the alignment step below can take one element
    // without running out.
    if (count <= 4) {
        for (int64_t i = 0; i < count; ++i) d[i] = d[i] * f;
        return;
    }
    const __m128d vf = _mm_set1_pd(f);
    int64_t i = 0;
    // An address that is not a multiple of 8 never reaches a 16-byte boundary by stepping whole
    // doubles, so this branch stays with unaligned loads and stores.
    if (reinterpret_cast<uintptr_t>(d) & 7) {
        for (; i + 4 <= count; i += 4) {
            _mm_storeu_pd(d + i, _mm_mul_pd(_mm_loadu_pd(d + i), vf));
            _mm_storeu_pd(d + i + 2, _mm_mul_pd(_mm_loadu_pd(d + i + 2), vf));
        }
    } else {
        // One scalar step moves d from 8 past a 16-byte boundary onto it. d and count are changed
        // together, so i still starts at 0 and the tail loop's bound stays right.
        if (reinterpret_cast<uintptr_t>(d) & 15) {
            d[0] = d[0] * f;
            ++d;
            --count;
        }
        const int64_t blocks = count / 4 * 4;
        const bool prefetch = blocks > kPrefetchAbove;
        for (; i < blocks; i += 4) {
            // Fetches the 32 bytes of the next step with the non-temporal hint, which keeps a long
            // array from displacing as much of the caches.
            if (prefetch) _mm_prefetch(reinterpret_cast<const char*>(d + i + 4), _MM_HINT_NTA);
            _mm_store_pd(d + i, _mm_mul_pd(_mm_load_pd(d + i), vf));
            _mm_store_pd(d + i + 2, _mm_mul_pd(_mm_load_pd(d + i + 2), vf));
        }
    }
    // Takes over at whatever index the vector loop reached, leaving 0 to 3 elements. With 11
    // elements after the alignment step, the vector loop covers 0 to 7 and this one 8 to 10.
    for (; i < count; ++i) d[i] = d[i] * f;
#endif
}

int32_t FftScaleDoubles(double factor, double* data, int64_t count) {
    if (!data) return kFftNullArgument;
    if (count <= 0) return kFftBadLength;
    // A factor of 1 leaves the data untouched. A factor of 0 (negative zero compares equal too) is
    // written as a fill, because a product would turn infinities and not-a-numbers into
    // not-a-number and negative values into -0.
    if (factor == 1.0) return kFftOk;
    if (factor == 0.0) return ZeroDoubles(data, count);
    FftScaleKernel(factor, data, count);
    return kFftOk;
}

// ---------------------------------------------------------------- real recombination

// One bin pair: (b + i f) = Z_k and (c + i d) = Z_(M-k) become X_k and X_(M-k).
inline void RecombineOne(double* zk, double* zm, double C, double S) {
    // All four parts are read before any is written, since both bins are updated in place. With
    // Z_k = 3 + 1i, Z_(M-k) = 1 + 2i and C = S = 0.5: delta = 2, sigma = 3, lambda = 2.5, eta =
    // 0.5, giving X_k = 3.5 - 1.5i and X_(M-k) = 0.5 - 0.5i.
    const double b = zk[0], f = zk[1], c = zm[0], d = zm[1];
    const double delta = b - c, sigma = f + d;
    const double lambda = delta * S + sigma * C;
    const double eta = sigma * S - delta * C;
    zk[0] = c + lambda;
    zm[0] = b - lambda;
    zk[1] = eta - d;
    zm[1] = eta - f;
}

// Turns the M-point complex spectrum of packed real samples into bins 1 to M-1 of the real
// transform, in place. Bin 0 is left to the caller, because X_0 and X_M both come from Z_0. For M
// = 8 the pairs are (1,7), (2,6) and (3,5), and bin 4 is its own partner.
void FftRealRecombine(double* data, int64_t M, const double* table) {
    if (M == 1) return;
#if ZEL_FFT_KIND == 0
    for (int64_t k = 1; k < M / 2; ++k) RecombineOne(data + 2 * k, data + 2 * (M - k), table[2 * k], table[2 * k + 1]);
#else
    for (int64_t k = 1; k < M / 2; k += 2) {
        // The records hold two cosines and then two sines, and start at k = 1 instead of 0: k = 1
        // reads from double 0, k = 3 from double 4.
        const double* rec = table + 2 * (k - 1);
        if (k + 1 < M / 2) {
            double* zk = data + 2 * k;
            double* zm = data + 2 * (M - k - 1);  // values M-k-1 and M-k
            Vec2 a = PairFrom(_mm_loadu_pd(zk), _mm_loadu_pd(zk + 2));
            // The mirrored bins fall while k rises, so the two values are loaded in exchanged
            // order; each lane then holds a matching k and M-k. The two stores to zm below undo
            // the exchange.
            Vec2 m = PairFrom(_mm_loadu_pd(zm + 2), _mm_loadu_pd(zm));  // lanes: M-k, M-k-1
            const __m128d C = _mm_loadu_pd(rec), S = _mm_loadu_pd(rec + 2);
            const __m128d delta = _mm_sub_pd(a.re, m.re), sigma = _mm_add_pd(a.im, m.im);
            const __m128d lambda = _mm_add_pd(_mm_mul_pd(delta, S), _mm_mul_pd(sigma, C));
            const __m128d eta = _mm_sub_pd(_mm_mul_pd(sigma, S), _mm_mul_pd(delta, C));
            Vec2 xk{_mm_add_pd(m.re, lambda), _mm_sub_pd(eta, m.im)};
            Vec2 xm{_mm_sub_pd(a.re, lambda), _mm_sub_pd(eta, a.im)};
            StoreInterleaved(zk, xk);
            _mm_storeu_pd(zm + 2, _mm_unpacklo_pd(xm.re, xm.im));
            _mm_storeu_pd(zm, _mm_unpackhi_pd(xm.re, xm.im));
        } else {
            // M/2 - 1 is odd for M a power of two from 4 up, so the last k stands alone. Its
            // record keeps the paired layout, with the cosine at 0 and the sine at 2.
            RecombineOne(data + 2 * k, data + 2 * (M - k), rec[0], rec[2]);
        }
    }
#endif
    data[M + 1] = -data[M + 1];  // X_(M/2) is the conjugate of Z_(M/2)
}

// ---------------------------------------------------------------- generic kind's complex transform

struct C2 {
    double re, im;
};

// In-place bit reversal of M complex values by the swap table (the SIMD kinds: on the 1024-value blocks of the
// large orders' blocked reversal).
void FftBitRevPairs(double* data, int64_t M, const int32_t* list) {
    // With one or two values, bit reversal changes nothing.
    if (M < 4) return;
    C2* x = reinterpret_cast<C2*>(data);
    const int64_t H = M / 2;
    auto swap = [&](int64_t i, int64_t j) {
        C2 t = x[i];
        x[i] = x[j];
        x[j] = t;
    };
    const int32_t* e = list;
    for (; e[0] != 0; e += 2) {
        // Entries are 4k, so p = 2k and q = 2r have both their top and lowest index bits clear;
        // the four swaps cover the four settings of those two bits. For M = 16 the pair (4, 8)
        // gives p = 2, q = 4 and swaps 2-4, 3-12, 10-5 and 11-13.
        const int64_t p = e[0] / 2, q = e[1] / 2;
        swap(p, q);
        swap(p + 1, H + q);
        swap(H + p, q + 1);
        swap(H + p + 1, H + q + 1);
    }
    swap(1, H);  // the 0 that ends the pairs stands for position 0
    // When the middle bits are their own reverse, only the two positions whose top and lowest bits
    // differ trade places. For M = 16 the entry 12 gives the swap 7-14.
    for (++e; e[0] != 0; ++e) swap(e[0] / 2 + 1, H + e[0] / 2);
}

#if ZEL_FFT_KIND == 0
// An ordinary complex product: w holds (cos, -sin) with the sign already in the table, unlike
// Twiddle, which takes the positive sine.
inline C2 CMul(C2 a, const double* w) { return {a.re * w[0] - a.im * w[1], a.re * w[1] + a.im * w[0]}; }

// The out-of-place counterpart of FftBitRevPairs, reading the same list. src and dst must not
// overlap, because later groups read source values after earlier groups have been stored.
void FftBitReverseCopy(const double* src, double* dst, int64_t M, const int32_t* list) {
    const C2* s = reinterpret_cast<const C2*>(src);
    C2* d = reinterpret_cast<C2*>(dst);
    // Sizes 1, 2 and 4 are written out without the list. The first and last values keep their
    // places, and only at size 4 do the middle two trade.
    if (M < 8) {
        d[0] = s[0];
        d[M - 1] = s[M - 1];
        if (M == 4) {
            d[1] = s[2];
            d[2] = s[1];
        }
        return;
    }
    const int64_t H = M / 2;
    // Moves the four source values whose index has p's middle bits. Setting the top bit of the
    // source index sets the lowest bit of the destination and the other way round, hence s[H + p]
    // lands in d[q + 1].
    auto place = [&](int64_t p, int64_t q) {
        d[q] = s[p];
        d[q + 1] = s[H + p];
        d[H + q] = s[p + 1];
        d[H + q + 1] = s[H + p + 1];
    };
    const int32_t* e = list;
    for (; e[0] != 0; e += 2) {
        // A copy, unlike a swap, fills only one side, so each pair is placed in both directions.
        // Self-reversed entries and position 0 need a single call.
        place(e[0] / 2, e[1] / 2);
        place(e[1] / 2, e[0] / 2);
    }
    place(0, 0);
    for (++e; e[0] != 0; ++e) place(e[0] / 2, e[0] / 2);
}

// Decimation-in-time passes over bit-reversed data: radix 4, with one radix-2 stage when log2 M is odd.
void FftRadixPasses(double* data, int64_t M, const double* tw) {
    C2* x = reinterpret_cast<C2*>(data);
    // The first pass joins single values into 4-point transforms, where every twiddle is 1, -1, i
    // or -i, so no multiplication is needed. M must be a multiple of 4.
    for (int64_t g = 0; g < M; g += 4) {
        C2 a = x[g], b = x[g + 1], c = x[g + 2], d = x[g + 3];
        C2 apb{a.re + b.re, a.im + b.im}, amb{a.re - b.re, a.im - b.im};
        C2 cpd{c.re + d.re, c.im + d.im}, cmd{c.re - d.re, c.im - d.im};
        x[g] = {apb.re + cpd.re, apb.im + cpd.im};
        x[g + 1] = {amb.re + cmd.im, amb.im - cmd.re};
        x[g + 2] = {apb.re - cpd.re, apb.im - cpd.im};
        x[g + 3] = {amb.re - cmd.im, amb.im + cmd.re};
    }
    // s is the length of the sub-transforms finished so far; each later stage starts from groups
    // of that size.
    int64_t s = 4;
    const int m = __builtin_ctzll(static_cast<unsigned long long>(M));
    // Radix-4 steps alone reach only even powers of two, so an odd exponent gets one radix-2 step
    // from 4 to 8 points. For M = 32 the lengths run 4, 8, 32; for M = 64 they run 4, 16, 64.
    if ((m & 1) && M >= 8) {
        const double h = tw[6 * (M / 8)];  // Re W_M^(M/8) = sqrt(1/2)
        const double w1[2] = {h, -h}, w3[2] = {-h, -h};
        for (int64_t g = 0; g < M; g += 8) {
            for (int j = 0; j < 4; ++j) {
                C2 a = x[g + j], y = x[g + 4 + j], t;
                // The four twiddles are W_8^j: 1, W_8, -i and W_8^3. The first and third need no
                // multiplication.
                if (j == 0) t = y;
                else if (j == 1) t = CMul(y, w1);
                else if (j == 2) t = {y.im, -y.re};
                else t = CMul(y, w3);
                x[g + j] = {a.re + t.re, a.im + t.im};
                x[g + 4 + j] = {a.re - t.re, a.im - t.im};
            }
        }
        s = 8;
    }
    for (; 4 * s <= M; s *= 4) {
        // The table is built for M points, so W_(4s)^j is read as W_M^(j * stride). Because j < s,
        // the index stays below M/4, within the table's range.
        const int64_t stride = M / (4 * s);
        for (int64_t G = 0; G < M; G += 4 * s) {
            for (int64_t j = 0; j < s; ++j) {
                C2 a = x[G + j], b = x[G + s + j], c = x[G + 2 * s + j], d = x[G + 3 * s + j];
                if (j != 0) {
                    const double* t = tw + 6 * (j * stride);
                    // The second quarter takes W^2j and the third W^j: bit reversal has put the
                    // sub-transform of inputs 2 mod 4 before that of inputs 1 mod 4.
                    c = CMul(c, t);
                    b = CMul(b, t + 2);
                    d = CMul(d, t + 4);
                }
                C2 apb{a.re + b.re, a.im + b.im}, amb{a.re - b.re, a.im - b.im};
                C2 cpd{c.re + d.re, c.im + d.im}, cmd{c.re - d.re, c.im - d.im};
                x[G + j] = {apb.re + cpd.re, apb.im + cpd.im};
                x[G + s + j] = {amb.re + cmd.im, amb.im - cmd.re};
                x[G + 2 * s + j] = {apb.re - cpd.re, apb.im - cpd.im};
                x[G + 3 * s + j] = {amb.re - cmd.im, amb.im + cmd.re};
            }
        }
    }
}
#endif

// ---------------------------------------------------------------- magnitude

#if ZEL_FFT_KIND == 0
void MagnitudeKernel(const double* src, double* dst, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const double re = src[2 * i], im = src[2 * i + 1];
        // dst may equal src: value i is stored at or below the two doubles just read, and no later
        // step reads that place again.
        dst[i] = __builtin_sqrt(re * re + im * im);
    }
}
#else
inline double PowerOne(const double* z) { return z[0] * z[0] + z[1] * z[1]; }
inline double ExactRoot(double p) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(p))); }

void FftMagnitudePairs(const double* src, double* dst, int64_t count) {
    // One value is peeled off when that brings dst to a 16-byte boundary. A dst that is not a
    // multiple of 8 cannot be aligned this way and uses the split stores below.
    if ((reinterpret_cast<uintptr_t>(dst) & 15) == 8) {
        dst[0] = ExactRoot(PowerOne(src));
        src += 2, dst += 1;
        if (--count == 0) return;
    }
    for (; count >= 2; count -= 2, src += 4, dst += 2) {
        Vec2 z = PairFrom(_mm_loadu_pd(src), _mm_loadu_pd(src + 2));
        __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(z.re, z.re), _mm_mul_pd(z.im, z.im)));
        if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0) {
            _mm_store_pd(dst, r);
        } else {
            _mm_storel_pd(dst, r);
            _mm_storeh_pd(dst + 1, r);
        }
    }
    if (count) dst[0] = ExactRoot(PowerOne(src));
}

// Four square roots by a single-precision estimate and Newton steps; exact roots when any value is zero,
// negative, subnormal, not a number or infinite.
inline void FftSqrtBlock4(__m128d& lo, __m128d& hi) {
    const __m128d tiny = _mm_set1_pd(0x1p-1022), inf = _mm_set1_pd(__builtin_inf());
    // Not greater than the smallest normal double (a not-a-number included), or +infinity.
    const __m128d bad = _mm_or_pd(_mm_or_pd(_mm_cmpngt_pd(lo, tiny), _mm_cmpngt_pd(hi, tiny)),
                                  _mm_or_pd(_mm_cmpeq_pd(lo, inf), _mm_cmpeq_pd(hi, inf)));
    // One unsuitable value sends all four through the exact root, so a value's last bits can
    // depend on its neighbours in the block.
    if (_mm_movemask_pd(bad) != 0) {
        lo = _mm_sqrt_pd(lo);
        hi = _mm_sqrt_pd(hi);
        return;
    }
    // Keeps the 52 fraction bits and the lowest exponent bit, then sets the remaining exponent
    // bits so that m lies in [0.5, 2). Keeping that low bit makes the exponent difference between
    // x and m even, so it can be halved exactly. For x = 8, m = 0.5 and the exponents differ by 4;
    // the root of m is then multiplied by 2^2, giving 2.828.
    const __m128i keep = _mm_set1_epi64x(0x001FFFFFFFFFFFFFLL), half = _mm_set1_epi64x(0x3FE0000000000000LL);
    const __m128i xl = _mm_castpd_si128(lo), xh = _mm_castpd_si128(hi);
    const __m128d ml = _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(xl, keep), half));
    const __m128d mh = _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(xh, keep), half));
    const __m128 mf = _mm_movelh_ps(_mm_cvtpd_ps(ml), _mm_cvtpd_ps(mh));
    const __m128 y0 = _mm_rsqrt_ps(mf);
    // One Newton step for 1/sqrt(m), y1 = 0.5 * y0 * (3 - m * y0 * y0), with both factors negated.
    // It about doubles the roughly 12 good bits of the estimate, close to what single precision
    // can hold.
    const __m128 y1 = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_mul_ps(y0, y0), mf), _mm_set1_ps(3.0f)),
                                 _mm_mul_ps(_mm_set1_ps(-0.5f), y0));
    auto finish = [](__m128d m, __m128d y1d, __m128i x) {
        const __m128d three = _mm_set1_pd(3.0), mhalf = _mm_set1_pd(-0.5);
        const __m128d y2 = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(_mm_mul_pd(y1d, y1d), m), three), _mm_mul_pd(mhalf, y1d));
        // The second step, now in double precision, gave y2. s = m * y2 approximates the root
        // itself, and a last correction 0.5 * s * (3 - t) refines it. The result is not guaranteed
        // to be rounded like _mm_sqrt_pd, so its last bit may differ.
        const __m128d s = _mm_mul_pd(m, y2), t = _mm_mul_pd(y2, s);
        const __m128d r = _mm_mul_pd(_mm_sub_pd(t, three), _mm_mul_pd(mhalf, s));
        // k * 2^20 added to the upper word: half the difference of the upper words of x and m.
        const __m128i k = _mm_srai_epi32(_mm_sub_epi32(x, _mm_castpd_si128(m)), 1);
        // The addition acts on the exponent field as an integer. The lower words of x and m are
        // equal, so k is 0 there and the fraction of r is left alone.
        return _mm_castsi128_pd(_mm_add_epi32(_mm_castpd_si128(r), k));
    };
    lo = finish(ml, _mm_cvtps_pd(y1), xl);
    hi = finish(mh, _mm_cvtps_pd(_mm_movehl_ps(y1, y1)), xh);
}

// src may equal dst, as FftMagnitudeViaPower uses it, because every block is loaded before it is
// stored. count must be at least 1: the alignment step takes an element without testing.
void FftSqrtArray(const double* src, double* dst, int64_t count) {
    // The ordered comparison in FftSqrtBlock4 raises the sticky invalid flag on a not-a-number, as
    // does the root of a negative value. The flag is cleared at the end only if it was clear on
    // entry, so one raised earlier by the caller survives.
    const bool invalidWasClear = (_mm_getcsr() & _MM_EXCEPT_INVALID) == 0;
    if ((reinterpret_cast<uintptr_t>(dst) & 15) == 8) {
        dst[0] = ExactRoot(src[0]);
        ++src, ++dst;
        --count;
    }
    for (; count >= 4; count -= 4, src += 4, dst += 4) {
        __m128d lo = _mm_loadu_pd(src), hi = _mm_loadu_pd(src + 2);
        FftSqrtBlock4(lo, hi);
        _mm_storeu_pd(dst, lo);
        _mm_storeu_pd(dst + 2, hi);
    }
    if (count >= 2) {
        _mm_storeu_pd(dst, _mm_sqrt_pd(_mm_loadu_pd(src)));
        src += 2, dst += 2, count -= 2;
    }
    if (count == 1) dst[0] = ExactRoot(src[0]);
    if (invalidWasClear && (_mm_getcsr() & _MM_EXCEPT_INVALID)) _mm_setcsr(_mm_getcsr() & ~_MM_EXCEPT_INVALID);
}

// Works in two sweeps: the powers go into dst first, then FftSqrtArray replaces them by their
// roots there, so no separate buffer is needed.
void FftMagnitudeViaPower(const double* src, double* dst, int64_t count) {
    const int64_t D = 8 * count;
    const int64_t gap = static_cast<int64_t>(reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src));
    // In place the gap is 0, so clear is false and the ascending scalar loop is used.
    const bool clear = (gap > D || gap < -D) && (gap - 8 > D || gap - 8 < -D);
    if (!clear) {
        // Ascending, so that in place every power is stored after its value is read.
        for (int64_t i = 0; i < count; ++i) dst[i] = PowerOne(src + 2 * i);
    } else {
        int64_t i = 0;
        if ((reinterpret_cast<uintptr_t>(dst) & 7) == 0) {
            const int64_t h = (reinterpret_cast<uintptr_t>(dst) & 15) ? 1 : 0;
            if (count >= h + 8) {
                for (; i < h; ++i) dst[i] = PowerOne(src + 2 * i);
                // The pair loop covers a multiple of 8 values after the alignment step. With count
                // = 20 and h = 1, end is 17: value 0 is done first, 1 to 16 in pairs, and 17 to 19
                // by the scalar loop.
                const int64_t end = count - ((count - h) % 8);
                for (; i < end; i += 2) {
                    Vec2 z = PairFrom(_mm_loadu_pd(src + 2 * i), _mm_loadu_pd(src + 2 * i + 2));
                    _mm_store_pd(dst + i, _mm_add_pd(_mm_mul_pd(z.re, z.re), _mm_mul_pd(z.im, z.im)));
                }
            }
        }
        for (; i < count; ++i) dst[i] = PowerOne(src + 2 * i);
    }
    FftSqrtArray(dst, dst, count);
}

void MagnitudeKernel(const double* src, double* dst, int64_t count) {
    if constexpr (kKind == kFftSse3)
        FftMagnitudeViaPower(src, dst, count);
    else
        FftMagnitudePairs(src, dst, count);
}
#endif

int32_t Magnitude(const double* src, double* dst, int32_t len) {
    if (!src || !dst) return kFftNullArgument;
    if (len < 1) return kFftBadLength;
    MagnitudeKernel(src, dst, len);
    return kFftOk;
}

#include "sigmeter/fft/large_driver.h"

// ---------------------------------------------------------------- forward transform

const FftSmallKernel* const kSmall = ZEL_FFT_SMALL_BLOCK;

// The complex DFT of h = 2^m values (6 <= m <= the kind's medium limit) from src into dst, natural order.
void ComplexMedium(const double* src, double* dst, const FftSpec* spec, int32_t m, double* work) {
    const int64_t h = int64_t{1} << m;
#if ZEL_FFT_KIND == 0
    (void)work;
    // In-place data must be reordered by swaps, since the copying form would overwrite values it
    // has yet to read.
    if (src == dst)
        FftBitRevPairs(dst, h, spec->bitRev);
    else
        FftBitReverseCopy(src, dst, h, spec->bitRev);
    FftRadixPasses(dst, h, spec->twiddle);
#else
    // Up to kGatherLimit the reordering happens while the first pass reads its source, so src ==
    // dst needs no branch here; above it, reordering is a step of its own before the in-place
    // passes.
    if (m <= kGatherLimit) {
        FftComplexGather<kChunk>(src, dst, h, spec->twiddle, spec->bitRev, work);
    } else {
        if (src == dst)
            FftBitRevTiles(dst, h, spec->bitRev);
        else
            FftBitRevTilesCopy(src, dst, h, spec->bitRev);
        FftComplexInPlace<kChunk>(dst, h, spec->twiddle, work, true);
    }
#endif
}

#if ZEL_FFT_KIND == 5
// ComplexMedium followed by the split step of the real transform, the split step done inside the last pass. The
// spectrum comes out in dst as the separate steps leave it. factor: null, or the forward scale (not 0).
void ComplexMediumSplit(const double* src, double* dst, const FftSpec* spec, int32_t m, double* work,
                        const double* factor) {
    const int64_t h = int64_t{1} << m;
    // Stands in for the final radix-4 pass. It ignores the twiddle pointer it is handed and reads
    // spec->lastPass, where last-pass twiddles and split coefficients lie together in the order
    // the fused pass uses them.
    auto last = [dst, spec, factor](const double* w, int64_t L, const double*) {
        FinalPassSplit(w, L, spec->lastPass, dst, spec->split, factor);
    };
    if (m <= kGatherLimit) {
        GatherPasses<kChunk, true>(src, dst, h, spec->joinedTwiddle, spec->bitRev, work, last);
    } else {
        if (src == dst)
            FftBitRevTiles(dst, h, spec->bitRev);
        else
            FftBitRevTilesCopy(src, dst, h, spec->bitRev);
        InPlacePasses<kChunk, true>(dst, h, spec->joinedTwiddle, work, last);
    }
}
#endif

// The n real samples are taken as n/2 complex values (even samples real, odd ones imaginary),
// transformed, and split into the real spectrum. dst must have room for n + 2 doubles: bins 0 to
// n/2, with the imaginary parts of the first and last set to 0.
int32_t Forward(const double* src, double* dst, const FftSpec* spec, void* work) {
    if (!spec) return kFftNullArgument;
    // A spec of another kind is refused because its tables may be laid out differently from what
    // this kind's code reads.
    if (spec->id != kFftSpecId || spec->kind != ZEL_FFT_KIND) return kFftBadSpec;
    if (!src || !dst) return kFftNullArgument;
    const int32_t order = spec->order;
    // Tested before the shift and before order is used as an index into kSmall.
    if (order < 0 || order > kFftTopOrder) return kFftBadSpec;
    const int64_t n = int64_t{1} << order;
    const bool scaled = spec->scaleForward != 0;
    // The block holds four groups of six, each indexed by log2 of its size: real plain at 0, real
    // scaled at 6, complex plain at 12 and complex scaled at 18.
    if (order <= 5) {
        if (scaled)
            kSmall[6 + order].scaled(src, dst, spec->factor);
        else
            kSmall[order].plain(src, dst);
        // The real kernels leave the real last bin in dst[1]. It has to move to dst[n] before
        // dst[1] is cleared as the imaginary part of bin 0. A single point has no such bin.
        if (order >= 1) {
            dst[n] = dst[1];
            dst[n + 1] = 0.0;
        }
        dst[1] = 0.0;
        return kFftOk;
    }
    const int32_t m = order - 1;
    const int64_t h = n / 2;
    double* buffer = nullptr;
    FftHeldBlock allocated;
    if (spec->workSize > 0) {
        if (work) {
            // Rounding up to 32 can skip as many as 31 bytes, so a caller's buffer needs that much
            // more than the aligned part used here.
            buffer = static_cast<double*>(FftAlignUp32(work));
        } else {
            // The holder frees this block on every return below; a buffer supplied by the caller
            // is never put in it.
            allocated.reset(FftMalloc(spec->workSize));
            if (!allocated) return kFftOutOfMemory;
            buffer = static_cast<double*>(allocated.get());
        }
    }
    // Order 6 becomes a 32-point complex transform, which the small block serves: 12 + 5 = 17
    // plain, 18 + 5 = 23 scaled. The split step below still follows.
    if (m == 5) {
        if (scaled)
            kSmall[23].scaled(src, dst, spec->factor);
        else
            kSmall[17].plain(src, dst);
    } else if (m > kMediumLimit) {
        FftLargeDriver(spec, src, dst, m, buffer);  // scaled inside, sub-transform by sub-transform
#if ZEL_FFT_KIND == 5
    } else if (!scaled || spec->factor != 0.0) {
        // A factor of 1 leaves the values as they are; a factor of 0 clears them, which no product can copy.
        ComplexMediumSplit(src, dst, spec, m, buffer, scaled && spec->factor != 1.0 ? &spec->factor : nullptr);
        // Returns at once because the fused pass has already done the split; running the code
        // below would apply it twice.
        return kFftOk;
#endif
    } else {
        ComplexMedium(src, dst, spec, m, buffer);
        // Scaling may come before the split because the split is linear. Only the n doubles of the
        // complex result exist at this point.
        if (scaled) FftScaleDoubles(spec->factor, dst, n);
    }
    // Z_0 = a + ib holds the sum of the even samples in a and that of the odd ones in b, so bin 0
    // is a + b and bin n/2 is a - b. For 64 samples of 1, a = b = 32 gives 64 and 0. The last bin
    // waits in dst[1], which FftRealRecombine does not touch, until it is moved to dst[n].
    const double a = dst[0], b = dst[1];
    dst[0] = a + b;
    dst[1] = a - b;
    FftRealRecombine(dst, h, spec->split);
    dst[n] = dst[1];
    dst[n + 1] = 0.0;
    dst[1] = 0.0;
    return kFftOk;
}

// Gives the template a plain function address for the table below. Kinds without the in-place
// kernel compile an empty body, and the table holds null for them instead.
void ComplexInPlaceMember(double* data, int64_t n, const double* twiddles, double* work, bool interleave) {
#if ZEL_FFT_KIND >= 3
    FftComplexInPlace<kChunk>(data, n, twiddles, work, interleave);
#else
    (void)data, (void)n, (void)twiddles, (void)work, (void)interleave;
#endif
}

// A null entry means that the kind does not have the routine, so it must be tested for before a
// call through this table.
const FftKindKernels kKernels = {
#if ZEL_FFT_KIND >= 3
    FftBitRevTiles,
    FftBitRevTilesCopy,
#else
    nullptr,
    nullptr,
#endif
#if ZEL_FFT_KIND == 0
    FftBitRevPairs,
#else
    nullptr,
#endif
    kKind >= kFftSsse3 ? ComplexInPlaceMember : nullptr,
    FftRealRecombine,
};

// Declared ahead because the definitions depend on each other: the member record needs this
// function's address, and the function's body passes on the record.
int32_t InitSpec(FftSpec** spec_out, int32_t order, int32_t flag, int32_t hint);

}  // namespace

// Position is meaning here: Forward finds kernels by fixed offsets, so the rows must keep their
// order. Each entry fills only one of its two members, and calling the other would go through a
// null pointer.
const FftSmallKernel ZEL_FFT_SMALL_BLOCK[kSmallKernelsPerBlock] = {
    {RealKernel<1>, nullptr},           {RealKernel<2>, nullptr},           {RealKernel<4>, nullptr},
    {RealKernel<8>, nullptr},           {RealKernel<16>, nullptr},          {RealKernel<32>, nullptr},
    {nullptr, RealKernelScaled<1>},     {nullptr, RealKernelScaled<2>},     {nullptr, RealKernelScaled<4>},
    {nullptr, RealKernelScaled<8>},     {nullptr, RealKernelScaled<16>},    {nullptr, RealKernelScaled<32>},
    {ComplexKernel<1>, nullptr},        {ComplexKernel<2>, nullptr},        {ComplexKernel<4>, nullptr},
    {ComplexKernel<8>, nullptr},        {ComplexKernel<16>, nullptr},       {ComplexKernel<32>, nullptr},
    {nullptr, ComplexKernelScaled<1>},  {nullptr, ComplexKernelScaled<2>},  {nullptr, ComplexKernelScaled<4>},
    {nullptr, ComplexKernelScaled<8>},  {nullptr, ComplexKernelScaled<16>}, {nullptr, ComplexKernelScaled<32>},
};

// The kind's record of members, under the name its source file gives.
extern const FftKindOps ZEL_FFT_KIND_OPS;
// The initialisers are positional and must follow the member order of FftKindOps. The extern
// declaration just above gives this const object external linkage, which a namespace-scope const
// would otherwise lack.
const FftKindOps ZEL_FFT_KIND_OPS = {
    kKind,
    kMediumLimit,
    InitSpec,
    Forward,
    Magnitude,
    FftFreeSpecShared,
    ZEL_FFT_SMALL_BLOCK,
    ZeroBytes,
    kGeneric ? nullptr : CopyBytes,
    ZeroBytesChecked,
    ZeroDoubles,
    kGeneric ? nullptr : CopyBytesChecked,
    FftScaleDoubles,
    &kKernels,
};

namespace {
// Passes this kind's own record to the shared set-up code, so the spec is prepared for the kind
// whose InitSpec was called.
int32_t InitSpec(FftSpec** spec_out, int32_t order, int32_t flag, int32_t hint) {
    return FftInitSpecFor(ZEL_FFT_KIND_OPS, spec_out, order, flag, hint);
}
}  // namespace
