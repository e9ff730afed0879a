// The signal meter's own forward real FFT.
//
// One processor variant is chosen once at start (FftSelectVariant); every public operation then runs the member of
// that variant. A set-up record made by FftInitSpec holds every table that one transform size needs, so a forward
// call evaluates no sine or cosine. Every operation returns a status and never throws.
#pragma once

#include <cstdint>

// Status results of every public operation.
inline constexpr int32_t kFftOk = 0;
inline constexpr int32_t kFftBadLength = -6;     // a count of 0 or less
inline constexpr int32_t kFftNullArgument = -8;  // a null pointer
inline constexpr int32_t kFftOutOfMemory = -9;   // allocation failed, or the sizes of an order do not fit
inline constexpr int32_t kFftBadOrder = -15;     // order outside what the set-up accepts
inline constexpr int32_t kFftBadFlag = -16;      // set-up flag other than 1, 2, 4 or 8
inline constexpr int32_t kFftBadSpec = -17;      // a set-up record whose id is not kFftSpecId, or of another kind
inline constexpr int32_t kFftOtherVendor = 20;   // the processor is not a GenuineIntel one (the choice stands)
inline constexpr int32_t kFftUnknownCode = 21;   // FftSelectByCode: no variant for that processor code
inline constexpr int32_t kFftNoCpuid = 36;       // the processor has no CPUID instruction

inline constexpr int32_t kFftSpecId = 9;
inline constexpr int32_t kFftTopOrder = 26;  // the largest order the set-up accepts (2^order below 2^27)

// Processor variants, the values of FftVariant.
inline constexpr int32_t kFftGeneric = 0;
inline constexpr int32_t kFftSse2 = 1;
inline constexpr int32_t kFftSse3 = 2;
inline constexpr int32_t kFftSsse3 = 3;
inline constexpr int32_t kFftSse41 = 4;
inline constexpr int32_t kFftAvx = 5;
inline constexpr int32_t kFftVariantCount = 6;

// Bits of the feature mask of FftGetFeatures.
inline constexpr uint64_t kFftFeatMmx = 0x1, kFftFeatSse = 0x2, kFftFeatSse2 = 0x4, kFftFeatSse3 = 0x8,
                          kFftFeatSsse3 = 0x10, kFftFeatMovbe = 0x20, kFftFeatSse41 = 0x40, kFftFeatSse42 = 0x80,
                          kFftFeatAvx = 0x100, kFftFeatAvxOs = 0x200, kFftFeatAes = 0x400, kFftFeatPclmul = 0x800;

// The set-up record. It stands at the start of one 32-byte aligned block that also holds its tables; it is read
// only after the set-up, so one record may serve several threads at once.
struct FftSpec {
    int32_t id;            // kFftSpecId while live and complete
    int32_t order;         // n = 2^order real points
    int32_t scaleForward;  // 1: the forward result is multiplied by factor
    int32_t scaleInverse;  // 1: an inverse result would be multiplied by factor
    double factor;         // 1/n, 1/sqrt(n) or 0
    int32_t hint;          // kept, never read
    int64_t workSize;      // bytes of work buffer that one forward call needs; 0 for none
    int32_t owned;         // 1: FftFreeSpec releases the block
    int32_t* bitRev;       // bit-reversal table (complex order 6 and up)
    double* twiddle;       // twiddles of the complex transform of n/2 points
    double* split;         // recombination table of the real split step (order 6 and up)
    double* splitConj;     // second split table (order 6 and up); nothing reads it
    double* colTwiddle[3]; // large-order path: the twiddles of each level's column passes (level 0 first)
    double* colRadix[3];   // generic kind's large-order path: twiddles of each level's column transforms
    double* combine;       // generic kind's large-order path: W_2048^e of the radix-2 join of two 2^10 transforms
    double* lastPass;      // AVX kind's medium orders: the last pass's twiddles and split coefficients, step by step
    double* joinedTwiddle; // AVX kind's medium orders: the twiddles with the records of j, j+1 and j+2, j+3 joined
    int32_t kind;          // the processor kind whose set-up made the record: its tables are laid out for that kind's
                           // kernels alone, so another kind's forward transform refuses it
};

// The selected variant: 0 until FftSelectVariant runs, written only by the selection.
extern int32_t FftVariant;

// Picks the variant for the running processor. kFftOk on a GenuineIntel processor, kFftOtherVendor otherwise.
int32_t FftSelectVariant();
// Sets the variant from a processor code instead of CPUID (kFftUnknownCode leaves it unchanged).
int32_t FftSelectByCode(int32_t code);
// The processor's feature mask (bits kFftFeat*), computed once.
int32_t FftGetFeatures(uint64_t* mask);

// Makes the set-up record of 2^order real points. flag: 1 forward scaled by 1/n, 2 unscaled forward (inverse 1/n),
// 4 both by 1/sqrt(n), 8 unscaled. *spec_out is written only on success.
int32_t FftInitSpec(FftSpec** spec_out, int32_t order, int32_t flag, int32_t hint);
// Forward transform of 2^order doubles into 2^order + 2 doubles (n/2 + 1 complex bins, real part first).
// src may equal dst. work: null, or a buffer of at least workSize + 31 bytes. kFftBadSpec for a record that another
// processor kind set up (made before FftSelectByCode switched kinds); it can still be released.
int32_t FftForwardReal(const double* src, double* dst, const FftSpec* spec, void* work);
// dst[k] = |src value k| for k < len; dst may equal src.
int32_t FftMagnitude(const double* src, double* dst, int32_t len);
// Releases a set-up record made by FftInitSpec.
int32_t FftFreeSpec(FftSpec* spec);

// The unit's 32-byte aligned allocation; null for a size of 0 or less.
void* FftMalloc(int64_t size);
void FftFree(void* block);
