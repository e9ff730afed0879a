// Bit-reversal permutations, the in-place complex kernel and the real split step, reached below the forward
// transform.
#include "sigmeter/fft/fft_tables.h"
#include "sigmeter/fft/tests/kinds.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Drives the kernels beneath the forward transform directly, each with the table it needs built
// first. Permutation inputs carry their own position, and the expected order comes from Reverse,
// which shares nothing with the index tables under test. The complex kernel takes data that
// bitRevTiles has already reordered, and its result is compared with the defining sum. The split
// step is checked on four values against its formula written out.
int Log2(int64_t n) { return __builtin_ctzll(static_cast<unsigned long long>(n)); }

// Mirrors the low bits of k and drops the rest: with 3 bits, 1 (001) becomes 4 (100) and 3 (011)
// becomes 6 (110).
int64_t Reverse(int64_t k, int bits) {
    int64_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((k >> b) & 1) << (bits - 1 - b);
    return r;
}

// n complex values whose real part names their position.
std::vector<double> Positions(int64_t n, int64_t extra = 0) {
    std::vector<double> v(2 * n + extra);
    // The imaginary part is the negated position, so swapped halves show for every k but 0. Extra
    // doubles at the end stay zero.
    for (int64_t k = 0; k < n; ++k) v[2 * k] = static_cast<double>(k), v[2 * k + 1] = -static_cast<double>(k);
    return v;
}

std::vector<int32_t> IndexTable(int64_t n) {
    std::vector<int32_t> t(n / 4 + 16);
    FftBuildBitRevIndex(Log2(n), t.data());
    return t;
}

// Slot k must hold the value that started at Reverse(k). Reversal is its own inverse, so gathering
// and scattering give the same expectation: for n = 8, slot 1 holds 4 and slot 4 holds 1.
void ExpectReversed(const double* v, int64_t n, const char* what) {
    for (int64_t k = 0; k < n; ++k) {
        const double want = static_cast<double>(Reverse(k, Log2(n)));
        ASSERT_TRUE(v[2 * k] == want && v[2 * k + 1] == -want) << what << " n " << n << " at " << k;
    }
}

// The tile kernels of the SSSE3 kinds and up.
class TileTest : public KindTest {};

TEST_P(TileTest, SmallSizesGiveTheBitReversedOrder) {
    const FftKindKernels& k = *Ops().kernels;
    for (int64_t n : {8, 16, 32, 64}) {
        const auto index = IndexTable(n);
        auto v = Positions(n);
        k.bitRevTiles(v.data(), n, index.data());
        ExpectReversed(v.data(), n, "in place");
        const auto src = Positions(n);
        std::vector<double> dst(2 * n);
        k.bitRevTilesCopy(src.data(), dst.data(), n, index.data());
        ExpectReversed(dst.data(), n, "copy");
    }
}

TEST_P(TileTest, LargeSizesInvertThemselvesAndAgreeOnEveryPath) {
    const FftKindKernels& k = *Ops().kernels;
    for (int64_t n : {int64_t{1} << 15, int64_t{1} << 16, int64_t{1} << 17}) {
        const auto index = IndexTable(n);
        auto v = Positions(n, 1);
        k.bitRevTiles(v.data(), n, index.data());
        ExpectReversed(v.data(), n, "in place");
        // Unaligned data: the same moves one double over.
        auto u = Positions(n, 1);
        // Source and target overlap by all but one double, hence memmove; the extra double of
        // Positions takes the last value.
        std::memmove(u.data() + 1, u.data(), 16 * n);
        k.bitRevTiles(u.data() + 1, n, index.data());
        EXPECT_EQ(0, std::memcmp(u.data() + 1, v.data(), 16 * n)) << "unaligned, n " << n;
        k.bitRevTiles(v.data(), n, index.data());
        // Comparing the whole vector also shows that the spare double past the data was left
        // alone.
        EXPECT_EQ(v, Positions(n, 1)) << "twice is the identity, n " << n;
        // Scatter up to 32768 points, gather above: the same result as in place.
        const auto src = Positions(n);
        std::vector<double> dst(2 * n);
        k.bitRevTilesCopy(src.data(), dst.data(), n, index.data());
        ExpectReversed(dst.data(), n, "copy");
    }
}

TEST_P(TileTest, InPlaceKernelGivesBothLayouts) {
    const FftKindKernels& k = *Ops().kernels;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> dist(-1, 1);
    for (int c = 6; c <= 16; ++c) {
        const int64_t n = int64_t{1} << c;
        std::vector<double> x(2 * n);
        for (double& v : x) v = dist(rng);
        // Twiddles of the matching parity, read from a sine table of the size.
        std::vector<double> sine(n / 4 + 8), tw(2 * n + 8), work(2 * n + 8);
        const double* S = SineTable1024;
        int32_t T = 10;
        if (c > 10) {
            BuildQuarterSineTable(c, FftAlignUp32(sine.data()));
            S = FftAlignUp32(sine.data());
            // T must describe the table in S: up to c = 10 the fixed 1024-point table serves,
            // above that one built for the size itself.
            T = c;
        }
        double* twiddles = FftAlignUp32(tw.data());
        FftBuildComplexTwiddles(c, S, T, twiddles);
        const auto index = IndexTable(n);
        std::vector<double> a(x), b(x);
        k.bitRevTiles(a.data(), n, index.data());
        // Copied after the permutation, so both calls start from the same reordered data and
        // differ only in the last argument.
        b = a;
        k.complexInPlace(a.data(), n, twiddles, FftAlignUp32(work.data()), true);
        k.complexInPlace(b.data(), n, twiddles, FftAlignUp32(work.data()), false);
        // With true, values are stored as re, im, re, im; with false, each pair is stored as re,
        // re, im, im. So b[1] is the second real part, which a holds at index 2.
        for (int64_t p = 0; p < n; p += 2) {
            ASSERT_EQ(b[2 * p], a[2 * p]) << "n " << n << " pair " << p;
            ASSERT_EQ(b[2 * p + 1], a[2 * p + 2]);
            ASSERT_EQ(b[2 * p + 2], a[2 * p + 1]);
            ASSERT_EQ(b[2 * p + 3], a[2 * p + 3]);
        }
        // Spot check against the definition at a few bins.
        for (int64_t kk : {int64_t{0}, int64_t{1}, n / 3, n - 1}) {
            long double re = 0, im = 0;
            for (int64_t j = 0; j < n; ++j) {
                // Reducing j * kk modulo n keeps the angle within one turn, so large products cost
                // no precision in the sine and cosine.
                const long double ang = -2.0L * M_PIl * static_cast<long double>((j * kk) % n) / n;
                re += x[2 * j] * std::cos(ang) - x[2 * j + 1] * std::sin(ang);
                im += x[2 * j] * std::sin(ang) + x[2 * j + 1] * std::cos(ang);
            }
            EXPECT_NEAR(a[2 * kk], static_cast<double>(re), 1e-12 * n) << "n " << n << " bin " << kk;
            EXPECT_NEAR(a[2 * kk + 1], static_cast<double>(im), 1e-12 * n) << "n " << n << " bin " << kk;
        }
    }
}

// Kinds 3 to 5 only, the ones with tile kernels.
INSTANTIATE_TEST_SUITE_P(FftTileKinds, TileTest, testing::Range(3, 6), KindName);

// The generic kind walks a list of swaps instead of tiles. For n = 8 the swaps are 1 with 4 and 3
// with 6, while 0, 2, 5 and 7 read the same reversed and stay.
TEST(FftSwapPermutation, GenericPairsReverseInPlace) {
    const FftKindKernels& k = *FftKind(kFftGeneric).kernels;
    for (int64_t n : {4, 8, 64, 1024}) {
        std::vector<int32_t> list(n / 4 + 16);
        BuildBitRevSwapTable(Log2(n), list.data());
        auto v = Positions(n);
        k.bitRevPairs(v.data(), n, list.data());
        ExpectReversed(v.data(), n, "pairs");
    }
    auto small = Positions(2);
    k.bitRevPairs(small.data(), 2, nullptr);  // below 4 points nothing moves
    EXPECT_EQ(small, Positions(2));
}

// The split step over four complex values touches k = 1 and its mirror 3, and conjugates value 2.
using SplitStepTest = KindTest;

TEST_P(SplitStepTest, FourValuesComputeOnlyTheFirstPair) {
    alignas(32) double table[16];
    // The last argument picks the table layout, which must match the kernel: false for the generic
    // kind, true for the SIMD kinds.
    BuildRecombinationTable(3, SineTable1024, 10, table, GetParam() != kFftGeneric);
    double z[10] = {1.5, -2.5, 0.25, 0.5, 3.0, 4.0, -1.0, 2.0, 99.0, 99.0};
    Ops().kernels->realRecombine(z, 4, table);
    EXPECT_EQ(z[0], 1.5);
    EXPECT_EQ(z[1], -2.5);
    EXPECT_EQ(z[4], 3.0);
    EXPECT_EQ(z[5], -4.0);
    // Bin 1 of an 8-point real transform lies an eighth of a turn round, entry 128 of 1024, where
    // sine and cosine are equal, so one entry serves both.
    const double C = 0.5 * SineTable1024[128], S = 0.5 - 0.5 * SineTable1024[128];
    const double b = 0.25, f = 0.5, c = -1.0, d = 2.0;
    // Here lambda is about 1.0669 and eta about -0.0758, giving z[2] near 0.0669 and z[3] near
    // -2.0758. The comparisons are exact, so the order of operations matters.
    const double lambda = (b - c) * S + (f + d) * C, eta = (f + d) * S - (b - c) * C;
    EXPECT_EQ(z[2], c + lambda);
    EXPECT_EQ(z[3], eta - d);
    EXPECT_EQ(z[6], b - lambda);
    EXPECT_EQ(z[7], eta - f);
    EXPECT_EQ(z[8], 99.0);
}

ZEL_FFT_ALL_KINDS(SplitStepTest);

}  // namespace
