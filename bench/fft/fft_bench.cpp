// The real FFT beside FFTW (double, one thread): the forward transform alone at orders 7 to 16 for every kind
// this processor runs, and the signal meter's whole call pattern (set-up, forward, magnitude, release) at
// orders 7 and 8 beside FFTW's plan, execute and destroy.
#include "sigmeter/fft/fft_kind.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<double> Samples(int64_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = dist(rng);
    return x;
}

// args: kind, order
void ZelForward(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0)), order = static_cast<int>(state.range(1));
    if (!FftKindRunsHere(kind)) return state.SkipWithError("kind not supported by this processor");
    const FftKindOps& ops = FftKind(kind);
    FftSpec* spec = nullptr;
    if (ops.initSpec(&spec, order, 2, 2) != kFftOk) return state.SkipWithError("order beyond this kind's range");
    const int64_t n = int64_t{1} << order;
    const auto x = Samples(n);
    double* out = static_cast<double*>(FftMalloc((n + 2) * 8));
    std::vector<unsigned char> work(spec->workSize + 32);
    for (auto _ : state) {
        ops.forward(x.data(), out, spec, work.data());
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    FftFree(out);
    ops.freeSpec(spec);
}

void FftwForwardMeasure(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const int64_t n = int64_t{1} << order;
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_MEASURE);
    const auto x = Samples(n);
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out[0][0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}

// The meter's pattern with the variant that the processor selects.
void ZelMeterPattern(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const int64_t n = int64_t{1} << order;
    FftSelectVariant();
    const auto x = Samples(n);
    std::vector<double> y(n + 2);
    for (auto _ : state) {
        FftSpec* spec = nullptr;
        FftInitSpec(&spec, order, 2, 2);
        FftForwardReal(x.data(), y.data(), spec, nullptr);
        FftMagnitude(y.data(), y.data(), static_cast<int32_t>(n / 2 + 1));
        FftFreeSpec(spec);
        benchmark::DoNotOptimize(y[1]);
    }
}

// FFTW in the same pattern: plan, execute, magnitudes, destroy. flags: FFTW_ESTIMATE, or FFTW_MEASURE served from
// the wisdom that the first plan leaves.
void FftwMeterPattern(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const unsigned flags = state.range(1) ? FFTW_MEASURE : FFTW_ESTIMATE;
    const int64_t n = int64_t{1} << order;
    const auto x = Samples(n);
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    std::vector<double> mag(n / 2 + 1);
    fftw_destroy_plan(fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, flags));  // warms the wisdom
    for (auto _ : state) {
        fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, flags);
        std::copy(x.begin(), x.end(), in);
        fftw_execute(plan);
        for (int64_t k = 0; k <= n / 2; ++k) mag[k] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
        fftw_destroy_plan(plan);
        benchmark::DoNotOptimize(mag[1]);
    }
    fftw_free(in);
    fftw_free(out);
}

// The machine is shared: besides mean and median, the fastest of the repetitions shows the undisturbed cost.
void Repeated(benchmark::internal::Benchmark* b) {
    b->Repetitions(5)->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });
}

}  // namespace

// Each order's runs stand next to each other (every kind, then FFTW), so that both see the same machine load.
int main(int argc, char** argv) {
    for (int order = 7; order <= 16; ++order) {
        for (int kind = 0; kind < kFftVariantCount; ++kind)
            benchmark::RegisterBenchmark("ZelForward", ZelForward)
                ->ArgNames({"kind", "order"})
                ->Args({kind, order})
                ->Apply(Repeated);
        benchmark::RegisterBenchmark("FftwForwardMeasure", FftwForwardMeasure)->ArgName("order")->Arg(order)->Apply(Repeated);
    }
    for (int order = 7; order <= 8; ++order) {
        benchmark::RegisterBenchmark("ZelMeterPattern", ZelMeterPattern)->ArgName("order")->Arg(order)->Apply(Repeated);
        benchmark::RegisterBenchmark("FftwMeterPattern", FftwMeterPattern)
            ->ArgNames({"order", "measure"})
            ->ArgsProduct({{order}, {0, 1}})
            ->Apply(Repeated);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
