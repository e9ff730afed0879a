// Processor dispatch: the variant is chosen once from the CPUID feature bits, and every public operation runs
// the selected variant's member.
#include "platform/os/thread_guard.h"
#include "sigmeter/fft/fft_kind.h"
#include "sigmeter/fft/fft_memory.h"

#include <cpuid.h>

// Turns CPUID bits into a cached feature mask, the mask into a variant index, and the index into a
// row of kKinds through which the transform, magnitude, set-up and release calls go.
// FftSelectByCode can set the same index from a code instead. Until one of the selectors stores
// another value the index is 0, so calls reach the generic kind. Select before making set-up
// records, because a record suits only the kind that made it.
int32_t FftVariant = 0;

namespace {

// Must stay in the order of the variant values 0 to 5, because FftVariant indexes it directly.
const FftKindOps* const kKinds[kFftVariantCount] = {&kFftKindGeneric, &kFftKindSse2,  &kFftKindSse3,
                                                    &kFftKindSsse3,   &kFftKindSse41, &kFftKindAvx};

// A separate flag is needed because 0 is also a possible mask.
bool g_featuresKnown = false;
uint64_t g_features = 0;

bool CpuidPresent() { return __get_cpuid_max(0, nullptr) != 0; }

uint64_t Xgetbv0() {
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t{edx} << 32) | eax;
}

// The operations that run a member of the selected kind run it under the one guard: the transform promises never to
// throw, so an exception from inside (a cache-size source, an allocation) becomes kFftOutOfMemory and a line on the
// error output.
template <class Member> int32_t guarded(const char* entry, Member&& member) {
    return zel::os::guardedCall(kFftOutOfMemory, std::forward<Member>(member), zel::os::ExportReport{"FFT", entry});
}

}  // namespace

// The index is not checked: kind must be 0 to kFftVariantCount - 1.
const FftKindOps& FftKind(int32_t kind) { return *kKinds[kind]; }

int32_t FftGetFeatures(uint64_t* mask) {
    if (!CpuidPresent()) return kFftNoCpuid;
    if (!mask) return kFftNullArgument;
    if (!g_featuresKnown) {
        unsigned a, b, c, d;
        __cpuid_count(1, 0, a, b, c, d);
        uint64_t f = 0;
        if (d & (1u << 23)) f |= kFftFeatMmx;
        if (d & (1u << 25)) f |= kFftFeatSse;
        if (d & (1u << 26)) f |= kFftFeatSse2;
        if (c & (1u << 0)) f |= kFftFeatSse3;
        if (c & (1u << 9)) f |= kFftFeatSsse3;
        if (c & (1u << 22)) f |= kFftFeatMovbe;
        if (c & (1u << 19)) f |= kFftFeatSse41;
        if (c & (1u << 20)) f |= kFftFeatSse42;
        if (c & (1u << 28)) f |= kFftFeatAvx;
        if (c & (1u << 25)) f |= kFftFeatAes;
        if (c & (1u << 1)) f |= kFftFeatPclmul;
        const uint32_t osxsaveAvx = (1u << 27) | (1u << 28);
        // XGETBV faults unless the system has enabled it, so the OSXSAVE bit is tested first and
        // the && keeps the order. Bits 1 and 2 of the result (6) say that the system saves both
        // XMM and YMM state; with only one set, AVX registers would not survive a task switch.
        if ((c & osxsaveAvx) == osxsaveAvx && (Xgetbv0() & 6) == 6) f |= kFftFeatAvxOs;
        g_features = f;
        g_featuresKnown = true;
    }
    *mask = g_features;
    return kFftOk;
}

int32_t FftSelectVariant() {
    uint64_t f = 0;
    int32_t index = 0;
    if (FftGetFeatures(&f) == kFftOk) {
        // Tested from the highest variant down, because a newer processor also reports the older
        // bits. With AVX reported but its state not enabled by the system, the choice falls to
        // SSE4.1 if present.
        if ((f & kFftFeatAvx) && (f & kFftFeatAvxOs)) index = kFftAvx;
        else if (f & kFftFeatSse41) index = kFftSse41;
        else if (f & kFftFeatSsse3) index = kFftSsse3;
        else if (f & kFftFeatSse3) index = kFftSse3;
        else if (f & kFftFeatSse2) index = kFftSse2;
    }
    // Stored before the vendor is looked at, so kFftOtherVendor still leaves a usable choice.
    FftVariant = index;
    return CpuidPresent() && FftCpuIsGenuineIntel() ? kFftOk : kFftOtherVendor;
}

int32_t FftSelectByCode(int32_t code) {
    struct Entry {
        int32_t code, variant;
    };
    static constexpr Entry kCodes[] = {
        {-1, 0}, {0, 0},  {1, 0},  {2, 0},  {3, 0},  {4, 0},  {5, 0},  {16, 0}, {64, 0}, {96, 0},
        {6, 1},  {7, 1},  {9, 1},  {17, 1}, {65, 1}, {8, 2},  {10, 2}, {11, 2}, {32, 2}, {66, 2},
        {33, 3}, {34, 3}, {36, 3}, {67, 3}, {35, 4}, {37, 4}, {38, 4}, {68, 4}, {69, 4}, {70, 5}};
    // Code 37, for example, selects variant 4. The processor is not consulted here;
    // FftKindRunsHere tells whether it can run the result.
    for (const Entry& e : kCodes) {
        if (e.code == code) {
            FftVariant = e.variant;
            return kFftOk;
        }
    }
    return kFftUnknownCode;
}

bool FftKindRunsHere(int32_t kind) {
    uint64_t f = 0;
    // Without a feature mask only the generic kind can be vouched for.
    if (FftGetFeatures(&f) != kFftOk) return kind == kFftGeneric;
    switch (kind) {
    case kFftGeneric: return true;
    case kFftSse2: return f & kFftFeatSse2;
    case kFftSse3: return f & kFftFeatSse3;
    case kFftSsse3: return f & kFftFeatSsse3;
    case kFftSse41: return f & kFftFeatSse41;
    case kFftAvx: return (f & kFftFeatAvx) && (f & kFftFeatAvxOs);
    default: return false;
    }
}

// Runs opposite to kKinds: variant v has its block at 5 - v, so AVX (5) is at 0. Indexing it with
// FftVariant would pick another kind's kernels.
const FftSmallKernel* const SmallOrderKernelTable[kFftVariantCount] = {
    kSmallKernelsAvx, kSmallKernelsSse41, kSmallKernelsSsse3, kSmallKernelsSse3, kSmallKernelsSse2, kSmallKernelsGeneric};

int32_t FftInitSpec(FftSpec** spec_out, int32_t order, int32_t flag, int32_t hint) {
    // __func__ is taken outside the lambda so that the report names this function and not the
    // lambda's call operator.
    return guarded(__func__, [&] { return kKinds[FftVariant]->initSpec(spec_out, order, flag, hint); });
}
int32_t FftForwardReal(const double* src, double* dst, const FftSpec* spec, void* work) {
    return guarded(__func__, [&] { return kKinds[FftVariant]->forward(src, dst, spec, work); });
}
int32_t FftMagnitude(const double* src, double* dst, int32_t len) {
    return guarded(__func__, [&] { return kKinds[FftVariant]->magnitude(src, dst, len); });
}
int32_t FftFreeSpec(FftSpec* spec) {
    return guarded(__func__, [&] { return kKinds[FftVariant]->freeSpec(spec); });
}
