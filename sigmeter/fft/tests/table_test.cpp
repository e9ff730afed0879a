// The set-up tables against the examples and definitions they are built from, and where the set-up puts them.
#include "sigmeter/fft/fft_memory.h"
#include "sigmeter/fft/fft_tables.h"
#include "sigmeter/fft/tests/kinds.h"

#include <cmath>
#include <vector>

namespace {

bool Aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31) == 0; }

template <typename T>
const void* BoundaryAfter(const T* p, size_t count) {
    return FftAlignUp32(reinterpret_cast<const char*>(p + count));
}

double Ulp(double v) { return std::nextafter(std::abs(v), INFINITY) - std::abs(v); }

TEST(FftSineTables, ConstantAndBuiltTablesHoldTheQuarterWave) {
    EXPECT_EQ(SineTable1024[0], 0.0);
    EXPECT_EQ(SineTable1024[256], 1.0);
    for (int k = 0; k <= 256; ++k) EXPECT_LE(std::abs(SineTable1024[k] - std::sin(2 * M_PI * k / 1024)), Ulp(1.0));
    alignas(32) static double S[1024 / 4 * 2 + 8];
    double* end = BuildQuarterSineTable(11, S);
    EXPECT_EQ(S[0], 0.0);
    EXPECT_EQ(S[512], 1.0);
    EXPECT_EQ(end, BoundaryAfter(S, 513));
    for (int k = 0; k <= 512; ++k) EXPECT_LE(std::abs(S[k] - std::sin(2 * M_PI * k / 2048)), 2 * Ulp(S[k]) + 1e-300);
    // The built table of exponent 10 agrees with the constant one to rounding.
    alignas(32) static double T[264];
    BuildQuarterSineTable(10, T);
    for (int k = 0; k <= 256; ++k) EXPECT_NEAR(T[k], SineTable1024[k], Ulp(1.0));
}

TEST(FftBitReversalTables, IndexTableOfSixtyFourPoints) {
    alignas(32) int32_t t[40] = {};
    int32_t* end = FftBuildBitRevIndex(6, t);
    EXPECT_EQ(std::vector<int32_t>(t, t + 17),
              (std::vector<int32_t>{0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0}));
    EXPECT_EQ(end, BoundaryAfter(t, 17));
    EXPECT_EQ(FftBuildBitRevIndex(1, t), t);
}

TEST(FftBitReversalTables, SwapTables) {
    alignas(32) int32_t t[600] = {};
    EXPECT_EQ(BuildBitRevSwapTable(6, t), BoundaryAfter(t, 17));
    EXPECT_EQ(std::vector<int32_t>(t, t + 17),
              (std::vector<int32_t>{4, 32, 8, 16, 12, 48, 20, 40, 28, 56, 44, 52, 0, 60, 36, 24, 0}));
    t[0] = t[1] = 7;
    EXPECT_EQ(BuildBitRevSwapTable(2, t), BoundaryAfter(t, 2));
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(BuildBitRevSwapTable(1, t), t);
    BuildBitRevSwapTable(10, t);
    int pairs = 0;
    while (t[2 * pairs] != 0) ++pairs;
    EXPECT_EQ(pairs, 120);
    EXPECT_EQ(2 * pairs, 240);
    EXPECT_EQ(t[256], 0);
    EXPECT_EQ(256 - 1 - 240, 15);  // the self-reversed values fill words 241 to 255
    for (int w = 241; w < 256; ++w) EXPECT_NE(t[w], 0) << w;
}

TEST(FftBitReversalTables, BlockTables) {
    std::vector<int32_t> t(1024, -1);
    BuildBitRevBlockTable(18, 5, t.data());
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 4096);
    EXPECT_EQ(t[255], 8160);
    EXPECT_EQ(t[256], 4);
    EXPECT_EQ(t[257], 512);
    EXPECT_EQ(t[258], 8);
    EXPECT_EQ(t[259], 256);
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

TEST(FftTwiddleTables, GenericRadixTableOfTheBuiltSine) {
    alignas(32) static double S[520];
    BuildQuarterSineTable(11, S);
    alignas(32) static double tw[257 * 6 + 8];
    double* end = BuildRadixTwiddleTable(10, S, 11, tw);
    EXPECT_EQ(end, BoundaryAfter(tw, 257 * 6));
    for (int j = 0; j < 6; j += 2) {
        EXPECT_EQ(tw[j], 1.0);
        EXPECT_EQ(tw[j + 1], 0.0);
        EXPECT_TRUE(std::signbit(tw[j + 1]));
    }
    for (int i = 0; i <= 256; ++i)
        for (int p = 1; p <= 3; ++p) {
            const double a = -2 * M_PI * p * i / 1024;
            ASSERT_NEAR(tw[6 * i + 2 * (p - 1)], std::cos(a), 1e-15) << i;
            ASSERT_NEAR(tw[6 * i + 2 * (p - 1) + 1], std::sin(a), 1e-15) << i;
        }
}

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
        EXPECT_EQ(end, tw + 2 * N) << "c " << c;
        double* p = tw;
        int passes = 0;
        for (int d = 4 + (c & 1); d <= c; d += 2, ++passes) {
            const int64_t E = int64_t{1} << d, L = E / 4;
            for (int64_t j = 0; j < L; j += 2, p += 12) {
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
    EXPECT_EQ(FftBuildComplexTwiddles(3, SineTable1024, 10, nullptr), nullptr);
}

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
    EXPECT_EQ(static_cast<const void*>(s->split), FftAlignUp32(reinterpret_cast<char*>(s + 1)));
    EXPECT_TRUE(Aligned32(s->splitConj));
    EXPECT_EQ(s->workSize, 0);
    Ops().freeSpec(s);

    ASSERT_EQ(Ops().initSpec(&s, 7, 2, 2), kFftOk);
    EXPECT_EQ(static_cast<void*>(s->bitRev), static_cast<void*>(s + 1));
    EXPECT_TRUE(Aligned32(s->twiddle) && Aligned32(s->split) && Aligned32(s->splitConj));
    EXPECT_EQ(s->workSize, simd ? 1024 : 0);
    if (simd) {
        EXPECT_EQ(std::vector<int32_t>(s->bitRev, s->bitRev + 17),
                  (std::vector<int32_t>{0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0}));
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s->colTwiddle[c], nullptr);
    Ops().freeSpec(s);
}

ZEL_FFT_ALL_KINDS(SpecLayoutTest);

TEST(FftCacheDescriptors, TableOrderAndLookup) {
    int entries = 0;
    int64_t last = INT64_MAX;
    for (const uint8_t* e = CacheDescriptorTable; *e != 0; e += 2, ++entries) {
        const int64_t size = int64_t{e[1] >> 4} << ((e[1] & 15) + 18);
        EXPECT_LE(size, last) << "sizes never grow along the list";
        last = size;
    }
    EXPECT_EQ(entries, 43);
    EXPECT_EQ(CacheDescriptorTable[86], 0);
    const uint32_t sixteen[4] = {0x4D000001u, 0, 0, 0};
    EXPECT_EQ(FftCacheSizeFromLeaf2(sixteen, CacheDescriptorTable), 16 << 20);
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
    if (!FftCpuIsGenuineIntel()) {
        EXPECT_EQ(LargestCacheSize(), -1);
    }
}

}  // namespace
