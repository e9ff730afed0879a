#pragma once
// What the library needs of the machine: serial lines by COM number, the shared block
// "AxisZelMem", and the wake-up event "evTele" of the sender threads.
#include <cstdint>
#include <memory>

#include "platform/serial/serial_port.h"
#include "zeltele/com_ports.h"

namespace zeltele {

inline constexpr const char* kTeleEventName = "evTele";

class TelePlatform {
  public:
    virtual ~TelePlatform() = default;
    // Opens COM port `comNumber` with the given line settings; nullptr when it cannot be opened
    // or set up.
    virtual std::unique_ptr<SerialLine> openLine(int comNumber, const zel::serial::LineSettings& line) = 0;
    // Creates or opens "AxisZelMem" (kAxisZelMemBytes) and maps all of it for the platform's
    // lifetime; nullptr when that fails (for instance a block of another size).
    virtual void* mapAxisBlock() = 0;
    // The wake-up event: set by a new command, waited on and reset by the sender thread.
    virtual void setWake() = 0;
    virtual void resetWake() = 0;
    virtual void waitWake(uint32_t timeoutMs) = 0;
};

// The platform of this machine: serial ports through the COM port map, named shared memory and
// named events of the machine root.
class MachineTelePlatform final : public TelePlatform {
  public:
    MachineTelePlatform();
    ~MachineTelePlatform() override;
    std::unique_ptr<SerialLine> openLine(int comNumber, const zel::serial::LineSettings& line) override;
    void* mapAxisBlock() override;
    void setWake() override;
    void resetWake() override;
    void waitWake(uint32_t timeoutMs) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zeltele
