// The host clock: real or virtual time, the threads that run the chips in real time, timers and
// the deferred procedure queue.
#include "platform/kernel/clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include <pthread.h>
#include <semaphore.h>

#include "platform/kernel/host_internal.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/sync.h"
#include "platform/os/perf_counter.h"
#include "platform/os/thread_guard.h"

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
// In real time a clock thread wakes at most this often: the chips it then runs go through every
// event on their own time (an interrupt routine reads the time of its event, not of the wake, and
// programs the chip at that time), so a shorter wait would only deliver pictures a little sooner,
// at the price of a sleep and a wake each time. The capturing chips of one thread have an
// interrupt due every millisecond or sooner, so sleeping until the next one would wake more
// often, not less. On a virtual machine a wake costs some 20 us, which at 2 ms and four chips to a
// thread was a third of what the threads cost.
constexpr int64_t kRealTimeBatchNs = 6'000'000;
// With nothing due (no chip captures, no timer is set) a clock thread still runs its chips this
// often, so that what they did on their own (field counts, status bits) never piles up for long.
constexpr int64_t kLongestSleepNs = 1'000'000'000;
// In real time the chips are spread over several clock threads, whole boards at a time, about this
// many chips to a thread: one thread that gets the processor late delays only its own chips, but
// each thread more costs its wakes and a cold cache at each. With every core busy, two threads of
// sixteen chips fell behind by up to 130 ms, four of eight by under 90 ms.
constexpr size_t kChipsPerClockThread = 8;

struct TimerEntry {
    int64_t due;
    int64_t period;
    Dpc* dpc;
};

// The chips one real-time clock thread runs, with their interrupt lines. One group also fires the
// host's timers.
struct ClockGroup {
    std::vector<hw::PciFunction*> functions;
    std::vector<std::shared_ptr<InterruptLine>> lines;
    bool timers = false;
    std::thread thread;
    // Each thread sleeps on its own semaphore, posted only to end it: a plain timed wait is one
    // system call a sleep, where a condition variable also takes and wakes its mutex.
    sem_t wake{};
    std::atomic<bool> hasCpuClock{false};
    clockid_t cpuClock{};
    // The host time of the earliest thing the thread knew to be due when it last looked, INT64_MIN
    // while it is awake (it looks again before it sleeps). A register write or a new timer that
    // makes something due sooner posts `wake`.
    std::atomic<int64_t> plannedDue{INT64_MIN};

    ClockGroup() { sem_init(&wake, 0, 0); }
    ~ClockGroup() { sem_destroy(&wake); }
    ClockGroup(const ClockGroup&) = delete;
    ClockGroup& operator=(const ClockGroup&) = delete;
};

struct ClockState {
    std::atomic<bool> isVirtual{false};
    std::atomic<int64_t> virtualNs{0};
    std::atomic<int64_t> originNs{0}; // steady clock ns at host time 0 (real time)
    int64_t counterOrigin = 0;        // counter value at host time 0 (virtual time)

    std::mutex setupMutex;
    std::vector<hw::PciFunction*> functions;
    std::vector<std::shared_ptr<InterruptLine>> lines;
    std::vector<std::unique_ptr<ClockGroup>> groups; // real time
    std::shared_mutex groupsMutex;                   // groups as threads outside the clock look them up
    std::atomic<bool> stopClock{false};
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

// The next moment anything clocked among `functions` (and the timers, when `timers`) happens
// after `now`, at most kLongestStepNs ahead.
int64_t nextStep(const std::vector<hw::PciFunction*>& functions, bool timers, int64_t now) {
    int64_t next = now + kLongestStepNs;
    for (hw::PciFunction* f : functions)
        next = std::min(next, f->nextEventAt());
    if (timers)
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

// The clock group this thread runs (nullptr outside the clock threads).
thread_local ClockGroup* runningGroup = nullptr;

bool runs(const ClockGroup& g, const hw::PciFunction* f) {
    return std::find(g.functions.begin(), g.functions.end(), f) != g.functions.end();
}

// The earliest moment anything of the group is due after `now`, at most kLongestSleepNs ahead.
int64_t groupDue(const ClockGroup& g, int64_t now) {
    int64_t next = now + kLongestSleepNs;
    for (hw::PciFunction* f : g.functions)
        next = std::min(next, f->nextWakeAt());
    if (g.timers)
        next = std::min(next, earliestTimerDue());
    return std::max(next, now + 1);
}

// Wakes the group's thread when `due` comes before what it planned for.
void wakeFor(ClockGroup& g, int64_t due) {
    if (due < g.plannedDue.load())
        sem_post(&g.wake);
}

void runChips(const std::vector<hw::PciFunction*>& functions,
              const std::vector<std::shared_ptr<InterruptLine>>& lines, bool timers, int64_t now) {
    for (hw::PciFunction* f : functions)
        f->advanceTo(now);
    for (auto& line : lines)
        line->poll();
    if (timers)
        fireTimers(now);
}

// Deferred procedures that a clock thread's interrupt routines queue run in that thread once its
// chips are done (as on the processor that took the interrupt), not each with a wake of the
// deferred thread.
thread_local bool deferringDpcs = false;
thread_local bool dpcsDeferred = false;

// Runs the queue empty; the caller holds dispatchMutex.
void runQueuedDpcs() {
    auto& s = state();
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

// Runs the queue empty unless someone else is running it; false then.
bool tryDrainDpcs() {
    auto& s = state();
    std::unique_lock dispatch(s.dispatchMutex, std::try_to_lock);
    if (!dispatch.owns_lock())
        return false;
    runQueuedDpcs();
    return true;
}

// Tells every clock thread to end, and wakes it.
void stopClockThreads() {
    auto& s = state();
    s.stopClock.store(true);
    for (auto& g : s.groups)
        sem_post(&g->wake);
}

void joinClockThreads() {
    auto& s = state();
    for (auto& g : s.groups)
        if (g->thread.joinable())
            g->thread.join();
    std::unique_lock lock(s.groupsMutex);
    s.groups.clear();
}

void runDeferredDpcs() {
    auto& s = state();
    deferringDpcs = false;
    if (!std::exchange(dpcsDeferred, false))
        return;
    if (tryDrainDpcs())
        return;
    std::lock_guard lock(s.dpcMutex); // someone drains already: the deferred thread makes sure
    s.dpcWork.notify_one();
}

// Sleeps until `steadyNs` on the monotonic clock (the steady clock's), or until told to stop.
void sleepUntil(ClockGroup& g, int64_t steadyNs) {
    const timespec until{time_t(steadyNs / 1'000'000'000), long(steadyNs % 1'000'000'000)};
    while (sem_clockwait(&g.wake, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
}

// The thread sleeps until the earliest event of its chips and timers (kRealTimeBatchNs at the
// soonest), so chips that capture nothing and no timer cost no wakes.
void clockThreadBody(ClockGroup& g) {
    auto& s = state();
    pthread_setname_np(pthread_self(), "zel-clock");
    if (pthread_getcpuclockid(pthread_self(), &g.cpuClock) == 0)
        g.hasCpuClock.store(true);
    runningGroup = &g;
    const auto failed = [](const char* what) { traceThreadFailure("Clock thread", what); };
    while (!s.stopClock.load()) {
        g.plannedDue.store(INT64_MIN);
        while (sem_trywait(&g.wake) == 0) {
        }
        const int64_t now = detail::nowNs();
        deferringDpcs = true;
        os::guardedRun([&] { runChips(g.functions, g.lines, g.timers, now); }, failed);
        os::guardedRun([] { runDeferredDpcs(); }, failed);
        // Said before the last look: a change made meanwhile is either seen by that look or sees
        // the plan and wakes the thread.
        g.plannedDue.store(groupDue(g, now));
        const int64_t due = groupDue(g, now);
        if (due < g.plannedDue.load())
            g.plannedDue.store(due);
        if (s.stopClock.load())
            break;
        sleepUntil(g, s.originNs.load() + std::max(g.plannedDue.load(), now + kRealTimeBatchNs));
    }
    runningGroup = nullptr;
}

// The functions in bus order, kChipsPerClockThread to a group, a board (the functions whose instance
// ids agree up to the last "&") never split when it fits into one; the first group also fires the
// timers.
std::vector<std::unique_ptr<ClockGroup>>
groupByBoard(const std::vector<hw::PciFunction*>& functions,
             const std::vector<std::shared_ptr<InterruptLine>>& lines) {
    auto boardOf = [&](size_t k) {
        const std::string id = functions[k]->instanceId();
        return id.substr(0, id.rfind('&'));
    };
    std::vector<std::unique_ptr<ClockGroup>> groups(1);
    groups.front() = std::make_unique<ClockGroup>();
    for (size_t k = 0; k < functions.size();) {
        size_t end = k + 1; // the board's functions are k .. end - 1
        while (end < functions.size() && boardOf(end) == boardOf(k))
            ++end;
        if (!groups.back()->functions.empty() &&
            groups.back()->functions.size() + (end - k) > kChipsPerClockThread)
            groups.push_back(std::make_unique<ClockGroup>());
        for (; k < end; ++k) {
            if (groups.back()->functions.size() == kChipsPerClockThread)
                groups.push_back(std::make_unique<ClockGroup>());
            groups.back()->functions.push_back(functions[k]);
            if (k < lines.size())
                groups.back()->lines.push_back(lines[k]);
        }
    }
    groups.front()->timers = true; // with no function at all, timers still need a thread
    return groups;
}

void dpcThreadBody() {
    auto& s = state();
    pthread_setname_np(pthread_self(), "zel-dpc");
    std::unique_lock lock(s.dpcMutex);
    while (true) {
        s.dpcWork.wait(lock, [&] { return s.stopDpc || !s.dpcs.empty(); });
        if (s.stopDpc)
            return;
        lock.unlock();
        os::guardedRun([] { detail::drainDpcs(); },
                       [](const char* what) { traceThreadFailure("DPC thread", what); });
        lock.lock();
    }
}

} // namespace

namespace {

// The interrupt this thread serves (or whose deferred procedure it runs): when the chip raised
// it, in host time, and when the routine began on the monotonic clock. A routine runs for
// microseconds, so the time since it began is its running time; the thread's processor time
// would say the same at the price of a system call at every interrupt.
struct InterruptClock {
    bool active = false;
    int64_t raisedNs = 0;
    int64_t startNs = 0;
};
thread_local InterruptClock interruptClock;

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
    return std::min(counter, counterAt(c.raisedNs + (steadyNs() - c.startNs)));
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
        const int64_t next = std::min(target, nextStep(s.functions, true, s.virtualNs.load()));
        s.virtualNs.store(next);
        moveCounterTo(next);
        runChips(s.functions, s.lines, true, next);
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

ClockThreadUse clockThreadUse() {
    auto& s = state();
    std::lock_guard lock(s.setupMutex);
    ClockThreadUse use;
    for (auto& g : s.groups) {
        ++use.threads;
        timespec t{};
        if (g->hasCpuClock.load() && clock_gettime(g->cpuClock, &t) == 0)
            use.cpuNs += int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    return use;
}

namespace detail {

InterruptTimeScope::InterruptTimeScope(int64_t raisedNs) : saved_{} {
    InterruptClock& c = interruptClock;
    saved_[0] = c.active ? 1 : 0;
    saved_[1] = c.raisedNs;
    saved_[2] = c.startNs;
    c = InterruptClock{true, raisedNs, steadyNs()};
}

InterruptTimeScope::~InterruptTimeScope() {
    interruptClock = InterruptClock{saved_[0] != 0, saved_[1], saved_[2]};
}

int64_t interruptTimeNow() {
    const InterruptClock& c = interruptClock;
    return c.active ? c.raisedNs + (steadyNs() - c.startNs) : -1;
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
        {
            std::unique_lock glock(s.groupsMutex);
            s.groups = groupByBoard(s.functions, s.lines);
        }
        for (auto& g : s.groups)
            g->thread = std::thread(clockThreadBody, std::ref(*g));
        s.dpcThread = std::thread(dpcThreadBody);
    }
}

void stopClockThread() {
    auto& s = state();
    std::lock_guard lock(s.setupMutex);
    stopClockThreads();
    joinClockThreads();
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
    stopClockThreads();
    {
        std::lock_guard lock(s.dpcMutex);
        s.stopDpc = true;
        s.dpcWork.notify_all();
    }
    joinClockThreads();
    if (s.dpcThread.joinable())
        s.dpcThread.join();
}

void enqueueDpc(Dpc* dpc) {
    auto& s = state();
    std::lock_guard lock(s.dpcMutex);
    s.dpcs.push_back(dpc);
    if (deferringDpcs)
        dpcsDeferred = true; // the clock thread runs it when its chips are done
    else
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
    runQueuedDpcs();
}

uint64_t addTimer(int64_t dueNs, int64_t periodNs, Dpc* dpc) {
    auto& s = state();
    uint64_t id = 0;
    {
        std::lock_guard lock(s.timerMutex);
        id = s.nextTimerId++;
        s.timers[id] = TimerEntry{dueNs, periodNs, dpc};
    }
    if (s.isVirtual.load())
        return id;
    std::shared_lock glock(s.groupsMutex);
    for (auto& g : s.groups)
        if (g->timers && g.get() != runningGroup)
            wakeFor(*g, dueNs);
    return id;
}

namespace {

// The clock group that runs `f` when the access comes from another thread (the group's own thread
// runs its chips itself); nullptr otherwise, or when the clock does not run in real time. The
// caller holds groupsMutex shared.
ClockGroup* foreignGroupOf(hw::PciFunction* f) {
    auto& s = state();
    if (s.isVirtual.load())
        return nullptr;
    for (auto& g : s.groups)
        if (runs(*g, f))
            return g.get() == runningGroup ? nullptr : g.get();
    return nullptr;
}

} // namespace

void beforeRegisterAccess(hw::PciFunction* f) {
    if (runningGroup && runs(*runningGroup, f))
        return;
    auto& s = state();
    {
        std::shared_lock lock(s.groupsMutex);
        if (!foreignGroupOf(f))
            return;
    }
    // Only when nothing is due that the clock thread must run: what the chip catches up on here
    // changes neither its interrupt line nor memory.
    const int64_t now = nowNs();
    if (f->nextWakeAt() > now)
        f->advanceTo(now);
}

void afterRegisterWrite(hw::PciFunction* f) {
    if (runningGroup && runs(*runningGroup, f))
        return;
    auto& s = state();
    std::shared_lock lock(s.groupsMutex);
    if (ClockGroup* g = foreignGroupOf(f))
        wakeFor(*g, f->nextWakeAt());
}

bool cancelTimer(uint64_t id) {
    auto& s = state();
    std::lock_guard lock(s.timerMutex);
    return s.timers.erase(id) > 0;
}

} // namespace detail
} // namespace zel::kernel
