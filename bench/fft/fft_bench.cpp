// The real FFT beside FFTW (double, one thread): the forward transform alone at orders 7 to 24 for every kind
// this processor runs (with the memory one transform touches beyond its set-up block), the ratio of the best kind
// to FFTW_MEASURE per order at the end, and the signal meter's whole call pattern (set-up, forward, magnitude, release) at
// orders 7 and 8 beside FFTW's plan, execute and destroy.
#include "sigmeter/fft/fft_kind.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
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

// The resident set's growth while fn runs: the peak is reset first (Linux clear_refs 5), then compared with the
// size before. -1 when the kernel does not offer it.
int64_t StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    return -1;
}
template <typename Fn>
int64_t PeakGrowth(Fn fn) {
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) return -1;
    const int64_t before = StatusKb("VmRSS:");
    fn();
    return (StatusKb("VmHWM:") - before) * 1024;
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
    // What one transform that brings no work buffer touches beyond the arrays and the set-up block.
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

// Keeps the fastest repetition of every run and prints, per order, the best kind against FFTW_MEASURE.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            const std::string& args = r.run_name.args;
            const int order = std::stoi(args.substr(args.rfind(':') + 1));
            const double ns = r.GetAdjustedRealTime();
            if (name == "ZelForward") {
                auto& best = ours_[order];
                if (best == 0 || ns < best) best = ns;
            } else if (name == "FftwForwardMeasure") {
                auto& best = fftw_[order];
                if (best == 0 || ns < best) best = ns;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\norder  best kind ns   FFTW_MEASURE ns   ratio\n");
        for (const auto& [order, ns] : ours_) {
            if (!fftw_.count(order)) continue;
            std::printf("%5d  %12.0f  %16.0f  %6.2f\n", order, ns, fftw_[order], ns / fftw_[order]);
        }
    }

private:
    std::map<int, double> ours_, fftw_;
};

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
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
