// Set-up and release of a transform record (FftSpec): one 32-byte aligned block holding the record and every table
// that one forward transform reads.
#include "sigmeter/fft/fft_kind.h"
#include "sigmeter/fft/fft_memory.h"
#include "sigmeter/fft/fft_tables.h"
#include "sigmeter/fft/large_order.h"

#include <algorithm>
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

// Room of the large-order tables of a level of order mp and the levels below it, and the work its drivers use.
void SizeLargeOrderLevel(int32_t kind, int32_t mp, int64_t* room, int64_t* work) {
    const FftLargeLimits& lim = kFftLargeLimits[kind];
    const int32_t A = LargeOrderSplitTable[kind][mp], c = mp - A;
    const int64_t d = int64_t{1} << c;
    if (kind == kFftGeneric) {
        if (c <= kFftGenericLeaf) *room += FftA32(16 * d + 16);
        else if (LargeOrderSplitTable[kind][c] != 0) SizeLargeOrderLevel(kind, c, room, work);
        else *room += FftA32(16 * d / 4) + 16416;  // twiddles of 2^10 points and the join table
        *room += FftA32(16 * (int64_t{1} << A) + 16);
        *work = std::max(*work, 64 * (int64_t{1} << A));  // four columns of 2^A values
    } else {
        if (c <= lim.medium) {
            *room += FftA32(16 * d + 16);
            *work = std::max(*work, 16 * d);  // an unaligned sub-transform runs in the work buffer
        } else {
            SizeLargeOrderLevel(kind, c, room, work);
        }
        *work = std::max(*work, 16 * (int64_t{1} << LargeOrderBlockTable[kind][mp]));
    }
    *room += 16 * (int64_t{1} << mp);  // the level table
}

Sizes SizesFor(const FftKindOps& kind, int32_t order) {
    Sizes z;
    z.block = kRecordBytes;
    if (order <= 5) return z;
    const int64_t n = int64_t{1} << order, h = n / 2;
    const int32_t m = order - 1;
    z.block += 2 * FftA32(4 * n);  // the split table and the second split table
    if (order >= 7) {
        z.block += FftA32(h + 4);  // bit-reversal words
        if (m <= kind.mediumLimit) {
            z.block += FftA32(16 * h + 16);  // twiddles
            z.work = kind.kind == kFftGeneric ? 0 : 16 * h;
            // The AVX kind's copies: the joined twiddles and the fused last pass's table.
            if (kind.kind == kFftAvx) z.block += FftA32(16 * h + 16) + FftLastPassSplitBytes(m);
        } else if (LargeOrderSplitTable[kind.kind][m] == 0) {
            z.block += FftA32(16 * h / 4) + 16416;  // the generic kind's join of two 2^10-point transforms
        } else {
            SizeLargeOrderLevel(kind.kind, m, &z.block, &z.work);
            if (m >= kFftLargeLimits[kind.kind].blockRevFrom) z.work = std::max(z.work, kFftBlockRevWork);
        }
    }
    if (order > 10) z.temporary = FftA32(2 * n + 8) + 32;  // the quarter-wave sine table of the order
    return z;
}

// The generic kind's tables of 2^11 points: the radix twiddles of 2^10 points and the join table.
double* BuildGenericJoin(FftSpec* spec, const double* S, int32_t s, double* out) {
    spec->twiddle = out;
    spec->combine = BuildRadixTwiddleTable(kFftGenericLeaf, S, s, out);
    return BuildCombinationTable(S, s, spec->combine);
}

// The tables of a level of order mp at level L and of the levels below it, from out; returns the end of their room.
double* BuildLargeOrderLevel(int32_t kind, FftSpec* spec, int32_t mp, const double* S, int32_t s, int32_t L,
                             double* out) {
    const int32_t A = LargeOrderSplitTable[kind][mp], c = mp - A;
    if (kind == kFftGeneric) {
        if (c <= kFftGenericLeaf) {
            spec->twiddle = out;
            out = BuildRadixTwiddleTable(c, S, s, out);
        } else if (LargeOrderSplitTable[kind][c] != 0) {
            out = BuildLargeOrderLevel(kind, spec, c, S, s, L + 1, out);
        } else {
            out = BuildGenericJoin(spec, S, s, out);
        }
        spec->colRadix[L] = out;
        out = BuildRadixTwiddleTable(A, S, s, out);
        spec->colTwiddle[L] = out;
        return BuildGenericLevelTable(mp, A, S, s, out);
    }
    if (c <= kFftLargeLimits[kind].medium) {
        spec->twiddle = out;
        out = FftBuildComplexTwiddles(c, S, s, out);
    } else {
        out = BuildLargeOrderLevel(kind, spec, c, S, s, L + 1, out);
    }
    spec->colTwiddle[L] = out;
    return BuildSimdLevelTable(mp, A, LargeOrderBlockTable[kind][mp], S, s, out);
}

// The bit-reversal table and the tables of the large-order path of complex order m; returns where the next table
// may start.
double* BuildLargeOrderTables(int32_t kind, FftSpec* spec, int32_t m, const double* S, int32_t s) {
    const int64_t h = int64_t{1} << m;
    double* out = FftAlignUp32(reinterpret_cast<double*>(spec->bitRev + h / 4 + 1));
    if (kind == kFftGeneric) {
        BuildBitRevSwapTable(m, spec->bitRev);
        if (LargeOrderSplitTable[kind][m] == 0) return BuildGenericJoin(spec, S, s, out);
    } else if (m >= kFftLargeLimits[kind].blockRevFrom) {
        BuildBitRevBlockTable(m, 5, spec->bitRev);
    } else {
        FftBuildBitRevIndex(m, spec->bitRev);
    }
    return BuildLargeOrderLevel(kind, spec, m, S, s, 0, out);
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
        if (m > kind.mediumLimit) {
            spec->bitRev = reinterpret_cast<int32_t*>(spec + 1);
            next = BuildLargeOrderTables(kind.kind, spec, m, S, s);
        } else if (m >= 6) {
            spec->bitRev = reinterpret_cast<int32_t*>(spec + 1);
            int32_t* end = simd ? FftBuildBitRevIndex(m, spec->bitRev) : BuildBitRevSwapTable(m, spec->bitRev);
            spec->twiddle = reinterpret_cast<double*>(end);
            next = simd ? FftBuildComplexTwiddles(m, S, s, spec->twiddle) : BuildRadixTwiddleTable(m, S, s, spec->twiddle);
        } else {
            next = FftAlignUp32(reinterpret_cast<double*>(spec + 1));
        }
        spec->split = next;
        spec->splitConj = BuildRecombinationTable(order, S, s, spec->split, simd);
        next = FftBuildSplitConjTable(order, S, s, spec->splitConj, simd);
        if (kind.kind == kFftAvx && m >= 6 && m <= kind.mediumLimit) {
            spec->joinedTwiddle = next;
            spec->lastPass = BuildJoinedTwiddles(m, spec->twiddle, next);
            BuildLastPassSplitTable(m, spec->twiddle + FftLastPassTwiddleOffset(m), spec->split, spec->lastPass);
        }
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
    const Sizes sizes = SizesFor(kind, order);
    // Sizes are 64-bit; a block that no allocation could hold is refused like a failed allocation.
    constexpr int64_t kLimit = std::numeric_limits<ptrdiff_t>::max() / 4;
    if (sizes.block > kLimit || sizes.temporary > kLimit || sizes.work > kLimit) return kFftOutOfMemory;
    FftHeldBlock block(FftMalloc(sizes.block)), temporary;
    if (!block) return kFftOutOfMemory;
    if (sizes.temporary > 0 && !(temporary = FftHeldBlock(FftMalloc(sizes.temporary)))) return kFftOutOfMemory;
    FftSpec* spec = nullptr;
    const int32_t status = Fill(kind, block.get(), temporary.get(), order, flag, hint, sizes.work, &spec);
    if (status != kFftOk) return status;
    block.release();  // the record stands at the start of its block, which FftFreeSpec releases
    spec->owned = 1;
    spec->kind = kind.kind;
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
