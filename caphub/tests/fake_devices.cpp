/*
 * Plays the capture drivers from memory. A test registers devices by name, open turns a name into
 * a handle, and ioControl finds the device by that handle, logs the request and then throws, fails
 * or copies out the reply built for the code. The log and the open count are shared by all
 * devices, so tests clear them between steps. LowSlot supplies picture memory, and its describe
 * puts the addresses into a descriptor that can then be queued as a reply.
 */
#include "caphub/tests/fake_devices.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "common/TDdllStatus.h"
#include "common/bt878_ioctl.h"

namespace caphub_test {

void FakeDevice::queueDescriptor(const TVideoOut& desc, uint8_t entry)
{
    // The entry byte comes first and the descriptor follows, so TVideoOut must fit in the
    // remaining 104 bytes.
    Bytes r(105);
    r[0] = entry;
    std::memcpy(r.data() + 1, &desc, sizeof desc);
    outList.push_back(r);
}

FakeDevice& FakeDevices::add(const std::string& name)
{
    auto dev = std::make_unique<FakeDevice>();
    dev->name = name;
    FakeDevice& ref = *dev;
    // The map owns the device and handles_ keeps plain pointers to it, so do not add a name again
    // while it is open.
    devices_[name] = std::move(dev);
    return ref;
}

std::vector<Request> FakeDevices::requests(uint32_t code) const
{
    std::vector<Request> out;
    for (const Request& r : log_)
        if (r.code == code)
            out.push_back(r);
    return out;
}

zel::os::DeviceHandle FakeDevices::open(const std::string& name)
{
    // Counted before the lookup, so tries for absent devices show up too.
    ++opens_;
    auto it = devices_.find(name);
    if (it == devices_.end() || it->second->opensLeft == 0)
        return zel::os::kInvalidDevice;
    if (it->second->throws)
        throw std::runtime_error("the device layer throws");
    // A limit of 1 allows one open and drops to 0, which refuses the next; -1 is never counted
    // down.
    if (it->second->opensLeft > 0)
        --it->second->opensLeft;
    handles_[next_] = it->second.get();
    // Numbers are not reused, so a closed handle stays unknown.
    return next_++;
}

bool FakeDevices::close(zel::os::DeviceHandle h)
{
    return handles_.erase(h) > 0;
}

Bytes FakeDevices::reply(FakeDevice& dev, uint32_t code, const Bytes& in)
{
    switch (code) {
    case BT878CAP_IOCTL_OUTLIST:
        // An empty ring is a successful request with a one-byte reply, not a failure.
        if (dev.outList.empty())
            return {zel::capture::kOutListNone};
        {
            Bytes r = dev.outList.front();
            dev.outList.pop_front();
            return r;
        }
    case BT878CAP_IOCTL_GETSTATUS: {
        TDdllStatus s{};
        s.Mode = 1;
        s.Model = dev.model;
        s.Version = zel::capture::kBt878capVersion;
        Bytes r(sizeof s);
        std::memcpy(r.data(), &s, sizeof s);
        return r;
    }
    case BT878CAP_IOCTL_I2C: {
        Bytes r(4);
        std::memcpy(r.data(), &dev.i2cReply, 4);
        return r;
    }
    case BT878CAP_IOCTL_RESERVE2: {
        Bytes r(4);
        std::memcpy(r.data(), &dev.messageReply, 4);
        return r;
    }
    default:
        return dev.answer ? dev.answer(code, in) : Bytes(4, 0);
    }
}

bool FakeDevices::ioControl(zel::os::DeviceHandle h, uint32_t code, const void* in, uint32_t inLen, void* out,
                            uint32_t outLen, uint32_t* returned)
{
    auto it = handles_.find(h);
    *returned = 0;
    if (it == handles_.end())
        return false;
    FakeDevice& dev = *it->second;
    Request req{dev.name, code, Bytes(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLen),
                outLen};
    // Logged before the throw and the failure below, so tests can also inspect requests that fail.
    log_.push_back(req);
    if (dev.throws)
        throw std::runtime_error("the device layer throws");
    if (dev.failRequests)
        return false;
    const Bytes r = reply(dev, code, req.in);
    // The reply is cut to the caller's buffer, and returned reports the bytes really copied.
    const uint32_t n = std::min<uint32_t>(outLen, static_cast<uint32_t>(r.size()));
    std::memcpy(out, r.data(), n);
    *returned = n;
    return true;
}

LowSlot::LowSlot(size_t bytes) : bytes_(bytes)
{
    // MAP_32BIT keeps the block at a low address, so the cast in address() loses nothing.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error("no memory below 4 GB");
    base_ = static_cast<uint8_t*>(p);
}

LowSlot::~LowSlot()
{
    munmap(base_, bytes_);
}

uint32_t LowSlot::address(size_t offset) const
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_ + offset));
}

void LowSlot::fill(const std::function<uint8_t(int, int)>& pattern, int lineBytes)
{
    for (int k = 0; k < 288; ++k)
        for (int x = 0; x < lineBytes; ++x)
            line(k)[x] = pattern(k, x);
}

void LowSlot::describe(TVideoOut& desc) const
{
    for (int s = 0; s < 9; ++s)
        desc.Seg[s] = address(static_cast<size_t>(s) * 65536);
}

TVideoOut makeDescriptor(int board, int slot, int width, int lastLine, bool colour, uint8_t kind, int8_t fieldMark,
                         uint32_t tag, int64_t time)
{
    // Fields not set here are zero, the segment addresses included, until describe fills them in.
    TVideoOut d{};
    d.Ready = 1;
    d.Board = board;
    d.Mode = 2;
    d.Slot = slot;
    d.Width = width;
    d.LastLine = lastLine;
    d.Colour = colour ? 1 : 0;
    d.Kind = kind;
    d.FieldMark = fieldMark;
    d.Tag = tag;
    d.Time = time;
    return d;
}

std::string btName(int n) { return std::string(zel::capture::kBt878capUserPrefix) + std::to_string(n); }
std::string p7134Name(int n) { return std::string(zel::capture::kP7134UserPrefix) + std::to_string(n); }
std::string tw6801Name(int n) { return std::string(zel::capture::kTW6801UserPrefix) + std::to_string(n); }
std::string qvdName(int n) { return std::string(zel::capture::kQvdUserPrefix) + std::to_string(n); }

} // namespace caphub_test
