// Inside the real FFT: what each processor kind provides, and the pieces shared by all kinds.
#pragma once

#include "sigmeter/fft/fft.h"

#include <cstddef>
#include <cstdint>

// One entry of SmallOrderKernelTable: entries 6*g + k, groups 0 and 2 unscaled, 1 and 3 scaled.
using FftPlainKernel = void (*)(const double* src, double* dst);
using FftScaledKernel = void (*)(const double* src, double* dst, double scale);
struct FftSmallKernel {
    FftPlainKernel plain;
    FftScaledKernel scaled;
};
inline constexpr int kSmallKernelsPerBlock = 24;
inline constexpr int kSmallRealGroup = 0, kSmallRealScaledGroup = 1, kSmallComplexGroup = 2,
                     kSmallComplexScaledGroup = 3;

// Block b serves processor kind 5 - b (block 0 AVX ... block 5 generic).
extern const FftSmallKernel kSmallKernelsGeneric[kSmallKernelsPerBlock], kSmallKernelsSse2[kSmallKernelsPerBlock],
    kSmallKernelsSse3[kSmallKernelsPerBlock], kSmallKernelsSsse3[kSmallKernelsPerBlock],
    kSmallKernelsSse41[kSmallKernelsPerBlock], kSmallKernelsAvx[kSmallKernelsPerBlock];
extern const FftSmallKernel* const SmallOrderKernelTable[kFftVariantCount];

// Inner kernels of one kind, reached directly by their tests; null where the kind has no such member.
struct FftKindKernels {
    // Bit reversal of n complex values by 4 x 4 tiles, in place and out of place (SSSE3 kinds and up).
    void (*bitRevTiles)(double* data, int64_t n, const int32_t* index);
    void (*bitRevTilesCopy)(const double* src, double* dst, int64_t n, const int32_t* index);
    // Bit reversal by the swap table (generic kind).
    void (*bitRevPairs)(double* data, int64_t n, const int32_t* list);
    // Forward DFT of bit-reversed data in place; interleaved or pair-split result (SSSE3 kinds and up).
    void (*complexInPlace)(double* data, int64_t n, const double* twiddles, double* work, bool interleave);
    // The real split step over m complex values.
    void (*realRecombine)(double* data, int64_t m, const double* table);
};

// The members of one processor kind.
struct FftKindOps {
    int32_t kind;
    int32_t mediumLimit;  // largest complex order that the kind transforms without the large-order path
    int32_t (*initSpec)(FftSpec** spec_out, int32_t order, int32_t flag, int32_t hint);
    int32_t (*forward)(const double* src, double* dst, const FftSpec* spec, void* work);
    int32_t (*magnitude)(const double* src, double* dst, int32_t len);
    int32_t (*freeSpec)(FftSpec* spec);
    const FftSmallKernel* smallKernels;  // this kind's block of SmallOrderKernelTable
    // Memory routines of the kind, behind their argument checks.
    void (*zeroBytes)(void* dst, int64_t nbytes);
    void (*copyBytes)(const void* src, void* dst, int64_t nbytes);
    int32_t (*zeroBytesChecked)(void* p, int64_t nbytes);
    int32_t (*zeroDoubles)(double* p, int64_t count);
    int32_t (*copyBytesChecked)(const void* src, void* dst, int64_t nbytes);  // null for the generic kind
    int32_t (*scaleDoubles)(double factor, double* data, int64_t count);
    const FftKindKernels* kernels;
};

extern const FftKindOps kFftKindGeneric, kFftKindSse2, kFftKindSse3, kFftKindSsse3, kFftKindSse41, kFftKindAvx;
const FftKindOps& FftKind(int32_t kind);

// True when the running processor can execute the code of that kind.
bool FftKindRunsHere(int32_t kind);

// Set-up member of one kind (setup.cpp): the tables of the generic kind or of the SIMD kinds.
int32_t FftInitSpecFor(const FftKindOps& kind, FftSpec** spec_out, int32_t order, int32_t flag, int32_t hint);
int32_t FftFreeSpecShared(FftSpec* spec);

// A32(x): x rounded up to a multiple of 32.
constexpr int64_t FftA32(int64_t x) { return (x + 31) & ~int64_t{31}; }
template <typename T>
T* FftAlignUp32(T* p) {
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}
