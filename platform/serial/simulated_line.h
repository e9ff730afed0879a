#pragma once
// The line between a port and a simulated device of this process that serves the far end of its
// pseudo-terminal (platform/hw).
//
// A device on a real line has a command as soon as its last byte is out and answers within a few
// milliseconds, whatever load the computer carries. A simulated one hears of the command only once
// the kernel has moved the bytes across the pseudo-terminal and the device's thread has run, and
// its answer reaches the port only once the kernel has moved it back: work that a loaded machine
// may hold back for longer than a reader's whole reply window, so that the device would seem late,
// or absent, or its late answer would be taken for the answer to the next command. The line counts
// what goes each way, and the port waits for the device's side to catch up before it says that
// its bytes have gone or what it has received: on such a line the device takes no time, as on a
// real one, and what a reader makes of an exchange does not depend on the load.
//
// Only the port layer of this process writes and reads the line; the counts are taken again from
// the line when a wait runs out (a device whose thread has not run for seconds is not late but
// stuck, and no wait holds a window for ever).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace zel::serial {

class SimulatedLine {
  public:
    using Clock = std::chrono::steady_clock;

    // ---- The device's side.
    // Held while the device writes to the line, so that a purge never falls between its bytes and
    // their count.
    std::unique_lock<std::mutex> holdForSending() { return std::unique_lock<std::mutex>(mutex_); }
    // Counts `n` bytes the device wrote, under the hold.
    void sent(std::size_t n, const std::unique_lock<std::mutex>& hold);
    // Counts `n` bytes the device took off the line and dealt with (answered, or dropped).
    void taken(std::size_t n);
    // The device is gone: nothing waits for it any more.
    void close();

    // ---- The port's side, `fd` being the port's end of the pseudo-terminal.
    void written(std::size_t n);
    // Waits until the device has taken every byte written to it.
    void awaitTaken(Clock::time_point deadline);
    // Reads what has arrived, once everything the device has sent has arrived: the count, 0 when
    // nothing has, or -1 (errno set).
    ssize_t read(int fd, void* buf, std::size_t n, Clock::time_point deadline);
    // Discards what has arrived, the device's answers to everything written included.
    bool discardReceived(int fd, Clock::time_point deadline);

  private:
    // Waits, holding the line, until the device has taken every byte written to it; true when it
    // is still there.
    bool catchUp(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
    // Waits, holding the line, until every byte the device has sent can be read at fd.
    void awaitArrival(int fd, Clock::time_point deadline);

    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t written_ = 0;  // by the port
    uint64_t taken_ = 0;    // of them, by the device
    uint64_t sent_ = 0;     // by the device
    uint64_t received_ = 0; // of them, read or discarded by the port
    bool closed_ = false;
};

// The device's side: makes the line of a pseudo-terminal whose far end the device serves, and
// removes it when the device goes (the line is closed, so a port that still has it waits no more).
std::shared_ptr<SimulatedLine> attachSimulatedLine(const std::string& devicePath);
void detachSimulatedLine(const std::string& devicePath);
// The port's side: the line of the pseudo-terminal at devicePath, when a device of this process
// serves it.
std::shared_ptr<SimulatedLine> simulatedLineOf(const std::string& devicePath);

} // namespace zel::serial
