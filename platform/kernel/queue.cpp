#include "platform/kernel/queue.h"

#include <utility>
#include <vector>

namespace zel::kernel {

NTSTATUS DriverManagedQueue::queueIrp(Irp& irp) {
    {
        std::lock_guard lock(mutex_);
        if (busy_) {
            waiting_.push_back(&irp);
            return STATUS_PENDING;
        }
        busy_ = true;
        runner_ = std::this_thread::get_id();
    }
    run(&irp);
    return STATUS_PENDING;
}

void DriverManagedQueue::startNextPacket() {
    Irp* next = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        next = waiting_.front();
        waiting_.pop_front();
        // Called from inside the start routine: let the running loop take it, so that a long
        // queue does not nest start routines ever deeper on one stack.
        if (runner_ == std::this_thread::get_id()) {
            deferred_ = next;
            return;
        }
        runner_ = std::this_thread::get_id();
    }
    run(next);
}

// The caller made this thread the runner, under the lock that took `irp`.
void DriverManagedQueue::run(Irp* irp) {
    while (irp) {
        if (startIo_)
            startIo_(*irp);
        else {
            irp->complete(STATUS_INVALID_DEVICE_REQUEST);
            startNextPacket();
        }
        std::lock_guard lock(mutex_);
        irp = std::exchange(deferred_, nullptr); // only ever left by this thread's start routine
        if (!irp && runner_ == std::this_thread::get_id())
            runner_ = std::thread::id();
    }
}

void DriverManagedQueue::cleanUp(FileObject* file) {
    std::vector<Irp*> cancelled;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (!file || (*it)->fileObject() == file) {
                cancelled.push_back(*it);
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Irp* irp : cancelled) {
        irp->markCancelled();
        irp->complete(STATUS_CANCELLED, 0);
    }
}

bool DriverManagedQueue::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

size_t DriverManagedQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

} // namespace zel::kernel

namespace zel::kernel {

NTSTATUS DriverManagedQueue::queueTransfer(Irp& irp) {
    if (irp.length() == 0) {
        irp.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    return queueIrp(irp);
}

NTSTATUS DriverManagedQueue::cleanUpAndComplete(Irp& irp) {
    cleanUp(irp.fileObject());
    irp.complete(STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

} // namespace zel::kernel
