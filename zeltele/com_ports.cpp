/*
 * Turns a camera record's speed code and protocol into line settings, and writes frames byte by
 * byte to the serial line held for each COM port. open() has the opener make a line, close()
 * destroys it, and writeFrame() uses it in between. Each of them holds that port's own lock, so a
 * slow line does not hold up frames for another port.
 */
#include "zeltele/com_ports.h"

namespace zeltele {

uint32_t baudOfCode(uint8_t code) {
    switch (code) {
    case 1:
        return 1200;
    case 2:
        return 2400;
    case 4:
        return 4800;
    case 19:
        return 19200;
    case 38:
        return 38400;
    default:
        return 9600;
    }
}

zel::serial::LineSettings lineSettingsFor(const TTeleCommand& rec) {
    zel::serial::LineSettings line;
    line.baud = baudOfCode(rec.BaudCode);
    line.dataBits = 8;
    line.stopBits = 1;
    const ProtocolRow* row = protocolRow(rec.Protocol);
    // A protocol without a row in the table gets no parity.
    line.parity = row && row->evenParity ? zel::serial::Parity::Even : zel::serial::Parity::None;
    return line;
}

int WriteComByte(SerialLine& line, uint8_t byte, TeleClock& clock) {
    for (int attempt = 0; attempt < kWriteTries; ++attempt) {
        // A queue length of -1 (unknown) is below the limit too, so such a device is written to at
        // once.
        if (line.outputQueue() < kOutputQueueLimit) {
            line.writeByte(byte);
            return 0;
        }
        clock.sleepMs(1);
    }
    return 0; // a line that does not drain loses the byte
}

ComPortTable::ComPortTable(TeleClock& clock, Opener opener) : clock_(clock), opener_(std::move(opener)) {}

bool ComPortTable::isOpen(int port) {
    if (port < 0 || port >= kPortCount)
        return false;
    std::lock_guard lock(ports_[port].lock);
    return ports_[port].line != nullptr;
}

bool ComPortTable::open(int port, const zel::serial::LineSettings& line) {
    if (port < 0 || port >= kPortCount)
        return false;
    Entry& e = ports_[port];
    std::lock_guard lock(e.lock);
    // A line that is already open keeps its settings; `line` counts only while the entry is empty.
    if (!e.line)
        e.line = opener_(port, line);
    return e.line != nullptr;
}

void ComPortTable::close(int port) {
    if (port < 0 || port >= kPortCount)
        return;
    Entry& e = ports_[port];
    std::lock_guard lock(e.lock);
    e.line.reset();
}

void ComPortTable::writeFrame(int comPort, std::span<const uint8_t> frame) {
    if (comPort < 0 || comPort >= kPortCount)
        return;
    Entry& e = ports_[comPort];
    std::lock_guard lock(e.lock);
    if (!e.line)
        return;
    // On a line that does not drain, every byte can take 100 waits of 1 ms, and close() waits for
    // the lock meanwhile.
    for (uint8_t b : frame)
        WriteComByte(*e.line, b, clock_);
}

} // namespace zeltele
