// The real FFT beside FFTW (double, one thread): the forward transform alone at orders 7 to 24 for every kind
// this processor runs (with the memory one transform touches beyond its set-up block), first the ratio of the best kind to
// FFTW_MEASURE per order from alternating calls, and the signal meter's whole call pattern (set-up, forward, magnitude, release) at
// orders 7 and 8 beside FFTW's plan, execute and destroy.
#include "sigmeter/fft/fft_kind.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<double> Samples(int64_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = dist(rng);
    return x;
}

// Fresh memory that fn touches: its minor page faults times the page size (memory already touched, such as the
// arrays of the transform, costs none).
template <typename Fn>
int64_t PeakGrowth(Fn fn) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    fn();
    getrusage(RUSAGE_SELF, &after);
    return (after.ru_minflt - before.ru_minflt) * sysconf(_SC_PAGESIZE);
}

// The bytes of the set-up block: the record's block holds everything up to the end of its last table.
int64_t SetupBytes(const FftKindOps& ops, int order) {
    FftSpec* spec = nullptr;
    int64_t bytes = -1;
    const int64_t peak = PeakGrowth([&] { ops.initSpec(&spec, order, 2, 2); });
    if (spec) {
        bytes = peak;
        ops.freeSpec(spec);
    }
    return bytes;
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
    std::fill(out, out + n + 2, 0.0);
    // Fresh memory of one transform that brings no work buffer (its arrays and set-up block already touched).
    const int64_t peak = PeakGrowth([&] { ops.forward(x.data(), out, spec, nullptr); });
    state.counters["setup_MB"] = static_cast<double>(SetupBytes(ops, order)) / (1 << 20);
    state.counters["work_MB"] = static_cast<double>(spec->workSize) / (1 << 20);
    state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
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

// The best kind against FFTW_MEASURE, order by order, in one run, with the fresh memory its set-up (block and
// temporary sine table) and one transform without a work buffer touch. Batches of calls of ours and of FFTW's
// strictly alternate (who goes first alternates too), so that both see the same load on a shared machine. Printed:
// the fastest batch of each side and their ratio, the median batch of each side, and the median of the ratios of
// neighbouring batches, which a load that comes and goes disturbs least.
void PrintAlternatingRatios(int lowest, int highest, int rounds) {
    FftSelectVariant();
    const FftKindOps& ops = FftKind(FftVariant);
    std::printf("best kind %d against FFTW_MEASURE (one thread), %d alternating batch pairs per order\n", FftVariant,
                rounds);
    std::printf("order  ours min ns  FFTW min ns  min ratio  ours med ns  FFTW med ns  med pair ratio   set-up MB   "
                "work MB   one transform MB\n");
    for (int order = lowest; order <= highest; ++order) {
        const int64_t n = int64_t{1} << order;
        const auto x = Samples(n);
        FftSpec* spec = nullptr;
        const int64_t setup = PeakGrowth([&] { ops.initSpec(&spec, order, 2, 2); });
        if (!spec) continue;
        double* out = static_cast<double*>(FftMalloc((n + 2) * 8));
        std::fill(out, out + n + 2, 0.0);
        const int64_t fresh = PeakGrowth([&] { ops.forward(x.data(), out, spec, nullptr); });
        std::vector<unsigned char> work(spec->workSize + 32);
        double* in = fftw_alloc_real(n);
        fftw_complex* fout = fftw_alloc_complex(n / 2 + 1);
        fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, fout, FFTW_MEASURE);
        std::copy(x.begin(), x.end(), in);
        const int64_t batch = std::max<int64_t>(1, (int64_t{1} << 14) >> order);  // some 20 us a batch at most
        const int batches = order <= 16 ? rounds : order <= 20 ? std::max(rounds / 8, 20) : std::max(rounds / 40, 8);
        auto timed = [batch](auto fn) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int64_t i = 0; i < batch; ++i) fn();
            return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / batch;
        };
        auto oursOnce = [&] { return timed([&] { ops.forward(x.data(), out, spec, work.data()); }); };
        auto theirsOnce = [&] { return timed([&] { fftw_execute(plan); }); };
        std::vector<double> ours, theirs, ratios;
        for (int b = 0; b < batches; ++b) {
            double o, t;
            if (b & 1) {
                t = theirsOnce();
                o = oursOnce();
            } else {
                o = oursOnce();
                t = theirsOnce();
            }
            ours.push_back(o);
            theirs.push_back(t);
            ratios.push_back(o / t);
        }
        auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            return v[v.size() / 2];
        };
        const double oursMin = *std::min_element(ours.begin(), ours.end());
        const double theirsMin = *std::min_element(theirs.begin(), theirs.end());
        constexpr double kMB = 1 << 20;
        std::printf("%5d  %11.0f  %11.0f  %9.3f  %11.0f  %11.0f  %14.3f  %10.2f  %8.2f  %17.2f\n", order, oursMin,
                    theirsMin, oursMin / theirsMin, median(ours), median(theirs), median(ratios), setup / kMB,
                    spec->workSize / kMB, fresh / kMB);
        std::fflush(stdout);
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(fout);
        FftFree(out);
        ops.freeSpec(spec);
    }
}

// Options of our own, taken out before Google Benchmark reads the rest: --ratio_orders=LOW-HIGH (7-24),
// --ratio_rounds=N (batch pairs per order up to 2^16, 400), --ratios_only (no Google Benchmark runs).
struct RatioOptions {
    int lowest = 7, highest = 24, rounds = 400;
    bool only = false;
};
RatioOptions TakeRatioOptions(int& argc, char** argv) {
    RatioOptions o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--ratio_orders=", 0) == 0)
            std::sscanf(a.c_str() + 15, "%d-%d", &o.lowest, &o.highest);
        else if (a.rfind("--ratio_rounds=", 0) == 0)
            o.rounds = std::max(1, std::atoi(a.c_str() + 15));
        else if (a == "--ratios_only")
            o.only = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return o;
}

// Each order's runs stand next to each other (every kind, then FFTW), so that both see the same machine load.
int main(int argc, char** argv) {
    for (int order = 7; order <= 24; ++order) {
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
    const RatioOptions ratio = TakeRatioOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    PrintAlternatingRatios(ratio.lowest, ratio.highest, ratio.rounds);
    if (ratio.only) return 0;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
