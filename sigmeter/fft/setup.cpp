// Set-up and release of a transform record (FftSpec): one 32-byte aligned block holding the record and every table
// that one forward transform reads.
#include "sigmeter/fft/fft_kind.h"
#include "sigmeter/fft/fft_tables.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

struct Sizes {
    int64_t block = 0;
    int64_t temporary = 0;
    int64_t work = 0;
};

// The record's room: its size rounded up to the 32-byte boundary where the first aligned table may start.
constexpr int64_t kRecordBytes = FftA32(sizeof(FftSpec));

Sizes SizesFor(const FftKindOps& kind, int32_t order) {
    Sizes z;
    z.block = kRecordBytes;
    if (order <= 5) return z;
    const int64_t n = int64_t{1} << order, h = n / 2;
    z.block += 2 * FftA32(4 * n);  // the split table and the second split table
    if (order >= 7) {
        z.block += FftA32(h + 4) + FftA32(16 * h + 16);  // bit-reversal words and twiddles
        z.work = kind.kind == kFftGeneric ? 0 : 16 * h;
    }
    if (order > 10) z.temporary = FftA32(2 * n + 8) + 32;  // the quarter-wave sine table of the order
    return z;
}

bool FlagKnown(int32_t flag) { return flag == 1 || flag == 2 || flag == 4 || flag == 8; }

// Fills the record and its tables inside block; the record becomes valid only when everything is built.
int32_t Fill(const FftKindOps& kind, void* block, void* temporary, int32_t order, int32_t flag, int32_t hint,
             int64_t workSize, FftSpec** out) {
    FftSpec* spec = FftAlignUp32(static_cast<FftSpec*>(block));
    int32_t status = kind.zeroBytesChecked(spec, sizeof(FftSpec));
    if (status != kFftOk) return status;
    spec->order = order;
    spec->hint = hint;
    const double n = std::ldexp(1.0, order);
    switch (flag) {
    case 1: spec->scaleForward = 1, spec->factor = 1.0 / n; break;
    case 2: spec->scaleInverse = 1, spec->factor = 1.0 / n; break;
    case 4: spec->scaleForward = spec->scaleInverse = 1, spec->factor = 1.0 / std::sqrt(n); break;
    case 8: break;
    default: return kFftBadFlag;
    }
    if (order >= 6) {
        const double* S = SineTable1024;
        int32_t s = 10;
        if (order > 10) {
            if (!temporary) return kFftNullArgument;
            double* table = FftAlignUp32(static_cast<double*>(temporary));
            BuildQuarterSineTable(order, table);
            S = table;
            s = order;
        }
        const bool simd = kind.kind != kFftGeneric;
        const int32_t m = order - 1;
        double* next;
        if (m >= 6) {
            spec->bitRev = reinterpret_cast<int32_t*>(spec + 1);
            int32_t* end = simd ? FftBuildBitRevIndex(m, spec->bitRev) : BuildBitRevSwapTable(m, spec->bitRev);
            spec->twiddle = reinterpret_cast<double*>(end);
            next = simd ? FftBuildComplexTwiddles(m, S, s, spec->twiddle) : BuildRadixTwiddleTable(m, S, s, spec->twiddle);
        } else {
            next = FftAlignUp32(reinterpret_cast<double*>(spec + 1));
        }
        spec->split = next;
        spec->splitConj = BuildRecombinationTable(order, S, s, spec->split, simd);
        FftBuildSplitConjTable(order, S, s, spec->splitConj, simd);
    }
    spec->workSize = workSize;
    *out = spec;
    return kFftOk;
}

}  // namespace

int32_t FftInitSpecFor(const FftKindOps& kind, FftSpec** spec_out, int32_t order, int32_t flag, int32_t hint) {
    if (!spec_out) return kFftNullArgument;
    if (order < 0 || order > 30 || (int64_t{1} << order) > 0x7ffffff) return kFftBadOrder;
    if (!FlagKnown(flag)) return kFftBadFlag;
    // The large-order path is not part of this build.
    if (order - 1 > kind.mediumLimit) return kFftBadOrder;
    const Sizes sizes = SizesFor(kind, order);
    // Sizes are 64-bit; a block that no allocation could hold is refused like a failed allocation.
    constexpr int64_t kLimit = std::numeric_limits<ptrdiff_t>::max() / 4;
    if (sizes.block > kLimit || sizes.temporary > kLimit || sizes.work > kLimit) return kFftOutOfMemory;
    void* block = FftMalloc(sizes.block);
    if (!block) return kFftOutOfMemory;
    void* temporary = nullptr;
    if (sizes.temporary > 0 && !(temporary = FftMalloc(sizes.temporary))) {
        FftFree(block);
        return kFftOutOfMemory;
    }
    FftSpec* spec = nullptr;
    const int32_t status = Fill(kind, block, temporary, order, flag, hint, sizes.work, &spec);
    FftFree(temporary);
    if (status != kFftOk) {
        FftFree(block);
        return status;
    }
    spec->owned = 1;
    spec->id = kFftSpecId;
    *spec_out = spec;
    return kFftOk;
}

int32_t FftFreeSpecShared(FftSpec* spec) {
    if (!spec) return kFftNullArgument;
    if (spec->id != kFftSpecId) return kFftBadSpec;
    spec->id = 0;
    if (spec->owned == 1) FftFree(spec);  // the record stands at the start of its block
    return kFftOk;
}
