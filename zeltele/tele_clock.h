#pragma once
// Time for due times, repeats and the pauses inside a command. Monotonic, so setting the wall
// clock never holds back or hurries a repeating command; injectable, so tests step it by hand.
#include <chrono>
#include <cstdint>
#include <thread>

namespace zeltele {

class TeleClock {
  public:
    virtual ~TeleClock() = default;
    // Milliseconds on a monotonic scale; always above 0, so a due time of 0 means "due now".
    virtual uint64_t nowMs() = 0;
    // Pauses the calling thread (the waits that some protocols need between frames).
    virtual void sleepMs(uint32_t ms) = 0;
};

class SteadyTeleClock final : public TeleClock {
  public:
    uint64_t nowMs() override {
        using namespace std::chrono;
        return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) + 1;
    }
    void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

} // namespace zeltele
