#include "platform/os/clock_wait.h"

#include "platform/os/perf_counter.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zel::os {
namespace {

std::mutex lock_;
std::condition_variable changed_;
int running_ = 0;                   // participants not waiting
thread_local bool participant_ = false;
thread_local int waitingDepth_ = 0; // nested waits of this participant

int64_t nowMs() { return queryPerformanceCounter() * 1000 / queryPerformanceFrequency(); }

// A participant's wait on the clock: due once its deadline has come or its condition holds, and
// then it counts as running until it has woken.
struct ClockWaiter {
    int64_t deadline;
    std::function<bool()> done;
};
std::vector<ClockWaiter*> waiters_;

bool anyWaiterDue() {
    const int64_t t = nowMs();
    for (ClockWaiter* w : waiters_)
        if ((w->deadline >= 0 && t >= w->deadline) || w->done())
            return true;
    return false;
}

// The calling participant stops running until the guard goes.
struct Waiting {
    explicit Waiting(std::unique_lock<std::mutex>&) {
        if (participant_ && waitingDepth_++ == 0) {
            --running_;
            changed_.notify_all();
        }
    }
    ~Waiting() {
        if (participant_ && --waitingDepth_ == 0)
            ++running_;
    }
};

// Waits until `done` holds or the clock reaches `deadline` (-1: none). True when `done` held.
bool waitOnClock(std::unique_lock<std::mutex>& held, int64_t deadline, std::function<bool()> done) {
    Waiting w(held);
    ClockWaiter me{deadline, done};
    const bool counted = participant_;
    if (counted)
        waiters_.push_back(&me);
    struct Leave {
        bool counted;
        ClockWaiter* me;
        ~Leave() {
            if (counted)
                waiters_.erase(std::find(waiters_.begin(), waiters_.end(), me));
        }
    } leave{counted, &me};
    while (!done()) {
        if (deadline >= 0 && nowMs() >= deadline)
            return false;
        if (virtualCounterOn()) {
            changed_.wait_for(held, std::chrono::microseconds(200)); // the clock moves without telling
        } else if (deadline >= 0) {
            changed_.wait_for(held, std::chrono::milliseconds(deadline - nowMs()));
        } else {
            changed_.wait(held);
        }
    }
    return true;
}

} // namespace

ClockParticipant::ClockParticipant() {
    std::lock_guard g(lock_);
    if (!participant_) {
        participant_ = true;
        ++running_;
    }
}

ClockTicket reserveClockParticipant() {
    std::lock_guard g(lock_);
    ++running_;
    return ClockTicket{true};
}

ClockParticipant::ClockParticipant(ClockTicket reserved) {
    std::lock_guard g(lock_);
    if (participant_) {
        if (reserved.valid)
            --running_; // already one: the reserved place is not needed
        return;
    }
    participant_ = true;
    if (!reserved.valid)
        ++running_;
}

ClockParticipant::~ClockParticipant() {
    std::lock_guard g(lock_);
    if (participant_) {
        participant_ = false;
        --running_;
        changed_.notify_all();
    }
}

// In virtual time a thread that is no participant is the one that moves the clock (the window
// loop): its own waits move it, after the participants have caught up.
static bool movesTheClock() { return virtualCounterOn() && !participant_; }

static void advanceAsMover(int64_t ms) {
    waitForClockParticipants();
    advanceVirtualCounter(std::chrono::milliseconds(ms));
}

void sleepOnClock(int64_t ms) {
    if (movesTheClock()) {
        advanceAsMover(ms > 0 ? ms : 0);
        return;
    }
    std::unique_lock held(lock_);
    const int64_t deadline = nowMs() + (ms > 0 ? ms : 0);
    waitOnClock(held, deadline, [] { return false; });
}

ClockEvent::ClockEvent(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

void ClockEvent::set() {
    std::lock_guard g(lock_);
    set_ = true;
    changed_.notify_all();
}

void ClockEvent::reset() {
    std::lock_guard g(lock_);
    set_ = false;
}

bool ClockEvent::wait(int64_t timeoutMs) {
    // A wait without a deadline has no time to move; only timed waits of the mover move the clock.
    if (movesTheClock() && timeoutMs >= 0) {
        for (int64_t waited = 0;; ++waited) {
            {
                std::lock_guard g(lock_);
                if (set_) {
                    if (!manual_)
                        set_ = false;
                    return true;
                }
            }
            if (waited >= timeoutMs)
                return false;
            advanceAsMover(1);
        }
    }
    std::unique_lock held(lock_);
    const bool got = waitOnClock(held, timeoutMs < 0 ? -1 : nowMs() + timeoutMs, [this] { return set_; });
    if (got && !manual_)
        set_ = false;
    return got;
}

void waitForClockParticipants() {
    std::unique_lock held(lock_);
    // The caller itself may be a participant (a loop inside a worker): it does not count.
    Waiting self(held);
    changed_.wait_for(held, std::chrono::seconds(5), [] { return running_ <= 0 && !anyWaiterDue(); });
}

} // namespace zel::os
