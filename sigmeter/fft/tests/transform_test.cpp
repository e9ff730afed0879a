// The forward real transform of every kind and every order it serves, against FFTW: the extended-precision build
// (long double, 11 bits past double) as the near-exact reference, the double build as the yardstick.
#include "sigmeter/fft/tests/kinds.h"

#include <fftw3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kEps = 0x1p-53;

// The reference's own rounding must stay far below the errors measured (a few eps of double): 11 bits past
// double put it near 2^-11 of them. Quad precision would do no better for these bounds and costs some seven times
// as long in software arithmetic, minutes at order 22 on a busy machine.
static_assert(std::numeric_limits<long double>::digits >= 64, "the reference needs extended precision");

std::vector<double> RandomSamples(int64_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = dist(rng);
    return x;
}

// The n/2 + 1 bins of a real input in extended precision, written by FFTW straight into the reference
// (fftwl_complex is a pair of long doubles: the bins' real and imaginary parts in turn, as Forward gives them).
std::vector<long double> PreciseReference(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<long double> in(x.begin(), x.end()), ref(2 * (n / 2 + 1));
    fftwl_plan plan =
        fftwl_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftwl_complex*>(ref.data()), FFTW_ESTIMATE);
    fftwl_execute(plan);
    fftwl_destroy_plan(plan);
    return ref;
}

std::vector<double> FftwDouble(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<double> in(x), out(n + 2);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    std::copy(x.begin(), x.end(), in.begin());
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

// rms relative error over all bins, summed in long double.
double RelativeError(const double* got, const std::vector<long double>& ref) {
    long double num = 0, den = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const long double r = ref[i], d = got[i] - r;
        num += d * d;
        den += r * r;
    }
    return den == 0 ? 0.0 : std::sqrt(static_cast<double>(num / den));
}

struct Spec {
    FftSpec* spec = nullptr;
    const FftKindOps* ops = nullptr;
    Spec(const FftKindOps& k, int order, int flag = 2) : ops(&k) {
        EXPECT_EQ(k.initSpec(&spec, order, flag, 2), kFftOk) << "order " << order;
    }
    ~Spec() {
        if (spec) {
            EXPECT_EQ(ops->freeSpec(spec), kFftOk);
        }
    }
};

// Doubles of the n/2 + 1 bins (two for n = 1).
int64_t OutLen(int64_t n) { return 2 * (n / 2 + 1); }

std::vector<double> Forward(const FftKindOps& k, const FftSpec* spec, const std::vector<double>& x) {
    std::vector<double> out(x.size() + 2, -7.0);
    EXPECT_EQ(k.forward(x.data(), out.data(), spec, nullptr), kFftOk);
    out.resize(OutLen(x.size()));
    return out;
}

// The largest order of the kind's medium path, and the largest order checked in every kind by the default run.
int MediumTop(const FftKindOps& k) { return k.mediumLimit + 1; }
constexpr int kTopOrder = 22;
int TopOrder(const FftKindOps&) { return kTopOrder; }

using TransformTest = KindTest;

TEST_P(TransformTest, EveryMediumOrderMatchesPreciseReferenceWithinLogBound) {
    for (int order = 0; order <= MediumTop(Ops()); ++order) {
        const int64_t n = int64_t{1} << order;
        const auto x = RandomSamples(n, 1000 + order);
        Spec s(Ops(), order);
        ASSERT_NE(s.spec, nullptr);
        const auto got = Forward(Ops(), s.spec, x);
        const auto ref = PreciseReference(x);
        const double err = RelativeError(got.data(), ref);
        const double bound = 1.0 * kEps * std::max(1, order);
        EXPECT_LE(err, bound) << "order " << order << " error/eps " << err / kEps;
        // FFTW's own double result as the yardstick: ours stays within a small multiple of its error.
        const auto fftw = FftwDouble(x);
        const double fftwErr = RelativeError(fftw.data(), ref);
        EXPECT_LE(err, std::max(4.0 * fftwErr, 4.0 * kEps)) << "order " << order;
        EXPECT_EQ(got[1], 0.0);
        EXPECT_EQ(got[OutLen(n) - 1], 0.0);
    }
}

// A buffer of exactly `size` bytes that ends where an inaccessible page begins, so that a use past its end faults.
class GuardedBuffer {
public:
    explicit GuardedBuffer(int64_t size) {
        const int64_t page = sysconf(_SC_PAGESIZE);
        span_ = (size + page - 1) / page * page + page;
        base_ = static_cast<char*>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + span_ - page, page, PROT_NONE), 0);
        data_ = base_ + span_ - page - size;
    }
    ~GuardedBuffer() { munmap(base_, span_); }
    void* data() const { return data_; }

private:
    char* base_;
    char* data_;
    int64_t span_;
};

// In place or not, at every alignment, with no work buffer or the caller's own one of exactly the reported size:
// the same bits.
TEST_P(TransformTest, InPlaceUnalignedAndGuardedWorkBufferAreBitIdentical) {
    for (int order = 0; order <= TopOrder(Ops()); ++order) {
        const int64_t n = int64_t{1} << order;
        const auto x = RandomSamples(n, 77 + order);
        Spec s(Ops(), order);
        const auto base = Forward(Ops(), s.spec, x);
        ASSERT_EQ(s.spec->workSize % 32, 0);
        GuardedBuffer work(s.spec->workSize);  // already on a 32-byte boundary: the transform uses it as it stands
        std::vector<double> storeS(n + 8), storeD(n + 8);
        for (int srcOff : {0, 1}) {
            for (int dstOff : {0, 1}) {
                double* src = FftAlignUp32(storeS.data()) + srcOff;
                double* dst = FftAlignUp32(storeD.data()) + dstOff;
                std::memcpy(src, x.data(), n * sizeof(double));
                ASSERT_EQ(Ops().forward(src, dst, s.spec, work.data()), kFftOk);
                EXPECT_EQ(0, std::memcmp(dst, base.data(), OutLen(n) * sizeof(double)))
                    << "order " << order << " src+" << srcOff << " dst+" << dstOff;
                EXPECT_EQ(0, std::memcmp(src, x.data(), n * sizeof(double))) << "source changed, order " << order;
                // In place, the same array as source and destination.
                std::memcpy(dst, x.data(), n * sizeof(double));
                ASSERT_EQ(Ops().forward(dst, dst, s.spec, dstOff ? nullptr : work.data()), kFftOk);
                EXPECT_EQ(0, std::memcmp(dst, base.data(), OutLen(n) * sizeof(double)))
                    << "in place, order " << order << " +" << dstOff;
            }
        }
    }
}

TEST_P(TransformTest, SmallOrdersGiveTheExactSpectra) {
    struct Case {
        int order;
        std::vector<double> x, want;
    };
    const Case cases[] = {
        {0, {5.0}, {5.0, 0.0}},
        {1, {3.0, 1.0}, {4.0, 0.0, 2.0, 0.0}},
        {2, {1.0, 2.0, 3.0, 4.0}, {10.0, 0.0, -2.0, 2.0, -2.0, 0.0}},
    };
    for (const Case& c : cases) {
        Spec s(Ops(), c.order);
        EXPECT_EQ(Forward(Ops(), s.spec, c.x), c.want) << "order " << c.order;
    }
}

TEST_P(TransformTest, ConstantAndImpulseInputs) {
    for (int order = 0; order <= TopOrder(Ops()); ++order) {
        const int64_t n = int64_t{1} << order;
        Spec s(Ops(), order);
        const auto constant = Forward(Ops(), s.spec, std::vector<double>(n, 0.75));
        EXPECT_DOUBLE_EQ(constant[0], 0.75 * n) << "order " << order;
        for (int64_t i = 1; i < OutLen(n); ++i) ASSERT_NEAR(constant[i], 0.0, 1e-13 * n) << "order " << order << " at " << i;
        std::vector<double> impulse(n, 0.0);
        impulse[0] = 1.0;
        const auto ones = Forward(Ops(), s.spec, impulse);
        for (int64_t k = 0; k <= n / 2; ++k) {
            ASSERT_EQ(ones[2 * k], 1.0) << "order " << order << " bin " << k;
            ASSERT_EQ(ones[2 * k + 1], 0.0) << "order " << order << " bin " << k;
        }
    }
}

TEST_P(TransformTest, ScalingFlagsScaleEveryBin) {
    for (int order : {0, 3, 5, 6, 7, 10, TopOrder(Ops())}) {
        const int64_t n = int64_t{1} << order;
        const auto x = RandomSamples(n, 5 + order);
        Spec plain(Ops(), order, 8);
        const auto unscaled = Forward(Ops(), plain.spec, x);
        EXPECT_EQ(plain.spec->factor, 0.0);
        EXPECT_EQ(Forward(Ops(), Spec(Ops(), order, 2).spec, x), unscaled);
        for (int flag : {1, 4}) {
            Spec s(Ops(), flag == 1 ? order : order, flag);
            const double factor = flag == 1 ? 1.0 / n : 1.0 / std::sqrt(static_cast<double>(n));
            EXPECT_EQ(s.spec->factor, factor);
            const auto got = Forward(Ops(), s.spec, x);
            for (int64_t i = 0; i < OutLen(n); ++i)
                ASSERT_NEAR(got[i], unscaled[i] * factor, 1e-14 * (1 + std::abs(unscaled[i] * factor)))
                    << "flag " << flag << " order " << order << " at " << i;
        }
    }
}

// The meter's pattern: set-up with flag 2 and hint 2, forward out of place with no work buffer, magnitudes in
// place over n/2 + 1 bins, release.
TEST_P(TransformTest, MeterCallPatternGivesTheMagnitudeSpectrum) {
    for (int order : {7, 8}) {
        const int64_t n = int64_t{1} << order;
        const auto x = RandomSamples(n, 99 + order);
        std::vector<double> y(n + 2);
        FftSpec* spec = nullptr;
        ASSERT_EQ(Ops().initSpec(&spec, order, 2, 2), kFftOk);
        ASSERT_EQ(Ops().forward(x.data(), y.data(), spec, nullptr), kFftOk);
        ASSERT_EQ(Ops().magnitude(y.data(), y.data(), static_cast<int32_t>(n / 2 + 1)), kFftOk);
        ASSERT_EQ(Ops().freeSpec(spec), kFftOk);
        const auto ref = PreciseReference(x);
        for (int64_t k = 0; k <= n / 2; ++k) {
            const double want = std::hypot(static_cast<double>(ref[2 * k]), static_cast<double>(ref[2 * k + 1]));
            ASSERT_NEAR(y[k], want, 1e-13 * n) << "order " << order << " bin " << k;
        }
    }
}

ZEL_FFT_ALL_KINDS(TransformTest);

// The large orders of every kind against one reference per order (the reference is the costly part).
class LargeOrderTest : public testing::TestWithParam<int> {};

TEST_P(LargeOrderTest, EveryKindMatchesPreciseReferenceWithinLogBound) {
    {
        const int order = GetParam();
        const auto x = RandomSamples(int64_t{1} << order, 4000 + order);
        const auto ref = PreciseReference(x);
        const double fftwErr = RelativeError(FftwDouble(x).data(), ref);
        for (int kind = 0; kind < kFftVariantCount; ++kind) {
            const FftKindOps& ops = FftKind(kind);
            if (!FftKindRunsHere(kind) || order <= MediumTop(ops)) continue;
            Spec s(ops, order);
            const double err = RelativeError(Forward(ops, s.spec, x).data(), ref);
            EXPECT_LE(err, 1.0 * kEps * order) << "kind " << kind << " order " << order << " error/eps " << err / kEps;
            EXPECT_LE(err, std::max(4.0 * fftwErr, 4.0 * kEps)) << "kind " << kind << " order " << order;
            RecordProperty("error_eps_kind" + std::to_string(kind), std::to_string(err / kEps));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FftLargeOrders, LargeOrderTest, testing::Range(MediumTop(FftKind(kFftGeneric)) + 1, kTopOrder + 1),
                         testing::PrintToStringParamName());

// The SSSE3, SSE4.1 and AVX kinds run one transform, however each kind's code is laid out: the same bits at every
// order, scaled and unscaled.
TEST(FftKindsAgree, Ssse3Sse41AndAvxGiveTheSameBits) {
    for (int kind : {kFftSse41, kFftAvx}) {
        if (!FftKindRunsHere(kind)) continue;
        const FftKindOps& base = FftKind(kFftSsse3);
        const FftKindOps& other = FftKind(kind);
        for (int order = 0; order <= MediumTop(base); ++order) {
            const auto x = RandomSamples(int64_t{1} << order, 50 + order);
            for (int flag : {1, 2}) {
                Spec a(base, order, flag), b(other, order, flag);
                EXPECT_EQ(Forward(other, b.spec, x), Forward(base, a.spec, x)) << "kind " << kind << " order " << order;
            }
        }
    }
}

// Through the public entry points with the variant that the processor selects.
TEST(FftPublicTransform, SelectedVariantRunsTheMeterPattern) {
    FftSelectVariant();
    const auto x = RandomSamples(256, 3);
    std::vector<double> y(258);
    FftSpec* spec = nullptr;
    ASSERT_EQ(FftInitSpec(&spec, 8, 2, 2), kFftOk);
    ASSERT_EQ(FftForwardReal(x.data(), y.data(), spec, nullptr), kFftOk);
    const auto ref = PreciseReference(x);
    EXPECT_LE(RelativeError(y.data(), ref), 16 * kEps);
    ASSERT_EQ(FftMagnitude(y.data(), y.data(), 129), kFftOk);
    EXPECT_EQ(FftFreeSpec(spec), kFftOk);
}

}  // namespace
