// The host clock: real or virtual time, the thread that runs the chips in real time, timers and
// the deferred procedure queue.
#include "platform/kernel/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <ctime>
#include <map>

#include "platform/kernel/host_internal.h"
#include "platform/kernel/interrupt.h"
#include "platform/os/perf_counter.h"

namespace zel::kernel {
namespace {

using std::chrono::steady_clock;

// The counter's time grid lines up with the host's fields: host time 0 falls on a multiple of
// one frame (two fields) of the counter, so a field start has the same position in a 40 ms grid
// on both.
constexpr int64_t kFrameNs = 2 * hw::kFieldPeriodNs;
// The clock runs the chips up to the time of their next event and at least this often, which is
// also how late a deferred procedure queued from a request handler runs in virtual time at the
// latest.
constexpr int64_t kLongestStepNs = 1'000'000;
// In real time the clock thread wakes at most this often: the chips it then runs go through
// every event on their own time (an interrupt routine reads the time of its event, not of the
// wake), so waking for each line of each chip would only cost the processor.
constexpr int64_t kRealTimeBatchNs = 500'000;

struct TimerEntry {
    int64_t due;
    int64_t period;
    Dpc* dpc;
};

struct ClockState {
    std::atomic<bool> isVirtual{false};
    std::atomic<int64_t> virtualNs{0};
    std::atomic<int64_t> originNs{0}; // steady clock ns at host time 0 (real time)
    int64_t counterOrigin = 0;        // counter value at host time 0 (virtual time)

    std::mutex setupMutex;
    std::vector<hw::PciFunction*> functions;
    std::vector<std::shared_ptr<InterruptLine>> lines;
    std::thread clockThread;
    std::atomic<bool> stopClock{false};
    std::mutex wakeMutex;
    std::condition_variable wake;            // a new timer may be due before the clock thread's next step
    std::mutex advanceMutex;                 // one advancing thread at a time
    std::atomic<std::thread::id> advancer{}; // the thread inside advanceTime, if any

    std::mutex timerMutex;
    std::map<uint64_t, TimerEntry> timers;
    uint64_t nextTimerId = 1;

    std::mutex dpcMutex;
    std::condition_variable dpcWork;
    std::condition_variable dpcIdle;
    std::deque<Dpc*> dpcs;
    Dpc* runningDpc = nullptr;
    std::thread dpcThread;
    bool stopDpc = false;
    std::mutex dispatchMutex; // deferred procedures run one at a time
};

ClockState& state() {
    static ClockState* s = new ClockState; // its threads may still run while statics are destroyed
    return *s;
}

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch())
        .count();
}

void fireTimers(int64_t now) {
    auto& s = state();
    std::vector<std::pair<int64_t, Dpc*>> due;
    {
        std::lock_guard lock(s.timerMutex);
        for (auto it = s.timers.begin(); it != s.timers.end();) {
            TimerEntry& t = it->second;
            if (t.due > now) {
                ++it;
                continue;
            }
            due.emplace_back(t.due, t.dpc);
            if (t.period > 0) {
                // A periodic timer that fell behind skips the expiries it missed.
                t.due += t.period * ((now - t.due) / t.period + 1);
                ++it;
            } else {
                it = s.timers.erase(it);
            }
        }
    }
    std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [when, dpc] : due)
        if (dpc)
            dpc->queue();
}

int64_t earliestTimerDue();

// The next moment anything clocked happens after `now`, at most kLongestStepNs ahead.
int64_t nextStep(int64_t now) {
    auto& s = state();
    int64_t next = now + kLongestStepNs;
    for (hw::PciFunction* f : s.functions)
        next = std::min(next, f->nextEventAt());
    next = std::min(next, earliestTimerDue());
    return std::max(next, now + 1);
}

int64_t earliestTimerDue() {
    auto& s = state();
    std::lock_guard lock(s.timerMutex);
    int64_t earliest = INT64_MAX;
    for (auto& [id, t] : s.timers)
        earliest = std::min(earliest, t.due);
    return earliest;
}

void runChips(int64_t now) {
    auto& s = state();
    for (hw::PciFunction* f : s.functions)
        f->advanceTo(now);
    for (auto& line : s.lines)
        line->poll();
    fireTimers(now);
}

void clockThreadBody() {
    auto& s = state();
    while (!s.stopClock.load()) {
        int64_t next;
        {
            std::lock_guard lock(s.advanceMutex);
            const int64_t now = detail::nowNs();
            runChips(now);
            next = std::max(nextStep(now), now + kRealTimeBatchNs);
        }
        std::unique_lock lock(s.wakeMutex);
        const auto when = steady_clock::time_point(std::chrono::nanoseconds(s.originNs.load() + next));
        s.wake.wait_until(lock, when, [&] { return s.stopClock.load(); });
    }
}

void dpcThreadBody() {
    auto& s = state();
    std::unique_lock lock(s.dpcMutex);
    while (true) {
        s.dpcWork.wait(lock, [&] { return s.stopDpc || !s.dpcs.empty(); });
        if (s.stopDpc)
            return;
        lock.unlock();
        detail::drainDpcs();
        lock.lock();
    }
}

} // namespace

namespace {

// The interrupt this thread serves (or whose deferred procedure it runs): when the chip raised
// it, in host time, and the thread's processor time when the routine began.
struct InterruptClock {
    bool active = false;
    int64_t raisedNs = 0;
    int64_t cpuStartNs = 0;
};
thread_local InterruptClock interruptClock;

int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The counter reading that host time `hostNs` corresponds to.
int64_t counterAt(int64_t hostNs) {
    auto& s = state();
    const int64_t nsPerTick = 1'000'000'000 / os::queryPerformanceFrequency();
    if (s.isVirtual.load())
        return s.counterOrigin + hostNs / nsPerTick;
    return (s.originNs.load() + hostNs) / nsPerTick;
}

} // namespace

int64_t queryPerformanceCounter(int64_t* frequency) {
    if (frequency)
        *frequency = os::queryPerformanceFrequency();
    const int64_t counter = os::queryPerformanceCounter();
    const InterruptClock& c = interruptClock;
    if (!c.active)
        return counter;
    // Where real hardware would stand: the interrupt's moment plus the routine's own running
    // time, however late the host got the processor to run it.
    return std::min(counter, counterAt(c.raisedNs + (threadCpuNs() - c.cpuStartNs)));
}

namespace {
// Virtual time: the process's counter follows host time exactly.
void moveCounterTo(int64_t hostNs) {
    auto& s = state();
    const int64_t nsPerTick = 1'000'000'000 / os::queryPerformanceFrequency();
    const int64_t want = s.counterOrigin + hostNs / nsPerTick;
    const int64_t have = os::queryPerformanceCounter();
    if (want > have)
        os::advanceVirtualCounter(std::chrono::nanoseconds((want - have) * nsPerTick));
}
} // namespace

int64_t hostTimeNs() {
    return detail::nowNs();
}

ClockMode clockMode() {
    return state().isVirtual.load() ? ClockMode::Virtual : ClockMode::RealTime;
}

void advanceTime(std::chrono::nanoseconds step) {
    auto& s = state();
    if (!s.isVirtual.load() || step.count() <= 0 || s.advancer.load() == std::this_thread::get_id())
        return; // time cannot move on from inside one of its own steps
    std::lock_guard lock(s.advanceMutex);
    s.advancer.store(std::this_thread::get_id());
    struct Leave {
        ClockState& s;
        ~Leave() { s.advancer.store(std::thread::id()); }
    } leave{s};
    detail::drainDpcs();
    const int64_t target = s.virtualNs.load() + step.count();
    while (s.virtualNs.load() < target) {
        const int64_t next = std::min(target, nextStep(s.virtualNs.load()));
        s.virtualNs.store(next);
        moveCounterTo(next);
        runChips(next);
        detail::drainDpcs();
    }
}

void stallExecution(std::chrono::microseconds time) {
    auto& s = state();
    if (time.count() <= 0)
        return;
    if (!s.isVirtual.load()) {
        std::this_thread::sleep_for(time);
        return;
    }
    const std::thread::id advancing = s.advancer.load();
    if (advancing == std::this_thread::get_id())
        return; // inside a step: the chips cannot move on
    if (advancing == std::thread::id()) {
        advanceTime(time);
        return;
    }
    std::this_thread::sleep_for(time); // another thread is moving time on
}

void runDeferredWork() {
    detail::drainDpcs();
}

namespace detail {

InterruptTimeScope::InterruptTimeScope(int64_t raisedNs) : saved_{} {
    InterruptClock& c = interruptClock;
    saved_[0] = c.active ? 1 : 0;
    saved_[1] = c.raisedNs;
    saved_[2] = c.cpuStartNs;
    c = InterruptClock{true, raisedNs, threadCpuNs()};
}

InterruptTimeScope::~InterruptTimeScope() {
    interruptClock = InterruptClock{saved_[0] != 0, saved_[1], saved_[2]};
}

int64_t interruptTimeNow() {
    const InterruptClock& c = interruptClock;
    return c.active ? c.raisedNs + (threadCpuNs() - c.cpuStartNs) : -1;
}

int64_t nowNs() {
    auto& s = state();
    if (s.isVirtual.load())
        return s.virtualNs.load();
    return steadyNs() - s.originNs.load();
}

void startClock(ClockSetup setup) {
    auto& s = state();
    std::lock_guard lock(s.setupMutex);
    s.functions = std::move(setup.functions);
    s.lines = std::move(setup.lines);
    s.isVirtual.store(setup.mode == ClockMode::Virtual);
    // Host time 0 on the frame grid of the counter (see kFrameNs).
    s.virtualNs.store(0);
    const int64_t now = steadyNs();
    s.originNs.store(now - now % kFrameNs);
    if (setup.mode == ClockMode::Virtual) {
        os::setVirtualCounter(true);
        const int64_t frameTicks = kFrameNs / (1'000'000'000 / os::queryPerformanceFrequency());
        const int64_t c = os::queryPerformanceCounter();
        s.counterOrigin = c + (frameTicks - c % frameTicks) % frameTicks;
        moveCounterTo(0);
    }
    {
        std::lock_guard dlock(s.dpcMutex);
        s.stopDpc = false;
    }
    {
        // Every function's time origin is the host's start.
        std::lock_guard alock(s.advanceMutex);
        const int64_t start = detail::nowNs();
        for (hw::PciFunction* f : s.functions)
            f->advanceTo(start);
    }
    if (setup.mode == ClockMode::RealTime) {
        s.stopClock.store(false);
        s.clockThread = std::thread(clockThreadBody);
        s.dpcThread = std::thread(dpcThreadBody);
    }
}

void stopClockThread() {
    auto& s = state();
    std::lock_guard lock(s.setupMutex);
    {
        std::lock_guard wlock(s.wakeMutex);
        s.stopClock.store(true);
        s.wake.notify_all();
    }
    if (s.clockThread.joinable())
        s.clockThread.join();
    std::lock_guard alock(s.advanceMutex);
    s.functions.clear();
    s.lines.clear();
    if (s.isVirtual.exchange(false))
        os::setVirtualCounter(false);
}

void stopDeferredThread() {
    auto& s = state();
    {
        std::lock_guard lock(s.dpcMutex);
        s.stopDpc = true;
        s.dpcWork.notify_all();
    }
    if (s.dpcThread.joinable())
        s.dpcThread.join();
    drainDpcs(); // whatever the last removals queued
    std::lock_guard lock(s.timerMutex);
    s.timers.clear();
}

void quiesceClock() {
    auto& s = state();
    {
        std::lock_guard wlock(s.wakeMutex);
        s.stopClock.store(true);
        s.wake.notify_all();
    }
    {
        std::lock_guard lock(s.dpcMutex);
        s.stopDpc = true;
        s.dpcWork.notify_all();
    }
    if (s.clockThread.joinable())
        s.clockThread.join();
    if (s.dpcThread.joinable())
        s.dpcThread.join();
}

void enqueueDpc(Dpc* dpc) {
    auto& s = state();
    std::lock_guard lock(s.dpcMutex);
    s.dpcs.push_back(dpc);
    s.dpcWork.notify_one();
}

bool dequeueDpc(Dpc* dpc) {
    auto& s = state();
    std::lock_guard lock(s.dpcMutex);
    auto it = std::find(s.dpcs.begin(), s.dpcs.end(), dpc);
    if (it == s.dpcs.end())
        return false;
    s.dpcs.erase(it);
    dpc->queued.store(false);
    return true;
}

void waitDpcNotRunning(Dpc* dpc) {
    auto& s = state();
    std::unique_lock lock(s.dpcMutex);
    s.dpcIdle.wait(lock, [&] { return s.runningDpc != dpc; });
}

void drainDpcs() {
    auto& s = state();
    std::lock_guard dispatch(s.dispatchMutex);
    std::unique_lock lock(s.dpcMutex);
    while (!s.dpcs.empty()) {
        Dpc* dpc = s.dpcs.front();
        s.dpcs.pop_front();
        s.runningDpc = dpc;
        dpc->queued.store(false); // queueing it again from now on runs it again
        lock.unlock();
        dpc->run();
        lock.lock();
        s.runningDpc = nullptr;
        s.dpcIdle.notify_all();
    }
}

uint64_t addTimer(int64_t dueNs, int64_t periodNs, Dpc* dpc) {
    auto& s = state();
    std::lock_guard lock(s.timerMutex);
    const uint64_t id = s.nextTimerId++;
    s.timers[id] = TimerEntry{dueNs, periodNs, dpc};
    std::lock_guard wlock(s.wakeMutex);
    s.wake.notify_all();
    return id;
}

bool cancelTimer(uint64_t id) {
    auto& s = state();
    std::lock_guard lock(s.timerMutex);
    return s.timers.erase(id) > 0;
}

} // namespace detail
} // namespace zel::kernel
