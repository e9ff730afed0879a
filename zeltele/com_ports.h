#pragma once
// The table of open COM ports and the byte writer. A frame is written under its port's lock, so
// frames from the caller's thread (open) and the sender thread never interleave on one line.
#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "common/TTeleCommand.h"
#include "platform/serial/serial_port.h"
#include "zeltele/tele_clock.h"
#include "zeltele/tele_core.h"

namespace zeltele {

// One open serial line as the byte writer sees it.
class SerialLine {
  public:
    virtual ~SerialLine() = default;
    // Bytes waiting in the output queue; -1 when the device cannot tell.
    virtual int outputQueue() = 0;
    virtual void writeByte(uint8_t b) = 0;
};

// The baud rate of a line speed code: 1, 2, 4, 9, 19 and 38 for 1200 to 38400 baud (the codes the
// telemetry set-up stores); any other code gives 9600.
uint32_t baudOfCode(uint8_t code);
// Line settings of a camera: its baud code, 8 data bits, one stop bit, the protocol's parity.
zel::serial::LineSettings lineSettingsFor(const TTeleCommand& rec);

inline constexpr int kOutputQueueLimit = 8;
inline constexpr int kWriteTries = 100;

// Writes one byte once fewer than kOutputQueueLimit bytes wait to go out, trying kWriteTries times
// 1 ms apart; after that the byte is dropped. Returns 0 either way.
int WriteComByte(SerialLine& line, uint8_t byte, TeleClock& clock);

class ComPortTable final : public FrameOutput {
  public:
    using Opener =
        std::function<std::unique_ptr<SerialLine>(int comNumber, const zel::serial::LineSettings&)>;
    ComPortTable(TeleClock& clock, Opener opener);

    bool isOpen(int port);
    // Opens COM port `port` with the given line unless it is open; false when it cannot be opened
    // (the entry stays empty, so the next open tries again).
    bool open(int port, const zel::serial::LineSettings& line);
    void close(int port);
    // Frames for a port that is not open are lost.
    void writeFrame(int comPort, std::span<const uint8_t> frame) override;

  private:
    struct Entry {
        std::mutex lock;
        std::unique_ptr<SerialLine> line;
    };
    TeleClock& clock_;
    Opener opener_;
    std::array<Entry, kPortCount> ports_;
};

} // namespace zeltele
