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

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The caches a timed side starts from.
enum class Caches {
    Hot,         // the picture's slot was just read and the output just written, as a client that keeps up has them
    PictureCold, // the pictures' bytes and the output in no cache, as the chip's DMA leaves a slot
    AllFlushed,  // every cache flushed, the host's own code and data as well
};

// A slot's picture lines as the benchmark reads them: 288 lines, 2048 apart in
// nine segments of 32 lines.
using Segments = std::array<uint32_t, 9>;
const uint8_t* slotLine(const Segments& seg, int k) {
    return reinterpret_cast<const uint8_t*>(uintptr_t(seg[size_t(k / 32)])) + size_t(k % 32) * 2048;
}

// One Bt878 picture fetched through CapHub's export (the descriptor request, the copy out of the
// mapped slot, the slot's release) beside memcpy of the same 288 lines of the same slot, in the
// same run. Both sides start from the same caches, are timed with the same clock and take turns
// going first. "vs_memcpy" is the ratio of the median times (memcpy's over the fetch's: the share
// of memcpy's bandwidth the fetch reaches), "mean_vs_memcpy" the ratio of the means, which also
// carries the calls that the scheduler of a busy machine stretched, on either side; "fixed_us" is
// what a fetch costs beyond memcpy of its lines (median against median). "first_vs_memcpy" takes
// the turns where the fetch was the first to read the freshly filled slot, "repeat_vs_memcpy" those
// where memcpy had read it just before. The host runs
// in virtual time, so the chip's work is never timed; the pictures go round the driver's four
// slots, and every slot is fetched once before timing starts.
// The first board of the started host opened through CapHub's exports, capturing grey pictures of
// kWidth (or 4:2:2 colour ones) from inputs 0 .. inputs-1 (tags alike). False, with the benchmark
// skipped, when the host did not start.
bool openFirstBoard(benchmark::State& state, const bt878cap::test::DriverMachine& host, int inputs,
                    bool colour = false) {
    if (host.startStatus() != 0) {
        state.SkipWithError("driver host did not start");
        return false;
    }
    zel::os::setDeviceProvider(
        std::shared_ptr<zel::os::DeviceProvider>(&zel::kernel::hostProvider(), [](zel::os::DeviceProvider*) {}));
    DDLLInit(1);
    TDdllOpenInfo info{};
    DDLLOpen(&info);
    DDLLDigInit(0, 3, 0, 0, 0, 0);
    std::vector<TDigReq> items{size_t(inputs), TDigReq{}};
    for (int k = 0; k < inputs; ++k) {
        items[size_t(k)].Tag = uint32_t(k);
        items[size_t(k)].Input = k;
        items[size_t(k)].Width = kWidth;
        items[size_t(k)].LastLine = kLastLine;
        items[size_t(k)].Parity = -1;
        items[size_t(k)].Colour = colour ? 1 : 0;
    }
    DDLLDigReq(0, inputs, items.data(), 0);
    return true;
}

void BM_GetVideoOut(benchmark::State& state) {
    const auto caches = Caches(state.range(0));
    const bool colour = state.range(1) != 0;
    const int lineBytesKnown = kWidth * (colour ? 2 : 1);
    bt878cap::test::DriverMachine host(bt878cap::test::defaultMachine());
    if (!openFirstBoard(state, host, 4, colour))
        return;
    const size_t bytes = size_t(288) * size_t(lineBytesKnown);
    std::vector<uint8_t> pixels(size_t(576) * size_t(lineBytesKnown)), flush(size_t(64) << 20);
    std::vector<Segments> slots; // in the order the pictures go round them
    int32_t status[34] = {};
    auto waitForPicture = [&] {
        for (int guard = 0; guard < 200; ++guard) {
            DDLLGetStatus(0, status);
            int ready = 0;
            for (int e = 0; e < 8; ++e)
                ready += status[18 + e];
            if (ready > 2)
                return;
            zel::kernel::advanceTime(std::chrono::milliseconds(20));
        }
    };
    auto fetch = [&](TVideoOut* d) {
        waitForPicture();
        return DDLLGetVideoOut(0, d, pixels.data()) == 1;
    };
    auto segmentsOf = [](const TVideoOut& d) {
        Segments seg{};
        std::memcpy(seg.data(), d.Seg, sizeof seg);
        return seg;
    };
    // Every slot once, untimed: the slot addresses and their order are known and first uses are behind.
    Segments last{};
    for (int k = 0; k < 40 && slots.size() < 4; ++k) {
        TVideoOut d{};
        if (!fetch(&d))
            break;
        last = segmentsOf(d);
        if (std::find(slots.begin(), slots.end(), last) == slots.end())
            slots.push_back(last);
    }
    if (slots.size() < 4) {
        state.SkipWithError("the pictures do not go round four slots");
        return;
    }
    auto following = [&](const Segments& seg) {
        const auto at = std::find(slots.begin(), slots.end(), seg);
        return at == slots.end() ? slots.front() : slots[size_t(at - slots.begin() + 1) % slots.size()];
    };
    auto prepareCaches = [&](const Segments& picture) {
        switch (caches) {
        case Caches::Hot: {
            volatile uint8_t sum = 0;
            for (int k = 0; k < 288; ++k)
                for (int x = 0; x < lineBytesKnown; x += 64)
                    sum = uint8_t(sum + slotLine(picture, k)[x]);
            for (size_t i = 0; i < bytes; i += 64)
                pixels[i] = uint8_t(pixels[i] + 1);
            break;
        }
        case Caches::PictureCold:
#if defined(__x86_64__)
            for (const Segments& seg : slots)
                for (int k = 0; k < 288; ++k)
                    for (int x = 0; x < lineBytesKnown; x += 64)
                        _mm_clflush(slotLine(seg, k) + x);
            for (size_t i = 0; i < bytes; i += 64)
                _mm_clflush(pixels.data() + i);
            _mm_mfence();
            break;
#endif
        case Caches::AllFlushed:
            for (size_t i = 0; i < flush.size(); i += 64)
                flush[i] = uint8_t(flush[i] + 1);
            break;
        }
    };
    using Clock = std::chrono::steady_clock;
    // One fetch timed, with the caches set for the picture expected next; false when none came.
    auto timeFetch = [&](const Segments& expected, TVideoOut* d, double* seconds) {
        waitForPicture(); // the chip's work, before the caches are set
        prepareCaches(expected);
        const auto t0 = Clock::now();
        const bool got = DDLLGetVideoOut(0, d, pixels.data()) == 1;
        const auto t1 = Clock::now();
        *seconds = std::chrono::duration<double>(t1 - t0).count();
        return got;
    };
    // The library's memcpy, as CapHub calls it: a line length the compiler knows would be copied
    // by an inlined string move instead.
    volatile size_t lineBytesSource = size_t(lineBytesKnown);
    const size_t lineBytes = lineBytesSource;
    auto timeMemcpy = [&](const Segments& seg) {
        prepareCaches(seg);
        const auto t0 = Clock::now();
        for (int k = 0; k < 288; ++k)
            std::memcpy(pixels.data() + size_t(k) * lineBytes, slotLine(seg, k), lineBytes);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        return std::chrono::duration<double>(t1 - t0).count();
    };
    std::vector<double> fetchTimes, memcpyTimes;
    std::array<std::vector<double>, 2> fetchByTurn, memcpyByTurn; // [0]: the fetch went first
    bool fetchFirst = true;
    int64_t unexpected = 0;
    for (auto _ : state) {
        // The sides take turns going first, each with the picture the fetch is to deliver: the first to
        // copy a slot after the chip filled it finds it a little slower than the second.
        const Segments expected = following(last);
        const double memcpyBefore = fetchFirst ? 0 : timeMemcpy(expected);
        TVideoOut d{};
        double fetchSeconds = 0;
        if (!timeFetch(expected, &d, &fetchSeconds)) {
            state.SkipWithError("no picture");
            break;
        }
        last = segmentsOf(d);
        const double memcpySeconds = fetchFirst ? timeMemcpy(last) : memcpyBefore;
        fetchFirst = !fetchFirst;
        state.SetIterationTime(fetchSeconds);
        if (last != expected) {
            ++unexpected; // not the slot made hot, or copied by memcpy first
            continue;
        }
        fetchTimes.push_back(fetchSeconds);
        memcpyTimes.push_back(memcpySeconds);
        const size_t turn = fetchFirst ? 1 : 0; // fetchFirst has already flipped for the next turn
        fetchByTurn[turn].push_back(fetchSeconds);
        memcpyByTurn[turn].push_back(memcpySeconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    const double fetchMedian = median(fetchTimes), fetchMean = mean(fetchTimes);
    state.counters["vs_memcpy"] = fetchMedian > 0 ? median(memcpyTimes) / fetchMedian : 0;
    state.counters["mean_vs_memcpy"] = fetchMean > 0 ? mean(memcpyTimes) / fetchMean : 0;
    state.counters["memcpy_us"] = median(memcpyTimes) * 1e6;
    state.counters["fixed_us"] = (fetchMedian - median(memcpyTimes)) * 1e6;
    auto ratio = [](const std::vector<double>& memcpys, const std::vector<double>& fetches) {
        const double f = median(fetches);
        return f > 0 ? median(memcpys) / f : 0;
    };
    state.counters["first_vs_memcpy"] = ratio(memcpyByTurn[0], fetchByTurn[0]);
    state.counters["repeat_vs_memcpy"] = ratio(memcpyByTurn[1], fetchByTurn[1]);
    state.counters["unexpected_slot"] = double(unexpected);
    DDLLClose();
    zel::os::setDeviceProvider(nullptr);
}
BENCHMARK(BM_GetVideoOut)
    ->ArgNames({"caches", "colour"})
    ->ArgsProduct({{int(Caches::Hot), int(Caches::PictureCold), int(Caches::AllFlushed)}, {0, 1}})
    ->UseManualTime()
    ->Iterations(400);

// A poll of DDLLGetVideoOut with no picture ready: the descriptor request alone, from the export
// through the driver host to the driver and back. Virtual time stands still, so nothing arrives.
void BM_PollNothingReady(benchmark::State& state) {
    bt878cap::test::DriverMachine host(bt878cap::test::defaultMachine());
    if (!openFirstBoard(state, host, 1))
        return;
    std::vector<uint8_t> pixels(size_t(576) * kWidth);
    for (auto _ : state) {
        TVideoOut d{};
        benchmark::DoNotOptimize(DDLLGetVideoOut(0, &d, pixels.data()));
    }
    DDLLClose();
    zel::os::setDeviceProvider(nullptr);
}
BENCHMARK(BM_PollNothingReady);

} // namespace

BENCHMARK_MAIN();
