// The INF parser on packages of N sections (about 9 bytes a line, 4 lines a section: 1 MB at
// N = 32768), beside the floor of any parser: splitting the same bytes into lines.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/setup/inf_file.h"

namespace {

std::string package(int sections) {
    std::string text = "[Version]\nSignature=\"$Windows NT$\"\n[Strings]\nName=\"Velmora\"\n";
    for (int i = 0; i < sections; ++i) {
        const std::string n = std::to_string(i);
        text += "[Section" + n + "]\nKey" + n + "=%Name%,value\nCopyFiles=Files" + n + "\nx.sys\n";
    }
    return text;
}

void BM_ParseInf(benchmark::State& state) {
    const std::string text = package(int(state.range(0)));
    for (auto _ : state) {
        auto inf = zel::setup::InfFile::parseText(text);
        benchmark::DoNotOptimize(inf.sections().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseInf)->RangeMultiplier(8)->Range(512, 32768)->Unit(benchmark::kMillisecond);

void BM_SplitLinesReference(benchmark::State& state) {
    const std::string text = package(int(state.range(0)));
    for (auto _ : state) {
        size_t lines = 0;
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SplitLinesReference)->RangeMultiplier(8)->Range(512, 32768)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
