#include "platform/kernel/sync.h"

#include "platform/kernel/host_state.h"
#include "platform/os/thread_guard.h"

#include <string>
#include <utility>

namespace zel::kernel {

void KernelEvent::set() {
    std::lock_guard lock(mutex_);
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
    std::unique_lock lock(mutex_);
    auto ready = [this] { return signalled_; };
    if (timeout) {
        if (!cv_.wait_for(lock, *timeout, ready))
            return false;
    } else {
        cv_.wait(lock, ready);
    }
    if (type_ == EventType::Synchronization)
        signalled_ = false;
    return true;
}

NTSTATUS SystemThread::start(std::function<void()> body) {
    if (thread_.joinable() || !body)
        return STATUS_INSUFFICIENT_RESOURCES;
    try {
        thread_ = std::thread([body = std::move(body)] {
            os::guardedRun(body, [](const char* what) { traceThreadFailure("System thread", what); });
        });
    } catch (const std::system_error&) {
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
