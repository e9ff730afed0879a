// The straight-line kernels of the small-order table, the magnitude kernels and the scaling step, per kind.
#include "sigmeter/fft/tests/kinds.h"

#include <quadmath.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Values lie in [-1, 1), and the fixed seed makes a failing case repeat on the next run.
std::vector<double> Random(int64_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = dist(rng);
    return x;
}

// Direct complex DFT in quad precision; input and output interleaved.
std::vector<double> DirectComplex(const std::vector<double>& x) {
    const int N = static_cast<int>(x.size() / 2);
    std::vector<double> X(2 * N);
    for (int k = 0; k < N; ++k) {
        __float128 re = 0, im = 0;
        for (int j = 0; j < N; ++j) {
            // The product is reduced modulo N in integers, which keeps the angle within one turn.
            // The quad factor stands first, so the division by N is not an integer one. The
            // negative sign makes this the forward transform.
            const __float128 a = -2 * acosq(-1) * ((j * k) % N) / N;
            re += x[2 * j] * cosq(a) - x[2 * j + 1] * sinq(a);
            im += x[2 * j] * sinq(a) + x[2 * j + 1] * cosq(a);
        }
        // The sums are rounded to double only here, so the reference's error stays far below the
        // 1e-14 allowed to the kernels.
        X[2 * k] = static_cast<double>(re);
        X[2 * k + 1] = static_cast<double>(im);
    }
    return X;
}

// Direct real DFT in the packed layout: R0, R(N/2), then Re, Im of bins 1 .. N/2-1.
std::vector<double> DirectRealPacked(const std::vector<double>& x) {
    const int N = static_cast<int>(x.size());
    std::vector<double> c(2 * N, 0.0);
    for (int j = 0; j < N; ++j) c[2 * j] = x[j];
    const auto X = DirectComplex(c);
    std::vector<double> p(N);
    p[0] = X[0];
    // Index N is the real part of bin N/2. Its imaginary part, like that of bin 0, is zero for
    // real input, which lets N numbers hold the whole spectrum. N = 1 has no such bin.
    if (N > 1) p[1] = X[N];
    for (int k = 1; k < N / 2; ++k) {
        p[2 * k] = X[2 * k];
        p[2 * k + 1] = X[2 * k + 1];
    }
    return p;
}

// The tolerance is absolute, which suits inputs of size about 1. A failed ASSERT leaves only this
// helper; the calling test goes on.
void ExpectClose(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

// The tests use entries 0 to 23 of a block, in runs of six indexed by order: real kernels from 0,
// scaled real from 6, complex from 12, scaled complex from 18. Entry 17 is thus the 32-point
// complex kernel and 23 its scaled form.
const FftSmallKernel* Block(int kind) { return SmallOrderKernelTable[5 - kind]; }

using SmallKernelTest = KindTest;

// Block b of the table serves kind 5 - b: the table and the kind's own member both name the
// kind's block, which is no other kind's.
TEST_P(SmallKernelTest, TableBlockBelongsToTheKind) {
    // Listed by kind number, so the parameter indexes it directly, while the table counts from the
    // other end.
    const FftSmallKernel* const named[6] = {kSmallKernelsGeneric, kSmallKernelsSse2,  kSmallKernelsSse3,
                                            kSmallKernelsSsse3,   kSmallKernelsSse41, kSmallKernelsAvx};
    const int kind = GetParam();
    EXPECT_EQ(Block(kind), named[kind]);
    EXPECT_EQ(Ops().smallKernels, named[kind]);
    for (int other = 0; other < 6; ++other)
        if (other != kind) {
            EXPECT_NE(named[other], named[kind]) << "kinds " << kind << " and " << other << " share a block";
        }
}

TEST_P(SmallKernelTest, RealKernelsGiveThePackedSpectrumScaledOrNot) {
    for (int order = 0; order <= 5; ++order) {
        const int N = 1 << order;
        const auto x = Random(N, order);
        const auto want = DirectRealPacked(x);
        std::vector<double> got(N), inPlace(x), scaled(N);
        Block(GetParam())[order].plain(x.data(), got.data());
        ExpectClose(got, want, 1e-14, "real kernel");
        // inPlace began as a copy of x, so this run has the same input and must give equal values,
        // not just close ones.
        Block(GetParam())[order].plain(inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, got) << "in place, order " << order;
        Block(GetParam())[6 + order].scaled(x.data(), scaled.data(), 0.25);
        for (int i = 0; i < N; ++i) EXPECT_NEAR(scaled[i], 0.25 * got[i], 1e-15) << "scaled, order " << order;
    }
}

// Small integers make the arithmetic exact, so equality can be asked: 3 + 1 and 3 - 1, then for 1,
// 2, 3, 4 the sum 10, the alternating sum -2 and bin 1 as (1 - 3) + (4 - 2)i. Each temporary
// vector lives until its call has returned.
TEST_P(SmallKernelTest, RealKernelExamples) {
    std::vector<double> out(4);
    Block(GetParam())[1].plain(std::vector<double>{3, 1}.data(), out.data());
    EXPECT_EQ(out[0], 4.0);
    EXPECT_EQ(out[1], 2.0);
    Block(GetParam())[2].plain(std::vector<double>{1, 2, 3, 4}.data(), out.data());
    EXPECT_EQ(out, (std::vector<double>{10, -2, -2, 2}));
}

TEST_P(SmallKernelTest, ComplexKernelsMatchTheDftOnEveryMemoryPath) {
    for (int m = 0; m <= 5; ++m) {
        const int N = 1 << m;
        const auto x = Random(2 * N, 40 + m);
        const auto want = DirectComplex(x);
        // Of the four spare doubles, up to three go to alignment and one to the shift by one
        // double below.
        std::vector<double> a(2 * N + 4), b(2 * N + 4), c(2 * N + 4);
        double* src = FftAlignUp32(a.data());
        double* dst = FftAlignUp32(b.data());
        std::memcpy(src, x.data(), 16 * N);
        Block(GetParam())[12 + m].plain(src, dst);
        // A copy is needed because later calls overwrite dst.
        const std::vector<double> aligned(dst, dst + 2 * N);
        ExpectClose(aligned, want, 1e-14, "complex kernel");
        // Unaligned source and destination, and in place.
        double* usrc = FftAlignUp32(c.data()) + 1;
        std::memcpy(usrc, x.data(), 16 * N);
        Block(GetParam())[12 + m].plain(usrc, dst + 1);
        // memcmp asks for identical bits, signs of zero included, so the choice of memory path may
        // not change the rounding.
        EXPECT_EQ(0, std::memcmp(dst + 1, aligned.data(), 16 * N)) << "unaligned, m " << m;
        // Comes after the out-of-place run because it destroys usrc; src is still intact for the
        // scaled kernel.
        Block(GetParam())[12 + m].plain(usrc, usrc);
        EXPECT_EQ(0, std::memcmp(usrc, aligned.data(), 16 * N)) << "in place, m " << m;
        Block(GetParam())[18 + m].scaled(src, dst, 0.5);
        for (int i = 0; i < 2 * N; ++i) EXPECT_NEAR(dst[i], 0.5 * aligned[i], 1e-15) << "scaled, m " << m;
    }
}

TEST_P(SmallKernelTest, Kernel32SpecialInputs) {
    const auto& k = Block(GetParam())[17];
    std::vector<double> x(64, 0.0), X(64);
    k.plain(x.data(), X.data());
    for (double v : X) EXPECT_EQ(v, 0.0);
    // A lone sample at position 0 meets only the factor 1, so each of the 32 bins must repeat it
    // exactly.
    x[0] = 1.25, x[1] = -0.5;
    k.plain(x.data(), X.data());
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(X[2 * i] == 1.25 && X[2 * i + 1] == -0.5) << i;
    Block(GetParam())[23].scaled(x.data(), X.data(), 0.5);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(X[2 * i] == 0.625 && X[2 * i + 1] == -0.25) << i;
    // A constant gathers in bin 0 as 32 * 0.75 = 24, and the other bins must cancel to exactly
    // zero.
    for (int i = 0; i < 32; ++i) x[2 * i] = 0.75, x[2 * i + 1] = 0.0;
    k.plain(x.data(), X.data());
    EXPECT_EQ(X[0], 24.0);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(X[i], 0.0) << i;
    // The bits of X[1] for x[1] = 1 and of X[3] for x[3] = 1 show the kind's constants.
    std::fill(x.begin(), x.end(), 0.0);
    // Sample 1 seen in bin 1 has the angle 2*pi/32, so X[2] and X[3] are its cosine and negated
    // sine.
    x[2] = 1.0;
    k.plain(x.data(), X.data());
    EXPECT_EQ(X[2], 0.9807852804032304);
    EXPECT_EQ(X[3], -0.19509032201612825);
    std::fill(x.begin(), x.end(), 0.0);
    // Sample 3 seen in bin 3 has the angle 9 * 2*pi/32, or 101.25 degrees. Here the generic and
    // the SIMD kinds differ in the last digits of the cosine, and the test pins both values.
    x[6] = 1.0;
    k.plain(x.data(), X.data());
    EXPECT_EQ(X[6], GetParam() == kFftGeneric ? -0.19509032201612825 : -0.19509032201612833);
    EXPECT_EQ(X[7], -0.9807852804032304);
}

ZEL_FFT_ALL_KINDS(SmallKernelTest);

TEST(FftSmallKernel, SimdKindsAgreeBitForBitAndTheGenericOneToRounding) {
    const auto x = Random(64, 9);
    std::vector<double> ref(64);
    // The SSE2 result is the yardstick: the other SIMD kinds must equal it with no tolerance, the
    // generic one within 1e-14. Kinds that the processor cannot run are passed over.
    Block(kFftSse2)[17].plain(x.data(), ref.data());
    for (int kind = kFftSse3; kind <= kFftAvx; ++kind) {
        if (!FftKindRunsHere(kind)) continue;
        std::vector<double> X(64);
        Block(kind)[17].plain(x.data(), X.data());
        EXPECT_EQ(X, ref) << "kind " << kind;
    }
    std::vector<double> g(64);
    Block(kFftGeneric)[17].plain(x.data(), g.data());
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(g[i], ref[i], 1e-14);
}

// ---------------------------------------------------------------- magnitude

using MagnitudeTest = KindTest;

// The counts lie on and around multiples of 4 and 8, so whole blocks and leftovers both occur.
// With off = 1 both pointers stand 8 bytes past a 32-byte boundary.
TEST_P(MagnitudeTest, EveryCountAndAlignmentInAndOutOfPlace) {
    for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 129}) {
        const auto z = Random(2 * count, count);
        for (int off : {0, 1}) {
            // 9.0 marks untouched memory: inputs in [-1, 1) give magnitudes of at most sqrt(2), so
            // no result can be mistaken for it.
            std::vector<double> buf(2 * count + 8, 9.0), out(count + 8, 9.0);
            double* src = FftAlignUp32(buf.data()) + off;
            double* dst = FftAlignUp32(out.data()) + off;
            std::memcpy(src, z.data(), 16 * count);
            ASSERT_EQ(Ops().magnitude(src, dst, count), kFftOk);
            for (int i = 0; i < count; ++i) {
                const double want = std::sqrt(z[2 * i] * z[2 * i] + z[2 * i + 1] * z[2 * i + 1]);
                // The SSE3 kind gets two epsilons of relative room because its roots are
                // approximated; the others must equal std::sqrt of the plain sum of squares.
                if (GetParam() == kFftSse3)
                    ASSERT_NEAR(dst[i], want, 2 * std::numeric_limits<double>::epsilon() * want) << i;
                else
                    ASSERT_EQ(dst[i], want) << "count " << count << " at " << i;
            }
            EXPECT_EQ(dst[count], 9.0) << "nothing past the count is written";
            const std::vector<double> outOfPlace(dst, dst + count);
            // In place, count results cover the lower half of the 2 * count input doubles, so the
            // upper half must still hold its input.
            ASSERT_EQ(Ops().magnitude(src, src, count), kFftOk);
            EXPECT_EQ(0, std::memcmp(src, outOfPlace.data(), 8 * count)) << "in place, count " << count;
            EXPECT_EQ(0, std::memcmp(src + count, z.data() + count, 8 * count)) << "upper half untouched";
        }
    }
}

TEST_P(MagnitudeTest, SpecialValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values placed so that the SSE3 kind's blocks of four see them too.
    const std::vector<double> z = {3, 4, 0, 0, 1e200, 0, 1e-200, 0, nan, 1, 3, 4, 3, 4, 3, 4, -3, 4};
    const int count = static_cast<int>(z.size() / 2);
    std::vector<double> out(count + 2);
    // Cleared first, so that a flag found after the call comes from the kernel. A quiet NaN
    // passing through arithmetic does not raise it.
    std::feclearexcept(FE_INVALID);
    ASSERT_EQ(Ops().magnitude(z.data(), out.data(), count), kFftOk);
    if (GetParam() != kFftGeneric) {
        EXPECT_FALSE(std::fetestexcept(FE_INVALID)) << "invalid flag left set";
    }
    EXPECT_EQ(out[0], 5.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_FALSE(std::signbit(out[1]));
    // The expected values follow from squaring without rescaling: 1e200 squared overflows to
    // infinity and 1e-200 squared underflows to 0.
    EXPECT_EQ(out[2], std::numeric_limits<double>::infinity());
    EXPECT_EQ(out[3], 0.0);
    EXPECT_TRUE(std::isnan(out[4]));
    for (int i = 5; i < count; ++i) EXPECT_NEAR(out[i], 5.0, 1e-15) << i;
}

// The SSE3 kind roots blocks of four by an estimate and Newton steps.
TEST(FftMagnitude, Sse3NewtonRootsStayWithinTwoUnits) {
    if (!FftKindRunsHere(kFftSse3)) GTEST_SKIP() << "processor lacks SSE3";
    const FftKindOps& ops = FftKind(kFftSse3);
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> exponent(-300, 300);
    const int count = 4096;
    std::vector<double> z(2 * count), out(count);
    // Exponents within 300 of zero keep the sums of squares between about 2^-600 and 2^602, so
    // none overflows or becomes subnormal.
    for (double& v : z) v = std::pow(2.0, exponent(rng)) * 1.37;
    ASSERT_EQ(ops.magnitude(z.data(), out.data(), count), kFftOk);
    for (int i = 0; i < count; ++i) {
        const double want = std::sqrt(z[2 * i] * z[2 * i] + z[2 * i + 1] * z[2 * i + 1]);
        // A unit is the gap from want to the next double above, so the bound scales with results
        // that span some 600 powers of two.
        ASSERT_LE(std::abs(out[i] - want), 2 * (std::nextafter(want, INFINITY) - want)) << i;
    }
}

ZEL_FFT_ALL_KINDS(MagnitudeTest);

// ---------------------------------------------------------------- scaling step

using ScaleTest = KindTest;

TEST_P(ScaleTest, FactorsAndArguments) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> d = {1.0, nan, -2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
    EXPECT_EQ(Ops().scaleDoubles(2.0, nullptr, 3), kFftNullArgument);
    EXPECT_EQ(Ops().scaleDoubles(2.0, d.data(), 0), kFftBadLength);
    auto before = d;
    EXPECT_EQ(Ops().scaleDoubles(1.0, d.data(), 9), kFftOk);
    // Factor 1 must leave the data bit for bit as it was. Bytes are compared because the NaN in d
    // would not equal itself.
    EXPECT_EQ(0, std::memcmp(d.data(), before.data(), 8 * d.size()));
    // A factor of -0.0 must fill with +0.0, which multiplying would not do: 1.0 * -0.0 is -0.0,
    // and NaN stays NaN.
    EXPECT_EQ(Ops().scaleDoubles(-0.0, d.data(), 9), kFftOk);
    for (double v : d) EXPECT_TRUE(v == 0.0 && !std::signbit(v));
    for (int off = 0; off < 2; ++off) {
        for (int count : {1, 4, 5, 9, 33}) {
            std::vector<double> buf(48), want(count);
            double* p = FftAlignUp32(buf.data()) + off;
            // These products are exact in double, such as -3.5 * 0.375 = -1.3125, so the results
            // can be compared without a tolerance.
            for (int i = 0; i < count; ++i) p[i] = i - 3.5, want[i] = (i - 3.5) * 0.375;
            EXPECT_EQ(Ops().scaleDoubles(0.375, p, count), kFftOk);
            EXPECT_EQ(std::vector<double>(p, p + count), want);
        }
    }
    std::vector<double> e = {1.0, 2.0};
    // A NaN factor is not an argument error: the call reports kFftOk and the NaN spreads to the
    // data.
    EXPECT_EQ(Ops().scaleDoubles(nan, e.data(), 2), kFftOk);
    EXPECT_TRUE(std::isnan(e[0]) && std::isnan(e[1]));
}

ZEL_FFT_ALL_KINDS(ScaleTest);

}  // namespace
