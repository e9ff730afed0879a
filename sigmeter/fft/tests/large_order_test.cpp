// Orders 23 to 26 in every kind this processor runs, against FFTW's double transform (a quad reference of this size
// takes minutes): the difference stays within the bound both transforms keep to, and in place equals out of place.
// Several gigabytes and tens of seconds: registered only when the build asks for the long tests.
#include "sigmeter/fft/tests/kinds.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double kEps = 0x1p-53;

class LongOrderTest : public KindTest {};

TEST_P(LongOrderTest, AgreesWithFftwAndInPlaceEqualsOutOfPlace) {
    for (int order = 23; order <= kFftTopOrder; ++order) {
        const int64_t n = int64_t{1} << order;
        std::vector<double> x(n), want(n + 2), got(n + 2);
        std::mt19937_64 rng(order);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (double& v : x) v = dist(rng);
        {
            std::vector<double> in(x);
            fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(),
                                                  reinterpret_cast<fftw_complex*>(want.data()), FFTW_ESTIMATE);
            fftw_execute(plan);
            fftw_destroy_plan(plan);
        }
        FftSpec* spec = nullptr;
        ASSERT_EQ(Ops().initSpec(&spec, order, 2, 2), kFftOk) << "order " << order;
        ASSERT_EQ(Ops().forward(x.data(), got.data(), spec, nullptr), kFftOk);
        long double num = 0, den = 0;
        for (int64_t i = 0; i < n + 2; ++i) {
            const long double d = static_cast<long double>(got[i]) - want[i];
            num += d * d;
            den += static_cast<long double>(want[i]) * want[i];
        }
        const double err = std::sqrt(static_cast<double>(num / den));
        EXPECT_LE(err, 1.0 * kEps * order) << "order " << order << " difference/eps " << err / kEps;
        RecordProperty("difference_eps_order" + std::to_string(order), std::to_string(err / kEps));
        std::vector<double>().swap(want);
        std::vector<double> inPlace(n + 2);
        std::memcpy(inPlace.data(), x.data(), n * sizeof(double));
        ASSERT_EQ(Ops().forward(inPlace.data(), inPlace.data(), spec, nullptr), kFftOk);
        EXPECT_EQ(0, std::memcmp(inPlace.data(), got.data(), (n + 2) * sizeof(double))) << "order " << order;
        EXPECT_EQ(Ops().freeSpec(spec), kFftOk);
    }
}

ZEL_FFT_ALL_KINDS(LongOrderTest);

}  // namespace
