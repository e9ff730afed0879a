#include "platform/kernel/trace.h"

#include <fstream>
#include <mutex>
#include <vector>

#include "platform/kernel/host.h"
#include "platform/kernel/host_internal.h"
#include "platform/kernel/irp.h"
#include "platform/os/machine_root.h"

namespace zel::kernel {
namespace {

// Tests read the records back; a long real-time run keeps only the newest ones in memory.
constexpr size_t kMaxRecords = 100000;

struct Sink {
    std::mutex mutex;
    std::vector<TraceRecord> records;
    std::ofstream file;
    bool fileTried = false;
};

Sink& sink() {
    static Sink* s = new Sink; // traced into until the process ends
    return *s;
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
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.records.size() >= kMaxRecords)
        s.records.erase(s.records.begin(), s.records.begin() + kMaxRecords / 2);
    s.records.push_back(TraceRecord{channel, text});
    if (!s.fileTried) {
        s.fileTried = true;
        try {
            s.file.open(os::machineDir("logs") / "driver-trace.log", std::ios::app);
        } catch (const std::exception&) {
            // No log folder: the in-memory records still hold everything.
        }
    }
    if (s.file.is_open()) {
        s.file << channel << ": " << text;
        if (text.empty() || text.back() != '\n')
            s.file << '\n';
        s.file.flush();
    }
}

void resetTraceFile() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.file.close();
    s.fileTried = false;
}

} // namespace detail

std::vector<TraceRecord> traceRecords() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    return s.records;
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
