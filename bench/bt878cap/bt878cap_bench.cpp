// Four chips of the default installation's four-chip board capture in real time: each chip
// alternates the two fields of one camera and CapHub weaves them, so a chip that keeps up
// delivers 25 frames a second. The counters give the frames per second per chip; beside it the
// same picture bytes moved by memcpy, the least any delivery costs.
//
// Run on two cores, as the installation's computers have: taskset -c 0,1 bench-bin/bt878cap_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "caphub/CapHub.h"
#include "drivers/bt878cap/tests/driver_fixture.h"

namespace {

constexpr int kChips = 4;
constexpr int kWidth = 768;
constexpr int kLastLine = 255;

void BM_FourChipsRealTime(benchmark::State& state) {
    bt878cap::test::DriverMachine host(bt878cap::test::defaultMachine(), zel::kernel::ClockMode::RealTime);
    if (host.startStatus() != 0) {
        state.SkipWithError("driver host did not start");
        return;
    }
    // The benchmark lives in a folder of its own: hand the os layer the host already running.
    zel::os::setDeviceProvider(
        std::shared_ptr<zel::os::DeviceProvider>(&zel::kernel::hostProvider(), [](zel::os::DeviceProvider*) {}));
    DDLLInit(1);
    TDdllOpenInfo info{};
    if (DDLLOpen(&info) < kChips) {
        state.SkipWithError("CapHub found too few Bt878 devices");
        return;
    }
    for (int chip = 0; chip < kChips; ++chip) {
        DDLLDigInit(chip, 3, 0, 0, 0, 0);
        TDigReq pair[2] = {};
        for (int k = 0; k < 2; ++k) {
            pair[k].Tag = uint32_t(chip);
            pair[k].Input = 1;
            pair[k].Width = kWidth;
            pair[k].LastLine = kLastLine;
            pair[k].Parity = -1;
            pair[k].Kind = uint8_t(k + 1);
        }
        DDLLDigReq(chip, 2, pair, 0);
    }
    std::vector<uint8_t> pixels(size_t(576) * kWidth * 2);
    // Let the measurement warm-up of every camera pass.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<int64_t> frames(kChips, 0);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            bool any = false;
            for (int chip = 0; chip < kChips; ++chip) {
                TVideoOut d{};
                if (DDLLGetVideoOut(chip, &d, pixels.data()) == 1) {
                    ++frames[size_t(chip)];
                    any = true;
                }
            }
            if (!any)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    for (int chip = 0; chip < kChips; ++chip)
        state.counters["fps_chip" + std::to_string(chip)] = double(frames[size_t(chip)]) / seconds;
    for (int chip = 0; chip < kChips; ++chip)
        DDLLDigInit(chip, 0, 0, 0, 0, 0);
    DDLLClose();
    zel::os::setDeviceProvider(nullptr);
}
BENCHMARK(BM_FourChipsRealTime)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the bytes of 25 woven frames a second of four chips, copied with memcpy.
void BM_MemcpyFourChipsOneSecond(benchmark::State& state) {
    std::vector<uint8_t> src(size_t(576) * kWidth), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 7);
    for (auto _ : state) {
        for (int n = 0; n < kChips * 25; ++n) {
            std::memcpy(dst.data(), src.data(), src.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChips * 25 * int64_t(src.size()));
}
BENCHMARK(BM_MemcpyFourChipsOneSecond)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One Bt878 picture fetched through CapHub's export (the descriptor request, the copy out of the
// mapped slot, the slot's release) beside memcpy of the same 288 lines, in the same run:
// "vs_memcpy" is the ratio of their bandwidths. Hot: every slot was just read and the output just
// written before each of the two; cold: the caches were flushed before each. The host runs in virtual time, so the chip's work is not timed.
void BM_GetVideoOut(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    bt878cap::test::DriverMachine host(bt878cap::test::defaultMachine());
    if (host.startStatus() != 0) {
        state.SkipWithError("driver host did not start");
        return;
    }
    zel::os::setDeviceProvider(
        std::shared_ptr<zel::os::DeviceProvider>(&zel::kernel::hostProvider(), [](zel::os::DeviceProvider*) {}));
    DDLLInit(1);
    TDdllOpenInfo info{};
    DDLLOpen(&info);
    DDLLDigInit(0, 3, 0, 0, 0, 0);
    TDigReq items[4] = {};
    for (int k = 0; k < 4; ++k) {
        items[k].Tag = uint32_t(k);
        items[k].Input = k;
        items[k].Width = kWidth;
        items[k].LastLine = kLastLine;
        items[k].Parity = -1;
    }
    DDLLDigReq(0, 4, items, 0);
    const size_t bytes = size_t(288) * kWidth;
    std::vector<uint8_t> pixels(size_t(576) * kWidth), flush(size_t(64) << 20);
    std::vector<std::array<uint32_t, 9>> seenSlots;
    auto touch = [](const uint32_t* seg) {
        volatile uint8_t sum = 0;
        for (int k = 0; k < 288; ++k)
            for (int x = 0; x < kWidth; x += 64)
                sum = uint8_t(sum + reinterpret_cast<const uint8_t*>(uintptr_t(seg[k / 32]))[size_t(k % 32) * 2048 + size_t(x)]);
    };
    auto flushCaches = [&] {
        for (size_t i = 0; i < flush.size(); i += 64)
            flush[i] = uint8_t(flush[i] + 1);
    };
    // Hot: every slot read and the output written just before, as a client that keeps up has them.
    auto warmCaches = [&] {
        for (auto& seg : seenSlots)
            touch(seg.data());
        for (size_t i = 0; i < bytes; i += 64)
            pixels[i] = uint8_t(pixels[i] + 1);
    };
    double fetchSeconds = 0, memcpySeconds = 0;
    std::vector<double> fetchTimes, memcpyTimes;
    int32_t status[34] = {};
    for (auto _ : state) {
        for (int guard = 0; guard < 200; ++guard) { // a picture waits in the ring
            DDLLGetStatus(0, status);
            int ready = 0;
            for (int e = 0; e < 8; ++e)
                ready += status[18 + e];
            if (ready > 2)
                break;
            zel::kernel::advanceTime(std::chrono::milliseconds(20));
        }
        if (cold)
            flushCaches();
        else
            warmCaches();
        TVideoOut d{};
        const auto t0 = std::chrono::steady_clock::now();
        const uint8_t got = DDLLGetVideoOut(0, &d, pixels.data());
        const auto t1 = std::chrono::steady_clock::now();
        if (got != 1) {
            state.SkipWithError("no picture");
            break;
        }
        std::array<uint32_t, 9> seg{};
        std::memcpy(seg.data(), d.Seg, sizeof seg);
        if (seenSlots.size() < 4 && std::find(seenSlots.begin(), seenSlots.end(), seg) == seenSlots.end())
            seenSlots.push_back(seg);
        // memcpy starts from the caches the fetch started from: flushed, or every slot just read.
        if (cold)
            flushCaches();
        else
            warmCaches();
        const auto t2 = std::chrono::steady_clock::now();
        for (int k = 0; k < 288; ++k)
            std::memcpy(pixels.data() + size_t(k) * kWidth,
                        reinterpret_cast<const uint8_t*>(uintptr_t(seg[size_t(k / 32)])) + size_t(k % 32) * 2048, kWidth);
        benchmark::ClobberMemory();
        const auto t3 = std::chrono::steady_clock::now();
        fetchSeconds += std::chrono::duration<double>(t1 - t0).count();
        memcpySeconds += std::chrono::duration<double>(t3 - t2).count();
        fetchTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
        memcpyTimes.push_back(std::chrono::duration<double>(t3 - t2).count());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["vs_memcpy"] = fetchSeconds > 0 ? memcpySeconds / fetchSeconds : 0;
    // The typical call beside the typical memcpy: the mean above also carries the calls that the
    // host's scheduling or a page fault stretched.
    const double fetchMedian = median(fetchTimes);
    state.counters["median_vs_memcpy"] = fetchMedian > 0 ? median(memcpyTimes) / fetchMedian : 0;
    DDLLClose();
    zel::os::setDeviceProvider(nullptr);
}
BENCHMARK(BM_GetVideoOut)->Arg(0)->Arg(1)->UseManualTime()->Iterations(400);

} // namespace

BENCHMARK_MAIN();
