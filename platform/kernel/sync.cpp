#include "platform/kernel/sync.h"

#include "platform/kernel/host_state.h"
#include "platform/os/thread_guard.h"

#include <string>
#include <utility>

namespace zel::kernel {

namespace {

// The test's hold on system threads. `running` counts the system threads that are not blocked in
// a wait, those that an event has released counted from the moment it was set.
struct ThreadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int running = 0;
};

ThreadGate& gate() {
    static ThreadGate g;
    return g;
}

thread_local bool inSystemThread = false;

void countRunning(int change) {
    ThreadGate& g = gate();
    std::lock_guard lock(g.mutex);
    g.running += change;
    g.changed.notify_all();
}

// A system thread released by its event: waits while the test holds the threads.
void passGate() {
    ThreadGate& g = gate();
    std::unique_lock lock(g.mutex);
    g.changed.wait(lock, [&] { return !g.held; });
}

} // namespace

void holdSystemThreads() {
    std::lock_guard lock(gate().mutex);
    gate().held = true;
}

void letGoSystemThreads() {
    ThreadGate& g = gate();
    std::unique_lock lock(g.mutex);
    g.held = false;
    g.changed.notify_all();
    g.changed.wait(lock, [&] { return g.running == 0; });
}

void KernelEvent::set() {
    std::lock_guard lock(mutex_);
    if (!signalled_ && systemWaiters_ > 0)
        countRunning(type_ == EventType::Notification ? systemWaiters_ : 1);
    signalled_ = true;
    if (type_ == EventType::Notification)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void KernelEvent::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool KernelEvent::isSignalled() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool KernelEvent::wait(std::optional<std::chrono::nanoseconds> timeout) {
    if (!waitSignalled(timeout))
        return false;
    if (inSystemThread)
        passGate();
    return true;
}

bool KernelEvent::waitSignalled(std::optional<std::chrono::nanoseconds> timeout) {
    std::unique_lock lock(mutex_);
    if (signalled_) {
        if (type_ == EventType::Synchronization && systemWaiters_ > 0)
            countRunning(-1); // taken before the blocked thread that set() counted could take it
    } else if (!block(lock, timeout)) {
        return false;
    }
    if (type_ == EventType::Synchronization)
        signalled_ = false;
    return true;
}

// Blocks until set() or the time-out. A system thread does not count as running meanwhile; one
// that set() releases was counted again by set() itself.
bool KernelEvent::block(std::unique_lock<std::mutex>& lock, std::optional<std::chrono::nanoseconds> timeout) {
    const auto ready = [this] { return signalled_; };
    const bool counted = inSystemThread;
    if (counted) {
        ++systemWaiters_;
        countRunning(-1);
    }
    bool done = true;
    if (timeout)
        done = cv_.wait_for(lock, *timeout, ready);
    else
        cv_.wait(lock, ready);
    if (counted) {
        --systemWaiters_;
        if (!done)
            countRunning(1);
    }
    return done;
}

NTSTATUS SystemThread::start(std::function<void()> body) {
    if (thread_.joinable() || !body)
        return STATUS_INSUFFICIENT_RESOURCES;
    countRunning(1);
    try {
        thread_ = std::thread([body = std::move(body)] {
            inSystemThread = true;
            os::guardedRun(body, [](const char* what) { traceThreadFailure("System thread", what); });
            countRunning(-1);
        });
    } catch (const std::system_error&) {
        countRunning(-1);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

void SystemThread::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void SystemThread::setPriority(int) {}

void traceThreadFailure(const char* thread, const char* what) {
    thread_local bool told = false;
    if (!std::exchange(told, true))
        detail::hostTrace().trace(std::string(thread) + " ended its work by an exception: " + what + "\n");
}

} // namespace zel::kernel
