#pragma once
// Interrupts, deferred procedures and timers (KINTERRUPT, KDPC, KTIMER shaped).
//
// Execution levels, from highest:
//   interrupt level  - the interrupt service routine and every Interrupt::synchronize body. They
//                      exclude each other per interrupt object. They run in whatever thread made
//                      the line rise: the clock thread (real time), the thread that advances
//                      virtual time (tests), or a request handler that enabled the chip's
//                      interrupts. Nothing may block, wait, allocate pool or trace heavily here;
//                      read and write registers, copy words, queue a Dpc.
//   dispatch level   - deferred procedures and timer routines. The host runs them one at a time
//                      (never two at once), on its deferred thread in real time and in the
//                      advancing thread after each step in virtual time. They may set events and
//                      call synchronize; they must not wait.
//   passive level    - request handlers (the caller's thread), system threads, Plug and Play
//                      handlers. They may wait on events.
//
// The hardware's interrupt line is level-triggered: while it stays up after the service routine
// returns true, the routine is called again (so a routine that handles one event per call sees
// the others in turn). A routine that returns false while the line stays up is not called again
// until the line rises anew.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <mutex>

#include "platform/kernel/irp.h"
#include "platform/kernel/status.h"

namespace zel::kernel {

class InterruptLine; // host internal: one per hardware line

class Interrupt {
  public:
    Interrupt() = default;
    ~Interrupt() { disconnect(); }
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    // IoConnectInterrupt: from now on `isr` serves the line the resource names. Returns
    // STATUS_INVALID_PARAMETER for an unknown vector, STATUS_OBJECT_NAME_COLLISION when the line
    // already has a routine, STATUS_INVALID_DEVICE_REQUEST when this object is already connected.
    NTSTATUS connect(const InterruptResource& resource, std::function<bool()> isr);
    // Detaches the routine; waits until a running call of it has returned. Safe to repeat.
    void disconnect();
    bool connected() const;

    // KeSynchronizeExecution: runs `body` at interrupt level, shut out from the service routine.
    // Works (as a plain call under the object's lock) also while not connected.
    template <class F> auto synchronize(F&& body) -> decltype(body()) {
        SyncScope scope(*this);
        return body();
    }

  private:
    struct SyncScope {
        explicit SyncScope(Interrupt& i);
        ~SyncScope();
        Interrupt& owner;
        InterruptLine* line;
    };
    mutable std::mutex mutex_; // guards line_ and retired_
    std::shared_ptr<InterruptLine> line_;
    // line_ as synchronize reads it, without the lock. A line once connected stays alive with
    // this object (retired_), so a caller that read it just before a disconnect still holds it.
    std::atomic<InterruptLine*> active_{nullptr};
    std::vector<std::shared_ptr<InterruptLine>> retired_;
    std::recursive_mutex idleLock_; // synchronize while not connected
};

// A deferred procedure. queue() from any context; the routine runs later at dispatch level,
// once per queueing that found it not yet queued. The destructor takes it off the queue and waits
// for a run in progress, so a routine must not destroy its own Dpc.
class Dpc {
  public:
    Dpc() = default;
    explicit Dpc(std::function<void()> routine) : routine_(std::move(routine)) {}
    ~Dpc();
    Dpc(const Dpc&) = delete;
    Dpc& operator=(const Dpc&) = delete;

    void initialize(std::function<void()> routine) { routine_ = std::move(routine); }
    // KeInsertQueueDpc: false when it was already waiting to run.
    bool queue();
    // KeRemoveQueueDpc: true when it was waiting and is no longer.
    bool remove();

    // Host side.
    void run();
    std::atomic<bool> queued{false};
    // Host time of the interrupt that queued it (-1: queued outside an interrupt routine).
    std::atomic<int64_t> raisedAt{-1};

  private:
    std::function<void()> routine_;
};

// A one-shot or periodic timer that queues a Dpc at each expiry, on the host clock (real or
// virtual). Set and cancel from any context but interrupt level.
class Timer {
  public:
    Timer() = default;
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // KeSetTimerEx: first expiry `due` from now, then every `period` (zero: once). Returns true
    // when the timer was already set (it is set anew).
    bool set(std::chrono::nanoseconds due, std::chrono::nanoseconds period, Dpc* dpc);
    // KeCancelTimer: true when it was set.
    bool cancel();

  private:
    uint64_t id_ = 0; // host timer entry, 0 when not set
    mutable std::mutex mutex_;
};

} // namespace zel::kernel
