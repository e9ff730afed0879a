#include "platform/kernel/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/kernel/host.h"
#include "platform/kernel/host_internal.h"
#include "platform/kernel/irp.h"
#include "platform/os/machine_root.h"

namespace zel::kernel {
namespace {

// Tests read the records back; memory keeps only the newest ones (the log file has them all), so
// that once the cap is reached a record reuses the memory of the one it drops: growing memory
// costs a traced request a fresh page every few requests.
constexpr size_t kMaxRecords = 2048;
// The log file: written in blocks, at the latest this long after a record, so that a request's
// trace costs an append and not a write; when it reaches its size limit it becomes
// "driver-trace.log.1" (replacing the one before) and a new one starts.
constexpr size_t kWriteBlock = 64 * 1024;
constexpr auto kWriteDelay = std::chrono::milliseconds(500);
// Reading the clock can cost a system call: the delay is looked at once in so many records.
constexpr unsigned kClockEvery = 32;
constexpr uintmax_t kDefaultFileLimit = 16u << 20;

struct Sink {
    std::mutex mutex;
    std::deque<TraceRecord> records; // newest last; the oldest go first once the cap is reached
    std::string pending; // bytes not yet in the file
    std::chrono::steady_clock::time_point firstPending{};
    std::filesystem::path path;
    std::ofstream file;
    uintmax_t fileBytes = 0;
    uintmax_t fileLimit = kDefaultFileLimit;
    bool fileTried = false;
    unsigned sinceClock = 0; // records since the clock was last read
};

Sink& sink() {
    static Sink* s = new Sink; // traced into until the process ends
    return *s;
}

void openFile(Sink& s) {
    s.fileTried = true;
    try {
        s.path = os::machineDir("logs") / "driver-trace.log";
        s.file.open(s.path, std::ios::app | std::ios::binary);
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(s.path, ec);
        s.fileBytes = ec ? 0 : size;
    } catch (const std::exception&) {
        // No log folder: the in-memory records still hold everything.
    }
}

void rotate(Sink& s) {
    s.file.close();
    std::error_code ec;
    std::filesystem::rename(s.path, s.path.string() + ".1", ec);
    s.file.open(s.path, std::ios::trunc | std::ios::binary);
    s.fileBytes = 0;
}

// Moves the pending bytes into the file. Under the sink's lock.
void writePending(Sink& s) {
    if (!s.fileTried)
        openFile(s);
    if (s.file.is_open() && !s.pending.empty()) {
        if (s.fileBytes > 0 && s.fileBytes + s.pending.size() > s.fileLimit)
            rotate(s);
        // One block larger than the limit on its own is cut to its newest part.
        const size_t keep = size_t(std::min<uintmax_t>(s.pending.size(), s.fileLimit));
        s.file.write(s.pending.data() + (s.pending.size() - keep), std::streamsize(keep));
        s.file.flush();
        s.fileBytes += keep;
    }
    s.pending.clear();
}

void atExit() {
    detail::flushTrace();
}

} // namespace

void TraceChannel::trace(const std::string& text) const {
    detail::writeTrace(name_, text);
}

void TraceChannel::trace(const std::string& text, const Irp& irp) const {
    detail::writeTrace(name_, text + irp.dump() + "\n");
}

namespace detail {

void writeTrace(const std::string& channel, const std::string& text) {
    static const bool exitHook = (std::atexit(atExit), true);
    (void)exitHook;
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.records.size() >= kMaxRecords)
        s.records.pop_front();
    s.records.push_back(TraceRecord{channel, text});
    const bool first = s.pending.empty();
    s.pending += channel;
    s.pending += ": ";
    s.pending += text;
    if (text.empty() || text.back() != '\n')
        s.pending += '\n';
    if (s.pending.size() >= kWriteBlock) {
        writePending(s);
        return;
    }
    if (!first && ++s.sinceClock < kClockEvery)
        return;
    s.sinceClock = 0;
    const auto now = std::chrono::steady_clock::now();
    if (first)
        s.firstPending = now;
    else if (now - s.firstPending >= kWriteDelay)
        writePending(s);
}

void flushTrace() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    writePending(s);
}

void setTraceFileLimit(uintmax_t bytes) {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.fileLimit = bytes > 0 ? bytes : kDefaultFileLimit;
}

void resetTraceFile() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    writePending(s);
    s.file.close();
    s.fileTried = false;
}

} // namespace detail

std::vector<TraceRecord> traceRecords() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    return {s.records.begin(), s.records.end()};
}

std::string traceText(const std::string& channel) {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    std::string all;
    for (auto& r : s.records)
        if (r.channel == channel)
            all += r.text;
    return all;
}

void clearTrace() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.records.clear();
}

} // namespace zel::kernel
