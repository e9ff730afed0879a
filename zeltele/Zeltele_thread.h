#pragma once
// The sender thread: wakes on "evTele" or every 250 ms, resets the event, serves the due slots.
#include <atomic>
#include <thread>

#include "zeltele/tele_core.h"
#include "zeltele/tele_platform.h"

namespace zeltele {

inline constexpr uint32_t kTeleWaitMs = 250;

class TTeleThread {
  public:
    // Starts running at once.
    TTeleThread(TeleCore& core, TelePlatform& platform);
    // Terminates and waits for the end.
    ~TTeleThread();
    TTeleThread(const TTeleThread&) = delete;
    TTeleThread& operator=(const TTeleThread&) = delete;

    // Asks the loop to end after its current wait and pass, and wakes it.
    void Terminate();
    void WaitFor();

  private:
    void Execute();
    TeleCore& core_;
    TelePlatform& platform_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> failureTold_{false};
    std::thread thread_;
};

} // namespace zeltele
