// A store whose one key holds N values (about 23 bytes each: 2.3 MB at N = 100,000), as after an
// import. Measured: what a fresh process pays for its first query of another, small key and for a
// small write to it, and the reg program deleting every value of the big key. References: the same
// N values loaded into a std::unordered_map and looked up, and the replacing of a file of the
// store's size (written, flushed and renamed), the floor of any write that keeps the store whole.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/os/machine_root.h"
#include "platform/registry/hive_tree.h"
#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

namespace fs = std::filesystem;
using namespace zel::reg;

namespace {

std::vector<Value> bigKeyValues(int n) {
    std::vector<Value> values;
    values.reserve(size_t(n));
    for (int i = 0; i < n; ++i) values.push_back(Value::dword("Camera" + std::to_string(i), uint32_t(i)));
    return values;
}

// The store written in its file format directly, so that setting up does not depend on the speed
// of what is measured.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void putName(std::string& out, const std::string& s) {
    putU32(out, uint32_t(s.size()));
    out += s;
}
void putKey(std::string& out, const std::string& name, const std::vector<Value>& values) {
    putName(out, name);
    putU32(out, uint32_t(values.size()));
    for (const auto& v : values) {
        putName(out, v.name);
        putU32(out, v.type);
        putU32(out, uint32_t(v.data.size()));
        out.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
    }
}
std::string storeBytes(const std::vector<Value>& big) {
    std::string body;
    putKey(body, "", {});
    putU32(body, 1);
    putKey(body, "Software", {});
    putU32(body, 2);
    putKey(body, "Big", big);
    putU32(body, 0);
    putKey(body, "Small", {Value::dword("Count", 1)});
    putU32(body, 0);
    char header[64];
    std::snprintf(header, sizeof header, "ZELREG 1 %zu %08x\n", body.size(), detail::crc32(body));
    return header + body;
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// One machine root per size, holding the store and a copy of its bytes.
struct Machine {
    zel::os::ScopedMachineRoot root;
    fs::path store;
    std::string bytes;

    explicit Machine(int n) : store(storeFile(Hive::LocalMachine)), bytes(storeBytes(bigKeyValues(n))) {
        writeFile(store, bytes);
    }
    // What another process's write does: a new file renamed over the old one. This process's
    // cached tree no longer stands for it, so the next access reads the store as a fresh process does.
    void replaceStore() const {
        const fs::path next = store.string() + ".next";
        writeFile(next, bytes);
        fs::rename(next, store);
    }
};

// One root at a time: each sets the process's machine root.
Machine& machine(int n) {
    static std::unique_ptr<Machine> current;
    static int currentSize = -1;
    if (currentSize != n) {
        current.reset();
        current = std::make_unique<Machine>(n);
        currentSize = n;
    }
    return *current;
}

void BM_FirstQueryOfAnotherKey(benchmark::State& state) {
    Machine& m = machine(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        m.replaceStore();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Key::open("HKLM\\Software\\Small")->readDword("Count"));
    }
    state.counters["store_bytes"] = double(m.bytes.size());
}
BENCHMARK(BM_FirstQueryOfAnotherKey)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_FirstSmallWriteToAnotherKey(benchmark::State& state) {
    Machine& m = machine(int(state.range(0)));
    uint32_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.replaceStore();
        state.ResumeTiming();
        Key::open("HKLM\\Software\\Small")->writeDword("Count", ++i);
    }
}
BENCHMARK(BM_FirstSmallWriteToAnotherKey)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_SmallWriteToTheBigKey(benchmark::State& state) {
    Machine& m = machine(int(state.range(0)));
    Key big = *Key::open("HKLM\\Software\\Big");
    uint32_t i = 0;
    for (auto _ : state) {
        ++i;
        big.writeDword("CAMERA" + std::to_string(i % 1000), i);
    }
    benchmark::DoNotOptimize(m);
}
BENCHMARK(BM_SmallWriteToTheBigKey)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// `reg delete KEY /va /f` on the key of N values, the program as a user runs it: its start, its
// read of the store, the deletes and its one write of the store (reference: the file replace below).
void BM_RegDeleteEveryValue(benchmark::State& state) {
    Machine& m = machine(int(state.range(0)));
    const std::string command = "'" ZEL_BIN_DIR "/reg' delete 'HKLM\\Software\\Big' /va /f >/dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        m.replaceStore();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("reg delete /va failed");
            break;
        }
    }
}
BENCHMARK(BM_RegDeleteEveryValue)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same values loaded into a plain hash map under their folded names, one looked up.
void BM_UnorderedMapLoadAndLookupReference(benchmark::State& state) {
    const std::vector<Value> values = bigKeyValues(int(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, Value> map;
        map.reserve(values.size());
        for (const auto& v : values) map.emplace(detail::foldName(v.name), v);
        benchmark::DoNotOptimize(map.find("camera12345"));
    }
}
BENCHMARK(BM_UnorderedMapLoadAndLookupReference)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reference: a file of the store's size written, flushed and renamed over another.
void BM_FileReplaceReference(benchmark::State& state) {
    Machine& m = machine(int(state.range(0)));
    const fs::path tmp = m.store.string() + ".reference";
    for (auto _ : state) {
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, m.bytes.data(), m.bytes.size()));
        ::fsync(fd);
        ::close(fd);
        fs::rename(tmp, m.root.path() / "reference.hive");
    }
}
BENCHMARK(BM_FileReplaceReference)->Arg(16000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
