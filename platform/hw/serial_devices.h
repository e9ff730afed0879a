#pragma once
// Devices on COM ports, each on its own pseudo-terminal: the switchers of both protocols, the
// digital-input board, the watchdog board and PTZ cameras. A device takes bytes only while the
// line is set to its own rate (and parity); bytes sent at another setting are counted as garbled
// and dropped. Replies go out at once: a port of this process finds them there as soon as its
// command has gone, however late the machine's serial thread runs (platform/serial/simulated_line.h).
//
// Protocols, device side:
// - Old-protocol switcher (9600): FF 02 30 30 03 asks for identity; the reply is STX, "0" + low
//   and high nibble of (type - 100), six "0", ETX. Any other byte selects that camera on its
//   output.
// - "Nx4" switcher (19200): "Z" asks for identity; the reply is STX, "0" + low and high nibble of
//   (type - 400), "0", "0", "2" ("1" for the old kind), "0", "0", "0", ETX. A byte 0x80 + n x 32 + c
//   puts camera c on output n (0-3). Console keys go out as single bytes when pressed.
// - Digital-input board (19200): 0x40 + 4m + q polls module m and sets its outputs to q (bit 0:
//   output 9, bit 1: output 10). Reply STX, low, high, ETX of the module's 11 lines; a 9-input
//   module echoes q in bits 9-10; an 8-input module answers a q other than 0 with the error
//   nibble (high byte 0xF0 set); an empty place does not answer.
// - Watchdog board (19200): "v" -> "p"; "q" -> "q"; "r" -> "r"; "p" -> "p", inputs low, inputs
//   high, ETX; "s" -> "s" and the restart test: it would restart the computer 15 s later.
// - PTZ camera: takes the frames of its protocol (1-15 as ZelTele numbers them), checks them and
//   records them.
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hw/pci_device.h"
#include "platform/serial/simulated_line.h"
#include "platform/hw/video_source.h"

namespace zel::hw {

class SerialDevice {
public:
    SerialDevice(std::string kind, int comPort, uint32_t baud, bool evenParity);
    virtual ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    const std::string& kind() const { return kind_; }
    int comPort() const { return comPort_; }
    uint32_t baud() const { return baud_; }
    bool evenParity() const { return evenParity_; }

    // Opens the pseudo-terminal (raw, at the device's rate). Throws std::runtime_error.
    void openPty();
    void closePty();
    const std::string& ptyPath() const { return ptyPath_; }
    int masterFd() const { return master_; }

    // The machine's serial thread: bytes are waiting on the master side / time passes.
    void onReadable(Nanoseconds now);
    virtual void onTick(Nanoseconds now) {}
    // When onTick has something to do next (steady-clock ns); the maximum when nothing waits for
    // time, so the serial thread sleeps until bytes come.
    virtual Nanoseconds nextTickAt() const { return std::numeric_limits<Nanoseconds>::max(); }

    // Everything taken at the right setting, and the count of bytes dropped for a wrong one.
    std::vector<uint8_t> receivedBytes() const;
    uint64_t garbledBytes() const { return garbled_; }

protected:
    virtual void received(uint8_t byte, Nanoseconds now) = 0;
    void send(const std::vector<uint8_t>& bytes);
    bool lineMatches() const;

    mutable std::mutex mutex_; // guards the state of subclasses and received_

private:
    std::string kind_;
    int comPort_;
    uint32_t baud_;
    bool evenParity_;
    int master_ = -1;
    int slave_ = -1; // kept open so the line keeps its settings between openers
    std::string ptyPath_;
    std::shared_ptr<serial::SimulatedLine> line_; // what went each way, for the ports of this process
    std::vector<uint8_t> received_;
    std::atomic<uint64_t> garbled_{0};
};

// Switchers put cameras on outputs; each output is a video source for capture inputs.
class SerialSwitcher : public SerialDevice {
public:
    SerialSwitcher(std::string kind, int comPort, uint32_t baud, int outputs,
                   std::vector<std::shared_ptr<VideoSource>> inputs);
    std::shared_ptr<VideoSource> output(int n);
    int selected(int n) const; // camera on output n, -1 none

protected:
    void select(int n, int camera);

private:
    class Output;
    std::vector<std::shared_ptr<VideoSource>> inputs_;
    std::vector<std::atomic<int>> selected_;
};

class OldProtocolSwitcher : public SerialSwitcher {
public:
    OldProtocolSwitcher(int comPort, int typeCode, std::vector<std::shared_ptr<VideoSource>> inputs,
                        uint32_t baud = 9600);

protected:
    void received(uint8_t byte, Nanoseconds now) override;

private:
    int typeCode_;
    std::vector<uint8_t> frame_;
    bool inFrame_ = false;
};

class Nx4Switcher : public SerialSwitcher {
public:
    Nx4Switcher(int comPort, int typeCode, bool oldKind, std::vector<std::shared_ptr<VideoSource>> inputs,
                uint32_t baud = 19200);
    // A key of the switcher's console: sent to the host at once.
    void pressKey(uint8_t key);

protected:
    void received(uint8_t byte, Nanoseconds now) override;

private:
    int typeCode_;
    bool oldKind_;
};

class DigitalInputBoard : public SerialDevice {
public:
    // Module kinds 0 (none), 8, 9 or 11, for the four places.
    DigitalInputBoard(int comPort, std::vector<int> modules, uint32_t baud = 19200);
    void setInputs(int module, uint16_t lines);
    int outputs(int module) const; // last q set, -1 never

protected:
    void received(uint8_t byte, Nanoseconds now) override;

private:
    std::vector<int> kinds_;
    uint16_t inputs_[4] = {};
    int outputs_[4] = {-1, -1, -1, -1};
};

class WatchdogBoard : public SerialDevice {
public:
    explicit WatchdogBoard(int comPort, uint32_t baud = 19200);
    void setInputs(uint16_t lines);
    // When the restart test was asked for (steady-clock ns), or -1.
    Nanoseconds restartRequestedAt() const;

protected:
    void received(uint8_t byte, Nanoseconds now) override;

private:
    uint16_t inputs_ = 0;
    Nanoseconds restartAt_ = -1;
};

struct PtzFrame {
    std::vector<uint8_t> bytes;
    int address = -1;
    bool checkOk = false;
};

class PtzCamera : public SerialDevice {
public:
    // `protocol` 1-15 (12 has no serial frames and is refused by the description).
    PtzCamera(int comPort, int protocol, int address, uint32_t baud);
    int protocol() const { return protocol_; }
    int address() const { return address_; }
    std::vector<PtzFrame> frames() const;
    void onTick(Nanoseconds now) override;
    Nanoseconds nextTickAt() const override;

    static bool protocolUsesEvenParity(int protocol) { return protocol == 6 || protocol == 15; }

protected:
    void received(uint8_t byte, Nanoseconds now) override;

private:
    void extract(bool flush);
    int protocol_;
    int address_;
    std::vector<uint8_t> pending_;
    Nanoseconds lastByte_ = 0;
    std::vector<PtzFrame> frames_;
};

} // namespace zel::hw
