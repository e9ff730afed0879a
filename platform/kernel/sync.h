#pragma once
// Events and system threads for drivers (KEVENT, PsCreateSystemThread shaped), and the events of
// user processes that a driver signals.
//
// Context rules: set() and reset() may be called from any context, interrupt routines included;
// wait() only from passive level (a system thread or a request handler), never from an interrupt
// routine, a deferred procedure or a timer. Waits run on the wall clock in both clock modes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/kernel/status.h"

namespace zel::kernel {

enum class EventType {
    Notification,    // stays signalled until reset; releases every waiter
    Synchronization, // releases one waiter and resets itself
};

class KernelEvent {
  public:
    explicit KernelEvent(EventType type = EventType::Notification, bool signalled = false)
        : type_(type), signalled_(signalled) {}
    KernelEvent(const KernelEvent&) = delete;
    KernelEvent& operator=(const KernelEvent&) = delete;

    void set();
    void reset();
    bool isSignalled() const;
    // Waits until signalled; false when `timeout` passed first. No timeout: waits for ever.
    bool wait(std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

  private:
    bool waitSignalled(std::optional<std::chrono::nanoseconds> timeout);
    bool block(std::unique_lock<std::mutex>& lock, std::optional<std::chrono::nanoseconds> timeout);

    EventType type_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
    int systemWaiters_ = 0; // system threads blocked in wait()
};

// An event object of a user process, referenced by the 32-bit handle that process passed in a
// request (ObReferenceObjectByHandle-shaped). Holding the reference keeps the event alive; the
// driver drops it (reset the pointer) when the opener closes the device.
class UserEvent {
  public:
    virtual ~UserEvent() = default;
    virtual void set() = 0;
};
// nullptr when `handle` names no event of the process (0 included).
std::shared_ptr<UserEvent> referenceUserEvent(uint32_t handle);

// A system thread (PsCreateSystemThread-shaped). The body runs at passive level until it returns;
// the driver asks it to end through its own flag and event. The destructor waits for the body to
// return, so a driver ends its thread's loop before it destroys the object.
class SystemThread {
  public:
    SystemThread() = default;
    ~SystemThread() { join(); }
    SystemThread(const SystemThread&) = delete;
    SystemThread& operator=(const SystemThread&) = delete;

    // STATUS_INSUFFICIENT_RESOURCES when the thread cannot be created or one already runs.
    NTSTATUS start(std::function<void()> body);
    // Waits for the body to return (no-op when none was started or it is the calling thread).
    void join();
    bool started() const { return thread_.joinable(); }

    // Thread priority as drivers ask for it (1-31). The host keeps it for information only: every
    // system thread runs at the host process's normal priority.
    static void setPriority(int priority);

  private:
    std::thread thread_;
};

// Tests: while held, a system thread that its event has released waits before it goes on, as a
// thread the scheduler runs late does (in virtual time the clock goes on meanwhile). Letting go
// returns once every system thread is blocked in a wait again, so their work is done by then.
void holdSystemThreads();
void letGoSystemThreads();

// A failure that left work on a thread of the host (a system thread's body, a pass of the clock or
// of the deferred procedures), with its text: one record of the host's trace for each thread. A
// system thread then ends; the clock and the deferred procedures go on.
void traceThreadFailure(const char* thread, const char* what);

} // namespace zel::kernel
