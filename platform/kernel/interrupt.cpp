#include "platform/kernel/interrupt.h"

#include "platform/kernel/host_internal.h"

namespace zel::kernel {

// ---- InterruptLine ------------------------------------------------------------------------------

namespace {
// A routine that keeps returning true while the line stays up is given this many calls per
// delivery; the clock's poll serves the line again at its next step.
constexpr int kMaxServicePasses = 64;
} // namespace

bool InterruptLine::tryAcquire() {
    int free = kFree;
    if (!state_.compare_exchange_strong(free, kHeld))
        return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void InterruptLine::enter() {
    const auto me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) { // only this thread could have set it
        ++depth_;
        return;
    }
    int seen = kFree;
    if (!state_.compare_exchange_strong(seen, kHeld)) {
        // Taken: say so and sleep until it is let go, then take it as waited for (others may be).
        while (state_.exchange(kWaitedFor) != kFree)
            state_.wait(kWaitedFor);
    }
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
}

void InterruptLine::release() {
    depth_ = 0;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    if (state_.exchange(kFree) == kWaitedFor)
        state_.notify_all();
}

void InterruptLine::leave() {
    if (--depth_ > 0)
        return;
    release();
    // A rise that came while the lock was held is served now, by the one who held it.
    if (pending_.load())
        deliver();
}

void InterruptLine::deliver() {
    while (pending_.load()) {
        // Whoever holds the lock (this thread inside the routine or a synchronize body, or
        // another thread) serves the rise when it lets go: leave() looks at pending_ afterwards.
        if (!tryAcquire())
            return;
        pending_.store(false);
        detail::InterruptTimeScope at(function_.currentTime());
        for (int pass = 0; isr_ && pass < kMaxServicePasses && function_.interruptAsserted(); ++pass) {
            if (!isr_())
                break;
        }
        release();
    }
}

void InterruptLine::lineChanged(bool asserted) {
    if (!asserted)
        return;
    pending_.store(true);
    deliver();
}

void InterruptLine::poll() {
    if (function_.interruptAsserted())
        lineChanged(true);
}

bool InterruptLine::attach(std::function<bool()> isr) {
    enter();
    const bool free = !isr_;
    if (free)
        isr_ = std::move(isr);
    leave();
    if (free)
        poll(); // a line already up is served at once
    return free;
}

void InterruptLine::detach() {
    enter();
    isr_ = nullptr;
    leave();
}

// ---- Interrupt ----------------------------------------------------------------------------------

NTSTATUS Interrupt::connect(const InterruptResource& resource, std::function<bool()> isr) {
    std::shared_ptr<InterruptLine> line = detail::lineForVector(resource.vector);
    if (!line || !isr)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard lock(mutex_);
        if (line_)
            return STATUS_INVALID_DEVICE_REQUEST;
        line_ = line;
        active_.store(line.get(), std::memory_order_release);
    }
    if (!line->attach(std::move(isr))) {
        std::lock_guard lock(mutex_);
        active_.store(nullptr, std::memory_order_release);
        retired_.push_back(std::move(line_));
        return STATUS_OBJECT_NAME_COLLISION;
    }
    return STATUS_SUCCESS;
}

void Interrupt::disconnect() {
    std::shared_ptr<InterruptLine> line;
    {
        std::lock_guard lock(mutex_);
        active_.store(nullptr, std::memory_order_release);
        line = line_;
        if (line_)
            retired_.push_back(std::move(line_));
        line_.reset();
    }
    if (line)
        line->detach();
}

bool Interrupt::connected() const {
    std::lock_guard lock(mutex_);
    return line_ != nullptr;
}

Interrupt::SyncScope::SyncScope(Interrupt& i) : owner(i), line(i.active_.load(std::memory_order_acquire)) {
    if (line)
        line->enter();
    else
        owner.idleLock_.lock();
}

Interrupt::SyncScope::~SyncScope() {
    if (line)
        line->leave();
    else
        owner.idleLock_.unlock();
}

// ---- Dpc and Timer ------------------------------------------------------------------------------

Dpc::~Dpc() {
    detail::dequeueDpc(this);
    detail::waitDpcNotRunning(this);
}

bool Dpc::queue() {
    if (queued.exchange(true))
        return false;
    raisedAt.store(detail::interruptTimeNow());
    detail::enqueueDpc(this);
    return true;
}

bool Dpc::remove() {
    return detail::dequeueDpc(this);
}

void Dpc::run() {
    if (!routine_)
        return;
    const int64_t raised = raisedAt.exchange(-1);
    if (raised < 0) {
        routine_();
        return;
    }
    detail::InterruptTimeScope at(raised); // queued by an interrupt routine: its clock goes on
    routine_();
}

bool Timer::set(std::chrono::nanoseconds due, std::chrono::nanoseconds period, Dpc* dpc) {
    std::lock_guard lock(mutex_);
    const bool wasSet = id_ != 0 && detail::cancelTimer(id_);
    id_ = detail::addTimer(detail::nowNs() + std::max<int64_t>(0, due.count()),
                           std::max<int64_t>(0, period.count()), dpc);
    return wasSet;
}

bool Timer::cancel() {
    std::lock_guard lock(mutex_);
    const bool wasSet = id_ != 0 && detail::cancelTimer(id_);
    id_ = 0;
    return wasSet;
}

} // namespace zel::kernel
