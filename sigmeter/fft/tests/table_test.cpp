// The set-up tables against the examples and definitions they are built from, and where the set-up puts them.
#include "sigmeter/fft/fft_memory.h"
#include "sigmeter/fft/fft_tables.h"
#include "sigmeter/fft/large_order.h"
#include "sigmeter/fft/tests/kinds.h"

#include <cmath>
#include <vector>

namespace {

// The low five bits of the address must be zero. Null passes as well, so this tells alignment
// alone and not that a table exists.
bool Aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31) == 0; }

// Gives the end pointer a table builder should return: the first 32-byte boundary not below the
// end of `count` entries. For 17 words from an aligned start, 68 bytes round up to 96, which is
// word 24.
template <typename T>
const void* BoundaryAfter(const T* p, size_t count) {
    return FftAlignUp32(reinterpret_cast<const char*>(p + count));
}

// The gap from |v| to the next larger double: 2^-52 at 1.0, but only the smallest subnormal at 0.
double Ulp(double v) { return std::nextafter(std::abs(v), INFINITY) - std::abs(v); }

TEST(FftSineTables, ConstantAndBuiltTablesHoldTheQuarterWave) {
    EXPECT_EQ(SineTable1024[0], 0.0);
    EXPECT_EQ(SineTable1024[256], 1.0);
    // A quarter wave holds both of its ends, so 2^10 points need 256 + 1 entries. The bound is
    // absolute, one ulp of 1.0 for every entry.
    for (int k = 0; k <= 256; ++k) EXPECT_LE(std::abs(SineTable1024[k] - std::sin(2 * M_PI * k / 1024)), Ulp(1.0));
    // Exponent 11 gives 2^11 / 4 + 1 = 513 entries. The 520 doubles leave room for the end rounded
    // up to entry 516.
    alignas(32) static double S[1024 / 4 * 2 + 8];
    double* end = BuildQuarterSineTable(11, S);
    EXPECT_EQ(S[0], 0.0);
    EXPECT_EQ(S[512], 1.0);
    EXPECT_EQ(end, BoundaryAfter(S, 513));
    // Here the bound follows the size of each entry, so small sines near k = 0 are held far
    // tighter than by a fixed ulp of 1.0.
    for (int k = 0; k <= 512; ++k) EXPECT_LE(std::abs(S[k] - std::sin(2 * M_PI * k / 2048)), 2 * Ulp(S[k]) + 1e-300);
    // The built table of exponent 10 agrees with the constant one to rounding.
    alignas(32) static double T[264];
    BuildQuarterSineTable(10, T);
    for (int k = 0; k <= 256; ++k) EXPECT_NEAR(T[k], SineTable1024[k], Ulp(1.0));
}

// Entry i is the 5-bit reversal of i for the first 16 indices, so 1 gives 16 and 3 gives 24. A
// closing 0 makes 17 words.
TEST(FftBitReversalTables, IndexTableOfSixtyFourPoints) {
    alignas(32) int32_t t[40] = {};
    int32_t* end = FftBuildBitRevIndex(6, t);
    EXPECT_EQ(std::vector<int32_t>(t, t + 17),
              (std::vector<int32_t>{0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0}));
    EXPECT_EQ(end, BoundaryAfter(t, 17));
    // Exponent 1 needs no table: the end returned is the start itself.
    EXPECT_EQ(FftBuildBitRevIndex(1, t), t);
}

// A swap table lists pairs of offsets to exchange, then a 0, then the offsets that reverse to
// themselves in falling order, with 0 last. Offsets are four times the index. For 64 points the
// index has 4 bits: 1 reverses to 8, which gives the pair 4, 32, while 15, 9, 6 and 0 stay put and
// give 60, 36, 24, 0.
TEST(FftBitReversalTables, SwapTables) {
    alignas(32) int32_t t[600] = {};
    EXPECT_EQ(BuildBitRevSwapTable(6, t), BoundaryAfter(t, 17));
    EXPECT_EQ(std::vector<int32_t>(t, t + 17),
              (std::vector<int32_t>{4, 32, 8, 16, 12, 48, 20, 40, 28, 56, 44, 52, 0, 60, 36, 24, 0}));
    // Nonzero values go in first, so the zeros found afterwards must have been written by the
    // builder. With 4 points only index 0 exists: no pairs, just the closing 0 and the
    // self-reversed 0.
    t[0] = t[1] = 7;
    EXPECT_EQ(BuildBitRevSwapTable(2, t), BoundaryAfter(t, 2));
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(BuildBitRevSwapTable(1, t), t);
    BuildBitRevSwapTable(10, t);
    int pairs = 0;
    while (t[2 * pairs] != 0) ++pairs;
    // The index has 8 bits. Of its 256 values 2^4 = 16 read the same reversed, and the other 240
    // form 120 pairs.
    EXPECT_EQ(pairs, 120);
    EXPECT_EQ(2 * pairs, 240);
    // Word 240 ends the pairs, 15 nonzero self-reversed offsets follow, and offset 0 comes last in
    // word 256.
    EXPECT_EQ(t[256], 0);
    EXPECT_EQ(256 - 1 - 240, 15);  // the self-reversed values fill words 241 to 255
    for (int w = 241; w < 256; ++w) EXPECT_NE(t[w], 0) << w;
}

// A block table is a reversal of the middle bits followed by a swap table. For 18 and 5 the middle
// has 18 - 2 * 5 = 8 bits, so 256 words come first, each a reversed index times 32: index 1 gives
// 128 * 32 = 4096.
TEST(FftBitReversalTables, BlockTables) {
    // The fill of -1 shows where the builder stops writing.
    std::vector<int32_t> t(1024, -1);
    BuildBitRevBlockTable(18, 5, t.data());
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 4096);
    EXPECT_EQ(t[255], 8160);
    // The swap part starts after the 256 middle words and has the layout of the 2^10 swap table:
    // index 1 pairs with 128, times four 4 and 512.
    EXPECT_EQ(t[256], 4);
    EXPECT_EQ(t[257], 512);
    EXPECT_EQ(t[258], 8);
    EXPECT_EQ(t[259], 256);
    // 256 + 240 = 496 is the 0 that ends the pairs. The self-reversed offsets follow from the
    // largest down, 1020 being 4 * 255.
    EXPECT_EQ(t[496], 0);
    EXPECT_EQ(t[497], 1020);
    EXPECT_EQ(t[498], 924);
    EXPECT_EQ(t[499], 876);
    EXPECT_EQ(t[512], 0);
    EXPECT_EQ(t[513], -1);
    std::vector<int32_t> u(400, -1);
    BuildBitRevBlockTable(16, 5, u.data());
    EXPECT_EQ(u[320], 0);
    EXPECT_EQ(u[321], -1);  // 64 middle words and 257 swap words
}

// Each of the 257 rows holds the powers 1, 2 and 3 of one root of 1024 as cosine and negated sine.
// The sine table is one exponent finer than the transform, so the builder must step through it by
// two.
TEST(FftTwiddleTables, GenericRadixTableOfTheBuiltSine) {
    alignas(32) static double S[520];
    BuildQuarterSineTable(11, S);
    alignas(32) static double tw[257 * 6 + 8];
    double* end = BuildRadixTwiddleTable(10, S, 11, tw);
    EXPECT_EQ(end, BoundaryAfter(tw, 257 * 6));
    for (int j = 0; j < 6; j += 2) {
        EXPECT_EQ(tw[j], 1.0);
        EXPECT_EQ(tw[j + 1], 0.0);
        // Equality takes either zero, so the sign needs its own check: this layout stores -0.0 for
        // the sine of row 0.
        EXPECT_TRUE(std::signbit(tw[j + 1]));
    }
    for (int i = 0; i <= 256; ++i)
        for (int p = 1; p <= 3; ++p) {
            // The product p * i reaches 768 of 1024, three quarters of the circle, so these rows
            // also cover angles outside the stored quarter wave.
            const double a = -2 * M_PI * p * i / 1024;
            ASSERT_NEAR(tw[6 * i + 2 * (p - 1)], std::cos(a), 1e-15) << i;
            ASSERT_NEAR(tw[6 * i + 2 * (p - 1) + 1], std::sin(a), 1e-15) << i;
        }
}

// Each pass stores records of 12 doubles for two neighbouring columns: for each of the three
// powers two cosines, then two negated sines. Passes start at 2^4 for even c and 2^5 for odd c,
// and grow fourfold up to 2^c.
TEST(FftTwiddleTables, PairSplitRecordsPerPass) {
    for (int c : {6, 7, 10, 11}) {
        const int64_t N = int64_t{1} << c;
        std::vector<double> buf(2 * N + 8, 42.0), sine(N / 4 + 8);
        double* tw = FftAlignUp32(buf.data());
        const double* S = SineTable1024;
        int32_t T = 10;
        if (c > 10) {  // the constant table serves up to 2^10 points
            BuildQuarterSineTable(c, FftAlignUp32(sine.data()));
            S = FftAlignUp32(sine.data());
            T = c;
        }
        double* end = FftBuildComplexTwiddles(c, S, T, tw);
        // The end is fixed at 2N doubles rather than at the last record. For c = 6 the passes fill
        // 24 + 96 = 120 of 128.
        EXPECT_EQ(end, tw + 2 * N) << "c " << c;
        double* p = tw;
        int passes = 0;
        for (int d = 4 + (c & 1); d <= c; d += 2, ++passes) {
            const int64_t E = int64_t{1} << d, L = E / 4;
            for (int64_t j = 0; j < L; j += 2, p += 12) {
                // Multiples of the angle per power and lane: j = 2 gives {2, 3}, {4, 6}, {6, 9}.
                const int64_t m[3][2] = {{j, j + 1}, {2 * j, 2 * j + 2}, {3 * j, 3 * j + 3}};
                for (int q = 0; q < 3; ++q)
                    for (int lane = 0; lane < 2; ++lane) {
                        const double a = 2 * M_PI * m[q][lane] / E;
                        ASSERT_NEAR(p[4 * q + lane], std::cos(a), 1e-15) << c << " " << d << " " << j;
                        ASSERT_NEAR(p[4 * q + 2 + lane], -std::sin(a), 1e-15) << c << " " << d << " " << j;
                    }
            }
        }
        EXPECT_EQ(passes, (c - (c & 1) - 2) / 2);
        EXPECT_EQ(tw[2], 0.0);
        EXPECT_FALSE(std::signbit(tw[2])) << "s_0 is +0.0";
    }
    // At c = 3 the first pass would already exceed the transform, so nothing is written and the
    // pointer comes back unchanged, even null.
    EXPECT_EQ(FftBuildComplexTwiddles(3, SineTable1024, 10, nullptr), nullptr);
}

// Row j holds half the cosine of 2 pi j / 64 and 0.5 minus half its sine. The cosine is read from
// the sine table backwards, with a stride of 1024 / 64 = 16. The flag selects the layout for two
// lanes, which starts at row 1 and groups equal parts of two rows.
TEST(FftSplitTables, BothLayoutsOfSixtyFourPoints) {
    alignas(32) double g[32 + 8] = {}, s[32 + 8] = {};
    EXPECT_EQ(BuildRecombinationTable(6, SineTable1024, 10, g, false), BoundaryAfter(g, 32));
    EXPECT_EQ(g[0], 0.5);
    EXPECT_EQ(g[1], 0.5);
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(g[2 * j], 0.5 * SineTable1024[16 * (16 - j)]);
        EXPECT_EQ(g[2 * j + 1], 0.5 - 0.5 * SineTable1024[16 * j]);
    }
    EXPECT_EQ(BuildRecombinationTable(6, SineTable1024, 10, s, true), BoundaryAfter(s, 32));
    for (int k = 0; k < 8; ++k) {
        const int j = 2 * k + 1;
        EXPECT_EQ(s[4 * k], g[2 * j]);
        // The last pair needs row 16, which the plain layout lacks: there the cosine is 0.
        EXPECT_EQ(s[4 * k + 1], j + 1 < 16 ? g[2 * (j + 1)] : 0.0);
        EXPECT_EQ(s[4 * k + 2], g[2 * j + 1]);
        EXPECT_EQ(s[4 * k + 3], 0.5 - 0.5 * SineTable1024[16 * (j + 1)]);
    }
    alignas(32) double c[40] = {};
    FftBuildSplitConjTable(6, SineTable1024, 10, c, true);
    EXPECT_NEAR(c[0], std::cos(2 * M_PI / 64), 1e-16);
    EXPECT_NEAR(c[2], -std::sin(2 * M_PI / 64), 1e-16);
}

class SpecLayoutTest : public KindTest {};

TEST_P(SpecLayoutTest, TablesStandWhereTheForwardTransformReadsThem) {
    const bool simd = GetParam() != kFftGeneric;
    FftSpec* s = nullptr;
    ASSERT_EQ(Ops().initSpec(&s, 5, 2, 7), kFftOk);
    EXPECT_TRUE(Aligned32(s));
    EXPECT_EQ(s->hint, 7);
    EXPECT_EQ(s->workSize, 0);
    EXPECT_EQ(s->split, nullptr);
    EXPECT_EQ(s->bitRev, nullptr);
    Ops().freeSpec(s);

    ASSERT_EQ(Ops().initSpec(&s, 6, 2, 2), kFftOk);
    EXPECT_EQ(s->bitRev, nullptr);
    EXPECT_EQ(s->twiddle, nullptr);
    // With no reversal table at order 6, the split table takes the first boundary after the
    // record.
    EXPECT_EQ(static_cast<const void*>(s->split), FftAlignUp32(reinterpret_cast<char*>(s + 1)));
    EXPECT_TRUE(Aligned32(s->splitConj));
    EXPECT_EQ(s->workSize, 0);
    Ops().freeSpec(s);

    ASSERT_EQ(Ops().initSpec(&s, 7, 2, 2), kFftOk);
    EXPECT_EQ(static_cast<void*>(s->bitRev), static_cast<void*>(s + 1));
    EXPECT_TRUE(Aligned32(s->twiddle) && Aligned32(s->split) && Aligned32(s->splitConj));
    // The work size is in bytes: order 7 runs as 64 complex values of 16 bytes.
    EXPECT_EQ(s->workSize, simd ? 1024 : 0);
    if (simd) {
        EXPECT_EQ(std::vector<int32_t>(s->bitRev, s->bitRev + 17),
                  (std::vector<int32_t>{0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0}));
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s->colTwiddle[c], nullptr);
    Ops().freeSpec(s);
}

ZEL_FFT_ALL_KINDS(SpecLayoutTest);

// The split (A) and block (B) entries of every kind, written out as the design gives them for m = 11 .. 30.
TEST(FftLargeOrderTables, SplitAndBlockEntries) {
    struct Row {
        int m;
        int a[6], b[6];  // generic, SSE2, SSE3, SSSE3, SSE4.1, AVX
    };
    const Row rows[] = {
        {11, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},       {12, {4, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {13, {5, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},       {14, {6, 4, 0, 0, 0, 0}, {0, 8, 0, 0, 0, 0}},
        {15, {7, 4, 4, 0, 0, 0}, {0, 8, 8, 0, 0, 0}},       {16, {7, 4, 4, 0, 0, 0}, {0, 10, 10, 0, 0, 0}},
        {17, {8, 4, 4, 6, 6, 6}, {0, 10, 10, 10, 10, 10}},  {18, {9, 5, 4, 6, 6, 6}, {0, 12, 10, 10, 10, 10}},
        {19, {9, 6, 6, 6, 6, 6}, {0, 13, 13, 10, 12, 12}},  {20, {9, 7, 6, 6, 6, 6}, {0, 13, 13, 10, 12, 12}},
        {21, {8, 8, 8, 8, 6, 6}, {0, 13, 14, 13, 12, 12}},  {22, {8, 4, 8, 8, 8, 8}, {0, 10, 14, 13, 13, 13}},
        {23, {9, 5, 8, 8, 8, 8}, {0, 12, 14, 13, 13, 13}},  {24, {9, 6, 8, 8, 8, 8}, {0, 13, 14, 13, 13, 13}},
        {25, {9, 7, 8, 8, 8, 8}, {0, 13, 14, 13, 13, 13}},
    };
    for (const Row& r : rows)
        for (int k = 0; k < kFftVariantCount; ++k) {
            EXPECT_EQ(LargeOrderSplitTable[k][r.m], r.a[k]) << "kind " << k << " m " << r.m;
            EXPECT_EQ(LargeOrderBlockTable[k][r.m], r.b[k]) << "kind " << k << " m " << r.m;
        }
    for (int m = 26; m <= 30; ++m) {
        EXPECT_EQ(std::vector<int32_t>({LargeOrderSplitTable[0][m], LargeOrderSplitTable[1][m], LargeOrderSplitTable[2][m],
                                        LargeOrderSplitTable[3][m], LargeOrderSplitTable[4][m], LargeOrderSplitTable[5][m]}),
                  (std::vector<int32_t>{9, 8, 8, 8, 8, 8}));
        // Only kinds 1 to 5 are compared here; the generic kind is left out.
        EXPECT_EQ(std::vector<int32_t>({LargeOrderBlockTable[1][m], LargeOrderBlockTable[2][m], LargeOrderBlockTable[3][m],
                                        LargeOrderBlockTable[4][m], LargeOrderBlockTable[5][m]}),
                  (std::vector<int32_t>{13, 14, 13, 13, 13}));
    }
    for (int m = 0; m < 11; ++m) EXPECT_EQ(LargeOrderSplitTable[0][m], 0);
}

// The tables of the large orders: where the set-up puts them, what the first entries hold, and the work size.
TEST(FftLargeOrderTables, RecordOfTheFirstLargeOrders) {
    struct Case {
        int kind, order;
        int64_t work;
        int levels;
    };
    const Case cases[] = {
        {kFftGeneric, 12, 0, 0},       // 2^11: two 2^10 transforms joined
        {kFftGeneric, 13, 1024, 1},    // A = 4: four columns of 16 values
        {kFftGeneric, 21, 32768, 1},   // A = 9 over the joined 2^11 leaves
        {kFftGeneric, 22, 16384, 2},   // 21 -> 13 -> 8
        {kFftSse2, 15, 16384, 1},      // 2^10 leaves, blocks of 2^8
        {kFftSse2, 19, 131072, 1},     // A = 5: a closing radix-2 stage; 2^13 leaves
        {kFftSse2, 23, 131072, 2},     // 22 -> 18 -> 13
        {kFftAvx, 18, 32768, 1},       // 2^11 leaves, blocked reversal
        {kFftAvx, 23, 262144, 1},      // 2^14 leaves
    };
    for (const Case& c : cases) {
        if (!FftKindRunsHere(c.kind)) continue;
        FftSpec* s = nullptr;
        ASSERT_EQ(FftKind(c.kind).initSpec(&s, c.order, 2, 2), kFftOk);
        // A real transform of 2^order points runs as a complex one of 2^m, and m indexes the split
        // tables.
        const int m = c.order - 1;
        // The generic sizes are four columns of 2^A values of 16 bytes: order 13 has A = 4, so 4 *
        // 16 * 16 = 1024. The others hold one leaf: SSE2 at order 15 splits 14 by 4, and 2^10 * 16
        // = 16384.
        EXPECT_EQ(s->workSize, c.work) << "kind " << c.kind << " order " << c.order;
        // Each split that is made has its own column table, and the unused levels stay null.
        for (int L = 0; L < 3; ++L) EXPECT_EQ(s->colTwiddle[L] != nullptr, L < c.levels) << c.order << " level " << L;
        EXPECT_TRUE(Aligned32(s->twiddle) && Aligned32(s->split) && Aligned32(s->colTwiddle[0] ? s->colTwiddle[0] : s->twiddle));
        EXPECT_EQ(c.kind == kFftGeneric && (c.order == 12 || c.order == 21), s->combine != nullptr);  // joined 2^11 leaves
        if (c.kind != kFftGeneric && c.levels > 0) {
            // Block 0, first stage, first column pair: t = 0 and 1 of E = 4d.
            const int A = LargeOrderSplitTable[c.kind][m];
            const double* e = s->colTwiddle[0];
            const double E = std::ldexp(1.0, m - A + 2);
            EXPECT_EQ(e[0], 1.0);
            EXPECT_NEAR(e[1], std::cos(2 * M_PI / E), 1e-16);
            EXPECT_EQ(e[2], -0.0);
            EXPECT_NEAR(e[3], -std::sin(2 * M_PI / E), 1e-16);
            // The second block starts with t = w = its first column.
            const int64_t nb = int64_t{1} << (LargeOrderBlockTable[c.kind][m] - A);
            // Row 0 needs no factors, so the table takes 16 * (2^m - 2^(m-A)) bytes, shared
            // equally by the blocks. At order 15 that is 30720 doubles over 64 blocks, so the
            // second starts at 480.
            const double* second = e + (16 * (int64_t{1} << m) - 16 * (int64_t{1} << (m - A))) / 8 / ((int64_t{1} << (m - A)) / nb);
            EXPECT_NEAR(second[0], std::cos(2 * M_PI * nb / E), 1e-15) << c.order;
        }
        if (c.kind == kFftGeneric && c.levels > 0) {
            // Row 1 of the first four columns: W^(rev(1) t), rev(1) = 2^(A-1).
            const int A = LargeOrderSplitTable[0][m];
            // Rows run across four columns of complex values, so row 1 starts 8 doubles in.
            const double* row1 = s->colTwiddle[0] + 8;
            const double M = std::ldexp(1.0, m);
            for (int t = 0; t < 4; ++t) {
                const double x = std::ldexp(1.0, A - 1) * t;
                EXPECT_NEAR(row1[2 * t], std::cos(2 * M_PI * x / M), 1e-15) << t;
                EXPECT_NEAR(row1[2 * t + 1], -std::sin(2 * M_PI * x / M), 1e-15) << t;
            }
        }
        FftKind(c.kind).freeSpec(s);
    }
}

TEST(FftCacheDescriptors, TableOrderAndLookup) {
    int entries = 0;
    int64_t last = INT64_MAX;
    for (const uint8_t* e = CacheDescriptorTable; *e != 0; e += 2, ++entries) {
        // The second byte of an entry codes the size: the high half is shifted left by the low
        // half plus 18. 0x11 gives 1 << 19, 512 KiB.
        const int64_t size = int64_t{e[1] >> 4} << ((e[1] & 15) + 18);
        EXPECT_LE(size, last) << "sizes never grow along the list";
        last = size;
    }
    EXPECT_EQ(entries, 43);
    // 43 entries of two bytes put the closing 0 at byte 86.
    EXPECT_EQ(CacheDescriptorTable[86], 0);
    // The low byte of the first word is the query count, which must be 1; the descriptor 0x4D sits
    // in the top byte.
    const uint32_t sixteen[4] = {0x4D000001u, 0, 0, 0};
    EXPECT_EQ(FftCacheSizeFromLeaf2(sixteen, CacheDescriptorTable), 16 << 20);
    // The smaller cache comes first in the registers, so the result must depend on size and not on
    // register order.
    const uint32_t largestFirst[4] = {0x00430001u, 0x0000EC00u, 0, 0};  // 512 KiB and 24 MiB
    EXPECT_EQ(FftCacheSizeFromLeaf2(largestFirst, CacheDescriptorTable), 24 << 20);
    const uint32_t twoQueries[4] = {0x4D000002u, 0, 0, 0};
    EXPECT_EQ(FftCacheSizeFromLeaf2(twoQueries, CacheDescriptorTable), -1);
    const uint32_t markedWord[4] = {0x00000001u, 0x8000004Du, 0, 0};  // bit 31: no descriptors in that word
    EXPECT_EQ(FftCacheSizeFromLeaf2(markedWord, CacheDescriptorTable), -1);
    const uint32_t unknown[4] = {0x00FF0001u, 0x01020304u, 0, 0};
    EXPECT_EQ(FftCacheSizeFromLeaf2(unknown, CacheDescriptorTable), -1);
    const uint8_t own[] = {0x4D, 0x11, 0x00};  // a caller's table
    EXPECT_EQ(FftCacheSizeFromLeaf2(sixteen, own), 512 << 10);
    EXPECT_EQ(FftCacheSizeByTable(nullptr), -1);
    // On other processors the lookup must report -1; on Intel ones the size depends on the
    // machine, so it is not checked.
    if (!FftCpuIsGenuineIntel()) {
        EXPECT_EQ(LargestCacheSize(), -1);
    }
}

}  // namespace
