#pragma once
// Single-instance locks (the named mutex a program takes to refuse a second copy).
//
// A lock is an exclusive flock on <root>/locks/<name>.lock: the kernel frees it when the holder
// closes it or dies, so a killed first copy never blocks the next start.
#include <memory>
#include <string>

namespace zel::os {

class InstanceLock {
  public:
    // Takes the lock at once, or returns nullptr when another holder (another process, or another
    // lock object in this one) has it; *alreadyHeld tells that case from a failure to make the file.
    static std::unique_ptr<InstanceLock> acquire(const std::string& name, bool* alreadyHeld = nullptr,
                                                 std::string* error = nullptr);
    // Takes the lock, waiting while another holder has it; nullptr only when the lock file cannot
    // be made. For work that must not run twice at once on one machine but may queue.
    static std::unique_ptr<InstanceLock> waitFor(const std::string& name, std::string* error = nullptr);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace zel::os
