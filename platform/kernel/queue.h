#pragma once
// A driver-managed request queue served one request at a time (StartIo-shaped).
//
// The dispatch routine hands a request to queueIrp and returns STATUS_PENDING. When the queue is
// idle the start routine runs at once in the calling thread; otherwise the request waits. The
// start routine (or whatever finishes the request later) completes it and then calls
// startNextPacket, which runs the next waiting request or leaves the queue idle. Requests of one
// queue therefore never overlap. Runs at passive level.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/kernel/irp.h"

namespace zel::kernel {

class DriverManagedQueue {
  public:
    DriverManagedQueue() = default;
    explicit DriverManagedQueue(std::function<void(Irp&)> startIo) : startIo_(std::move(startIo)) {}
    DriverManagedQueue(const DriverManagedQueue&) = delete;
    DriverManagedQueue& operator=(const DriverManagedQueue&) = delete;

    void initialize(std::function<void(Irp&)> startIo) { startIo_ = std::move(startIo); }

    // Queues `irp` (starting it when idle) and returns STATUS_PENDING.
    NTSTATUS queueIrp(Irp& irp);
    // Called once the current request is completed: starts the next one or goes idle.
    void startNextPacket();
    // Completes every waiting request of `file` (all of them for nullptr) with STATUS_CANCELLED.
    // The request being carried out is not touched.
    void cleanUp(FileObject* file);

    // The dispatch routines a queued device shares: a read or write of no bytes completes at once,
    // any other goes to the queue; a cleanup cancels the opener's waiting requests and completes.
    NTSTATUS queueTransfer(Irp& irp);
    NTSTATUS cleanUpAndComplete(Irp& irp);

    bool busy() const;
    size_t waiting() const;

  private:
    void run(Irp* irp);

    std::function<void(Irp&)> startIo_;
    mutable std::mutex mutex_;
    std::deque<Irp*> waiting_;
    bool busy_ = false;
    std::thread::id runner_;  // thread inside the start routine, if any
    Irp* deferred_ = nullptr; // next request picked by startNextPacket inside the start routine
};

} // namespace zel::kernel
