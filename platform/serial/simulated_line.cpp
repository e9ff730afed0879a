#include "platform/serial/simulated_line.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zel::serial {

namespace {

std::mutex& linesLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::shared_ptr<SimulatedLine>>& lines() {
    static std::map<std::string, std::shared_ptr<SimulatedLine>> all;
    return all;
}

int msUntil(SimulatedLine::Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SimulatedLine::Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

void SimulatedLine::sent(std::size_t n, const std::unique_lock<std::mutex>&) {
    sent_ += n;
}

void SimulatedLine::taken(std::size_t n) {
    {
        std::lock_guard lock(mutex_);
        taken_ += n;
    }
    changed_.notify_all();
}

void SimulatedLine::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void SimulatedLine::written(std::size_t n) {
    std::lock_guard lock(mutex_);
    written_ += n;
}

bool SimulatedLine::catchUp(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    if (!changed_.wait_until(lock, deadline, [this] { return closed_ || taken_ >= written_; }))
        written_ = taken_; // stuck: what it has not taken is lost, as on a line without a listener
    return !closed_;
}

void SimulatedLine::awaitArrival(int fd, Clock::time_point deadline) {
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0)
            return;
        const uint64_t due = sent_ - received_;
        if (static_cast<uint64_t>(queued) >= due)
            return;
        if (msUntil(deadline) == 0) {
            received_ = sent_ - static_cast<uint64_t>(queued); // read by someone else
            return;
        }
        // The kernel moves the bytes in one piece as a rule; while part of them is there, poll would
        // not wait.
        if (queued > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, std::min(msUntil(deadline), 50));
    }
}

void SimulatedLine::awaitTaken(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    catchUp(lock, deadline);
}

ssize_t SimulatedLine::read(int fd, void* buf, std::size_t n, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (catchUp(lock, deadline))
        awaitArrival(fd, deadline);
    for (;;) {
        const ssize_t r = ::read(fd, buf, n);
        if (r > 0)
            received_ += static_cast<uint64_t>(r);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

bool SimulatedLine::discardReceived(int fd, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The answers are let arrive first: a flush does not reach bytes the kernel is still moving
    // across, which would come after it and be taken for the answer to the next command.
    if (catchUp(lock, deadline))
        awaitArrival(fd, deadline);
    if (::tcflush(fd, TCIFLUSH) != 0)
        return false;
    received_ = sent_;
    return true;
}

std::shared_ptr<SimulatedLine> attachSimulatedLine(const std::string& devicePath) {
    auto line = std::make_shared<SimulatedLine>();
    std::lock_guard lock(linesLock());
    lines()[devicePath] = line;
    return line;
}

void detachSimulatedLine(const std::string& devicePath) {
    std::shared_ptr<SimulatedLine> line;
    {
        std::lock_guard lock(linesLock());
        auto it = lines().find(devicePath);
        if (it == lines().end())
            return;
        line = it->second;
        lines().erase(it);
    }
    line->close();
}

std::shared_ptr<SimulatedLine> simulatedLineOf(const std::string& devicePath) {
    std::lock_guard lock(linesLock());
    auto it = lines().find(devicePath);
    return it == lines().end() ? nullptr : it->second;
}

} // namespace zel::serial
