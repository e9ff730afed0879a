#include "platform/kernel/trace.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kernel/host.h"
#include "platform/kernel/host_internal.h"
#include "platform/kernel/irp.h"
#include "platform/os/root_folder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zel::kernel {
namespace {

// Tests read the records back; memory keeps only the newest ones (the log file has them all).
constexpr size_t kMaxRecords = 2048;
// Records wait in a ring of their raw words until the writer thread formats them into the log:
// a traced request takes a slot with one atomic step, copies a few words and formats nothing. The
// ring holds the newest kMaxRecords for readers and room for those the writer has not reached;
// the writer looks every kBusyWriteDelay while records keep coming and every kWriteDelay when none
// came, so a record is in the file at the latest kWriteDelay after it was traced. A tracing thread
// wakes the writer only when three quarters of the room for waiting records is taken: waking it
// costs the tracing thread a system call and can hand its processor to the writer in the middle
// of a request. A full ring (a writer that cannot keep up) is written by the tracing thread
// itself, so nothing is lost.
constexpr size_t kRingRecords = 4 * kMaxRecords;
constexpr size_t kWaitingRecords = kRingRecords - kMaxRecords; // a slot is reused only past both
constexpr size_t kWakeWriterAt = kWaitingRecords * 3 / 4;
constexpr auto kWriteDelay = std::chrono::milliseconds(500);
constexpr auto kBusyWriteDelay = std::chrono::milliseconds(10);
// When the log reaches its size limit it becomes "driver-trace.log.1" (replacing the one before)
// and a new one starts.
constexpr uintmax_t kDefaultFileLimit = 16u << 20;
// A record fills two cache lines of its own, so a traced request writes few lines; its text lives
// in the slot up to the room left there, a longer one in the slot's string beside the ring.
constexpr size_t kSlotBytes = 128;

struct alignas(64) Slot {
    std::atomic<uint64_t> filled{0}; // record n is complete when its slot holds n + 1
    const std::string* channel = nullptr;
    std::string* longText = nullptr; // the slot's own, in the sink's longTexts
    IrpSummary request{};
    uint32_t length = 0;
    bool hasRequest = false;
    char inlineText[kSlotBytes - sizeof(filled) - sizeof(channel) - sizeof(longText) - sizeof(request) -
                    sizeof(length) - sizeof(hasRequest)];

    std::string_view text() const {
        return length <= sizeof inlineText ? std::string_view(inlineText, length) : std::string_view(*longText);
    }
};
static_assert(sizeof(Slot) == kSlotBytes, "a slot is two cache lines");

std::vector<Slot> makeRing(std::vector<std::string>& longTexts) {
    std::vector<Slot> ring(kRingRecords);
    for (size_t k = 0; k < kRingRecords; ++k)
        ring[k].longText = &longTexts[k];
    return ring;
}


struct Sink {
    // Guards the counters below and the writer's state, not the tracing of a record. Never held
    // while formatting or writing.
    std::mutex mutex;
    std::vector<std::string> longTexts = std::vector<std::string>(kRingRecords);
    std::vector<Slot> ring = makeRing(longTexts);
    // Lines of their own: every record takes `taken`, the writer moves `written` and the rest.
    alignas(64) std::atomic<uint64_t> taken{0};   // slots handed to tracing threads
    alignas(64) std::atomic<uint64_t> written{0}; // records handed to the log file
    uint64_t head = 0;                // records complete, all before them too (see completeHead)
    uint64_t visibleFrom = 0;         // clearTrace: readers see records from here on
    std::map<std::string, std::unique_ptr<const std::string>, std::less<>> channels;
    std::condition_variable wakeWriter;
    std::condition_variable writerEnded;
    std::atomic<bool> writerRunning{false}; // in this process: a fork's child has none until it traces
    bool stopping = false;

    // Guards the log file; taken before `mutex` when both are needed.
    std::mutex fileMutex;
    std::string block; // formatted records on their way to the file
    // The log belongs to the machine root that was current when the first record after a reset was
    // traced: the writer runs later, when that root may be gone and another one current, or none.
    std::atomic<bool> pathChosen{false};
    std::filesystem::path path; // empty: no log folder, the records stay in memory only
    std::optional<os::RootFolder> folder; // the log folder, reached without links
    int fileFd = -1;
    uintmax_t fileBytes = 0;
    uintmax_t fileLimit = kDefaultFileLimit;
    bool fileTried = false;
};

void lockForFork();
void unlockAfterFork();
void restartAfterFork();
void atExit();

Sink& sink() {
    static Sink* s = [] {
        auto* made = new Sink; // traced into until the process ends
        pthread_atfork(lockForFork, unlockAfterFork, restartAfterFork);
        std::atexit(atExit);
        return made;
    }();
    return *s;
}

// What a reader sees of a record: the text, then the request's description and a line feed.
void appendRecordText(const Slot& slot, std::string& out) {
    out += slot.text();
    if (slot.hasRequest) {
        appendIrpDescription(slot.request, out);
        out += '\n';
    }
}

// The record's line in the log: the channel, ": ", the text, ending with a line feed.
void appendLogLine(const Slot& slot, std::string& out) {
    out += *slot.channel;
    out += ": ";
    const size_t start = out.size();
    appendRecordText(slot, out);
    if (out.size() == start || out.back() != '\n')
        out += '\n';
}

// On the tracing thread, before its record takes a slot, so the writer never meets a record whose
// log is not known yet.
void choosePath(Sink& s) {
    std::lock_guard file(s.fileMutex);
    if (s.pathChosen)
        return;
    // No log folder (or a link in its place): the in-memory records still hold the newest ones.
    // The folder is held from here on: the writer reaches the root the records were traced in
    // through it, whatever root is current then, and never rebuilds it from a path.
    s.folder = os::RootFolder::open("logs", true);
    s.path = s.folder ? s.folder->path() / "driver-trace.log" : std::filesystem::path();
    s.pathChosen = true;
}

// Nothing is made here but the log: a root removed since its records were traced stays removed.
void openFile(Sink& s) {
    s.fileTried = true;
    if (!s.folder)
        return;
    // The log holds the requests' words: owner-only, whoever made it before.
    s.fileFd = s.folder->openShared(s.path.filename().string(), 0600, true, true);
    struct stat st {};
    s.fileBytes = s.fileFd >= 0 && ::fstat(s.fileFd, &st) == 0 ? uintmax_t(st.st_size) : 0;
}

void closeFile(Sink& s) {
    if (s.fileFd >= 0)
        ::close(s.fileFd);
    s.fileFd = -1;
}

void rotate(Sink& s) {
    closeFile(s);
    const std::string name = s.path.filename().string(), old = name + ".1";
    ::renameat(s.folder->fd(), name.c_str(), s.folder->fd(), old.c_str());
    s.fileFd = s.folder->openShared(name, 0600, true, true);
    if (s.fileFd >= 0 && ::ftruncate(s.fileFd, 0) != 0)
        closeFile(s);
    s.fileBytes = 0;
}

// The formatted block into the file. Under the file lock.
void writeBlock(Sink& s) {
    if (!s.fileTried && s.pathChosen)
        openFile(s);
    if (s.fileFd >= 0 && !s.block.empty()) {
        if (s.fileBytes > 0 && s.fileBytes + s.block.size() > s.fileLimit)
            rotate(s);
        // One block larger than the limit on its own is cut to its newest part.
        const size_t keep = size_t(std::min<uintmax_t>(s.block.size(), s.fileLimit));
        os::writeAll(s.fileFd, s.block.data() + (s.block.size() - keep), keep);
        s.fileBytes += keep;
    }
    s.block.clear();
}

// Under the ring lock: the records complete so far, each slot read once.
uint64_t completeHead(Sink& s) {
    while (s.ring[s.head % kRingRecords].filled.load(std::memory_order_acquire) == s.head + 1)
        ++s.head;
    return s.head;
}

// Every record not yet in the log, formatted and written. Under the file lock, not the ring's:
// the slots between `written` and the head seen here are not reused before `written` passes them.
void writeWaiting(Sink& s) {
    uint64_t from = 0, to = 0;
    {
        std::lock_guard lock(s.mutex);
        from = s.written;
        to = completeHead(s);
    }
    for (uint64_t k = from; k < to; ++k)
        appendLogLine(s.ring[k % kRingRecords], s.block);
    writeBlock(s);
    std::lock_guard lock(s.mutex);
    s.written.store(to, std::memory_order_release);
}

void writerLoop() {
    Sink& s = sink();
    bool busy = false; // the last look found records
    for (;;) {
        {
            std::unique_lock lock(s.mutex);
            s.wakeWriter.wait_for(lock, busy ? kBusyWriteDelay : kWriteDelay,
                                  [&] { return s.stopping || s.taken - s.written >= kWakeWriterAt; });
            if (s.stopping)
                break;
            busy = completeHead(s) != s.written;
            if (!busy)
                continue;
        }
        std::lock_guard file(s.fileMutex);
        writeWaiting(s);
    }
    std::lock_guard lock(s.mutex);
    s.writerRunning = false;
    s.writerEnded.notify_all();
}

// Under the ring lock: the writer thread of this process, started on the first record.
void startWriter(Sink& s) {
    if (s.stopping || s.writerRunning)
        return;
    s.writerRunning = true;
    std::thread(writerLoop).detach();
}

void lockForFork() {
    Sink& s = sink();
    s.fileMutex.lock();
    s.mutex.lock();
}

void unlockAfterFork() {
    Sink& s = sink();
    s.mutex.unlock();
    s.fileMutex.unlock();
}

// The child has no writer thread: the next record starts one. A record another thread was
// tracing at the fork is never finished in the child: it stays an empty line.
void restartAfterFork() {
    Sink& s = sink();
    s.writerRunning = false;
    for (uint64_t k = completeHead(s); k < s.taken; ++k) {
        Slot& slot = s.ring[k % kRingRecords];
        if (slot.filled.load() != k + 1) {
            static const std::string none;
            slot.channel = &none;
            slot.hasRequest = false;
            slot.length = 0;
            slot.filled.store(k + 1);
        }
    }
    unlockAfterFork();
}

// The writer stops before the process's objects go, and what it had not reached is written here.
void atExit() {
    Sink& s = sink();
    {
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        s.wakeWriter.notify_all();
        s.writerEnded.wait_for(lock, std::chrono::seconds(2), [&] { return !s.writerRunning; });
    }
    detail::flushTrace();
}

// A slot of its own for the next record: one atomic step, unless the writer is too far behind,
// when this thread writes the waiting records itself.
uint64_t takeSlot(Sink& s) {
    uint64_t n = s.taken.load(std::memory_order_relaxed);
    for (;;) {
        if (n - s.written.load(std::memory_order_acquire) >= kWaitingRecords) {
            {
                std::lock_guard file(s.fileMutex);
                writeWaiting(s);
            }
            if (n - s.written.load(std::memory_order_acquire) >= kWaitingRecords)
                std::this_thread::yield(); // a record before ours is still being traced
            n = s.taken.load(std::memory_order_relaxed);
            continue;
        }
        if (s.taken.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel))
            return n;
    }
}

void record(const std::string* channel, std::string_view text, const Irp* irp) {
    Sink& s = sink();
    if (!s.pathChosen.load(std::memory_order_acquire))
        choosePath(s);
    const uint64_t n = takeSlot(s);
    Slot& slot = s.ring[n % kRingRecords];
    slot.channel = channel;
    slot.hasRequest = irp != nullptr;
    if (irp)
        slot.request = irp->summary();
    slot.length = uint32_t(text.size());
    if (text.size() <= sizeof slot.inlineText)
        std::memcpy(slot.inlineText, text.data(), text.size());
    else
        slot.longText->assign(text);
    slot.filled.store(n + 1, std::memory_order_release);
    if (!s.writerRunning.load(std::memory_order_relaxed)) {
        std::lock_guard lock(s.mutex);
        startWriter(s);
    }
    if (n + 1 - s.written.load(std::memory_order_relaxed) == kWakeWriterAt)
        s.wakeWriter.notify_one(); // missed now and then: the writer looks every kWriteDelay anyway
}

const std::string* internChannel(std::string_view name) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    auto it = s.channels.find(name);
    if (it == s.channels.end())
        it = s.channels.emplace(std::string(name), std::make_unique<const std::string>(name)).first;
    return it->second.get();
}

} // namespace

TraceChannel::TraceChannel(std::string name) : name_(std::move(name)), interned_(internChannel(name_)) {}

void TraceChannel::trace(std::string_view text) const {
    record(interned_, text, nullptr);
}

void TraceChannel::trace(std::string_view text, const Irp& irp) const {
    record(interned_, text, &irp);
}

namespace detail {

void writeTrace(const std::string& channel, const std::string& text) {
    record(internChannel(channel), text, nullptr);
}

void flushTrace() {
    auto& s = sink();
    std::lock_guard file(s.fileMutex);
    writeWaiting(s);
}

void setTraceFileLimit(uintmax_t bytes) {
    auto& s = sink();
    std::lock_guard file(s.fileMutex);
    s.fileLimit = bytes > 0 ? bytes : kDefaultFileLimit;
}

void resetTraceFile() {
    auto& s = sink();
    std::lock_guard file(s.fileMutex);
    writeWaiting(s);
    closeFile(s);
    s.folder.reset();
    s.fileTried = false;
    s.pathChosen = false;
}

} // namespace detail

namespace {
// The records a reader sees, oldest first. Under the ring lock.
template <class Visit> void forVisible(Sink& s, Visit visit) {
    const uint64_t head = completeHead(s);
    const uint64_t from = std::max(s.visibleFrom, head > kMaxRecords ? head - kMaxRecords : 0);
    for (uint64_t k = from; k < head; ++k)
        visit(s.ring[k % kRingRecords]);
}
} // namespace

std::vector<TraceRecord> traceRecords() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    std::vector<TraceRecord> all;
    forVisible(s, [&](const Slot& slot) {
        TraceRecord r{*slot.channel, {}};
        appendRecordText(slot, r.text);
        all.push_back(std::move(r));
    });
    return all;
}

std::string traceText(const std::string& channel) {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    std::string all;
    forVisible(s, [&](const Slot& slot) {
        if (*slot.channel == channel)
            appendRecordText(slot, all);
    });
    return all;
}

void clearTrace() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.visibleFrom = completeHead(s);
}

} // namespace zel::kernel
