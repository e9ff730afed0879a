#pragma once
// Scripted capture devices for CapHub's tests: a DeviceProvider that records every request with
// its bytes and answers from a script, and capture slots in memory below 4 GB so that the 32-bit
// address fields of the descriptors hold real addresses.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/TVideoOut.h"
#include "platform/os/device_io.h"

namespace caphub_test {

using Bytes = std::vector<uint8_t>;

struct Request {
    std::string device;  // the name it was opened under
    uint32_t code = 0;
    Bytes in;
    uint32_t outLen = 0;
};

struct FakeDevice {
    std::string name;
    int opensLeft = -1;          // opens still allowed; -1 without limit
    bool failRequests = false;   // every request fails
    bool throws = false;         // every open and request throws, as a faulty device layer would
    std::deque<Bytes> outList;   // OUTLIST replies in order; empty: the single byte 0xFF
    int32_t i2cReply = 0;        // first word of every I2C reply
    int32_t messageReply = -1;   // first word of every board-message reply
    int32_t model = 1;           // word 28 of the status reply
    // Other answers: the reply bytes for a code and its input (default: 4 zero bytes).
    std::function<Bytes(uint32_t code, const Bytes& in)> answer;

    void queueDescriptor(const TVideoOut& desc, uint8_t entry = 0);
};

class FakeDevices : public zel::os::DeviceProvider {
public:
    FakeDevice& add(const std::string& name);
    FakeDevice& device(const std::string& name) { return *devices_.at(name); }

    // Requests with the given code, or all requests, in order.
    std::vector<Request> requests(uint32_t code) const;
    const std::vector<Request>& requests() const { return log_; }
    int opens() const { return opens_; }
    void clearLog() { log_.clear(); opens_ = 0; }

    zel::os::DeviceHandle open(const std::string& name) override;
    bool ioControl(zel::os::DeviceHandle h, uint32_t code, const void* in, uint32_t inLen, void* out,
                   uint32_t outLen, uint32_t* returned) override;
    bool close(zel::os::DeviceHandle h) override;
    int openHandles() const { return static_cast<int>(handles_.size()); }

private:
    Bytes reply(FakeDevice& dev, uint32_t code, const Bytes& in);

    std::map<std::string, std::unique_ptr<FakeDevice>> devices_;
    std::map<zel::os::DeviceHandle, FakeDevice*> handles_;
    std::vector<Request> log_;
    zel::os::DeviceHandle next_ = 100;
    int opens_ = 0;
};

// A Bt878-style capture slot: nine 64 KB segments of 32 lines at a 2048-byte stride, in memory
// that a 32-bit address reaches.
class LowSlot {
public:
    explicit LowSlot(size_t bytes = 9 * 65536);
    ~LowSlot();
    LowSlot(const LowSlot&) = delete;
    LowSlot& operator=(const LowSlot&) = delete;

    uint8_t* data() { return base_; }
    uint32_t address(size_t offset = 0) const;
    uint8_t* line(int k) { return base_ + static_cast<size_t>(k / 32) * 65536 + static_cast<size_t>(k % 32) * 2048; }
    // Fills picture lines 0..287 with pattern(line, byte).
    void fill(const std::function<uint8_t(int, int)>& pattern, int lineBytes = 2048);
    // Puts the nine segment addresses into a descriptor.
    void describe(TVideoOut& desc) const;

private:
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
};

// A descriptor as a driver hands it over.
TVideoOut makeDescriptor(int board, int slot, int width, int lastLine, bool colour, uint8_t kind, int8_t fieldMark,
                         uint32_t tag, int64_t time);

std::string btName(int n);
std::string p7134Name(int n);
std::string tw6801Name(int n);
std::string qvdName(int n);

} // namespace caphub_test
