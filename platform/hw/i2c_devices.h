#pragma once
// Devices on a Bt878 board's I2C bus: the crosspoint switch chips, the relay board, the 24-input
// switch, and the watchdog with its keep-alive. Each records what it received (for tests) and can
// be told not to acknowledge.
//
// Addresses are the first byte of a transfer (the 7-bit address shifted left, write bit clear).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hw/pci_device.h"
#include "platform/hw/video_source.h"

namespace zel::hw {

struct I2cTransfer {
    uint8_t address = 0;
    std::vector<uint8_t> bytes; // after the address byte
    Nanoseconds time = 0;
    bool acknowledged = false;
};

class I2cDevice {
public:
    explicit I2cDevice(uint8_t address) : address_(address) {}
    virtual ~I2cDevice() = default;

    uint8_t address() const { return address_; }
    void setAcknowledge(bool on) { acknowledge_ = on; }
    bool acknowledges() const { return acknowledge_; }

    // A write transfer from the bus master; returns whether the device acknowledged. A device
    // that does not acknowledge does not act on the bytes either.
    bool write(const std::vector<uint8_t>& bytes, Nanoseconds now);
    // A read transfer: the byte the device returns (0xFF when it does not answer).
    virtual uint8_t read(Nanoseconds now) { return 0xFF; }

    // The master driving the lines directly (bit-banging): their levels at `now`.
    virtual void lines(bool scl, bool sda, Nanoseconds now) {}
    // Whether the device holds the clock line low at `now`.
    virtual bool holdsClockLow(Nanoseconds now) const { return false; }

    std::vector<I2cTransfer> received() const;
    void clearReceived();

protected:
    virtual void onWrite(const std::vector<uint8_t>& bytes, Nanoseconds now) = 0;

private:
    uint8_t address_;
    std::atomic<bool> acknowledge_{true};
    mutable std::mutex mutex_;
    std::vector<I2cTransfer> received_;
};

// One crosspoint switch of up to four chips (addresses 0x90, 0x96, 0x92, 0x94 for chips 0-3), six
// camera inputs each (camera v = input v mod 6 of chip v / 6) and eight outputs. A write
// (output k x 32, input r x 32 + 0x19 to connect or + 0x1B to disconnect) sets chip's output k.
// An output shows the camera of the first chip that connects it. The chips keep their connections
// while the board is powered, so an installation may find outputs already connected (`connected`).
class CrosspointSwitch {
public:
    static constexpr uint8_t kChipAddress[4] = {0x90, 0x96, 0x92, 0x94};
    static constexpr int kInputsPerChip = 6;
    static constexpr int kOutputs = 8;

    // `chips` 1-4 (the others do not answer); `inputs` up to 24 sources (null for none);
    // `connected`: the input (0-23, -1 none) on each output at the start, outputs 0 onwards.
    CrosspointSwitch(int chips, std::vector<std::shared_ptr<VideoSource>> inputs,
                     const std::vector<int>& connected = {});

    std::vector<std::shared_ptr<I2cDevice>> devices() const;
    std::shared_ptr<VideoSource> output(int k) const;
    // The input (0-23) on output k, or -1.
    int connectedInput(int k) const;

private:
    class Chip;
    class Output;
    std::vector<std::shared_ptr<Chip>> chips_;
    std::vector<std::shared_ptr<VideoSource>> inputs_;
};

// The relay board (address 0x00): three-byte writes. Third byte with bit 6 clear: output
// (value >> 7) & 1 of the 16-bit value (second, third byte) shows camera value & 0x7F. Bit 6 set:
// relay (b & 7) x 8 + ((b >> 3) & 7) to state b >> 7.
class RelayBoard : public I2cDevice {
public:
    explicit RelayBoard(std::vector<std::shared_ptr<VideoSource>> inputs);
    std::shared_ptr<VideoSource> output(int k) const;
    int selected(int k) const;   // camera on output 0 or 1, -1 none
    int relay(int a) const;      // state of relay 0-63: -1 never set, 0 or 1

protected:
    void onWrite(const std::vector<uint8_t>& bytes, Nanoseconds now) override;

private:
    class Output;
    std::vector<std::shared_ptr<VideoSource>> inputs_;
    std::atomic<int> selected_[2] = {-1, -1};
    std::atomic<int> relays_[64];
};

// The switch at address 0x02: two-byte writes, second byte k x 32 + c: output k (0-7) shows camera
// c when c < 24; 24-31 disconnect the output.
class VideoSwitch : public I2cDevice {
public:
    explicit VideoSwitch(std::vector<std::shared_ptr<VideoSource>> inputs);
    std::shared_ptr<VideoSource> output(int k) const;
    int selected(int k) const;

protected:
    void onWrite(const std::vector<uint8_t>& bytes, Nanoseconds now) override;

private:
    class Output;
    std::vector<std::shared_ptr<VideoSource>> inputs_;
    std::atomic<int> selected_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// The watchdog on the board. The keep-alive is a three-byte write of kKeepAlive to its address;
// after the first one it is armed, and when no keep-alive comes for `timeout` it fires (it would
// restart the computer; here it records the time). Driven directly, it answers the clock-line
// test: after both lines were held low for 100 ms it holds the clock low for 20 ms once the master
// lets go, so a master that reads the clock back sees 0.
class I2cWatchdog : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0xA0;
    static constexpr uint8_t kKeepAlive[2] = {0x55, 0xAA};
    // The control word a driver writes to the chip's I2C register for the keep-alive.
    static constexpr uint32_t kKeepAliveWord = 0xA055AA87;

    explicit I2cWatchdog(uint8_t address = kAddress, Nanoseconds timeout = 5'000'000'000);

    bool armed() const { return armed_; }
    int keepAlives() const { return keepAlives_; }
    // Time at which it fired, or -1. Checked against `now` (the watchdog has no clock of its own).
    Nanoseconds firedAt(Nanoseconds now) const;

    void lines(bool scl, bool sda, Nanoseconds now) override;
    bool holdsClockLow(Nanoseconds now) const override;

protected:
    void onWrite(const std::vector<uint8_t>& bytes, Nanoseconds now) override;

private:
    Nanoseconds timeout_;
    std::atomic<bool> armed_{false};
    std::atomic<int> keepAlives_{0};
    std::atomic<Nanoseconds> lastKeepAlive_{0};
    // Line watch (bus master's thread only).
    Nanoseconds bothLowSince_ = -1;
    std::atomic<Nanoseconds> holdUntil_{-1};
};

// The devices of one chip's bus, by address.
class I2cBus {
public:
    void attach(std::shared_ptr<I2cDevice> device) { devices_.push_back(std::move(device)); }
    I2cDevice* find(uint8_t address) const;
    const std::vector<std::shared_ptr<I2cDevice>>& devices() const { return devices_; }

private:
    std::vector<std::shared_ptr<I2cDevice>> devices_;
};

} // namespace zel::hw
