#pragma once
// A simulated PCI function as the driver host sees it: identity, one memory window of 32-bit
// registers, one interrupt line, bus-master DMA through addresses the host resolves, and a model
// that runs up to a given time of the shared clock.
//
// Threading: every call may come from any thread; each function serialises its own state. The
// interrupt callback is invoked with no lock of the function held (from inside advanceTo or
// write32), so it may read and write registers of the same function.
#include <cstdint>
#include <functional>
#include <string>

namespace zel::hw {

// Time of the shared clock in nanoseconds (real or virtual, as the driver host runs it).
using Nanoseconds = int64_t;
inline constexpr Nanoseconds kFieldPeriodNs = 20'000'000; // 50 fields a second

// What a bus master sees of system memory. The driver host hands its common buffers out with bus
// addresses and answers here: a host pointer to `length` bytes at `busAddress`, or nullptr when
// that range (all of it) does not lie inside one buffer the host allocated. A function that gets
// nullptr raises its bus-abort status and touches nothing.
class BusResolver {
public:
    virtual ~BusResolver() = default;
    virtual uint8_t* resolve(uint32_t busAddress, uint32_t length) = 0;
};

// Configuration-space identity and place of a function.
struct PciIdentity {
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemId = 0;
    uint8_t revision = 0;
    uint8_t bus = 0;
    uint8_t slot = 0;
    uint8_t function = 0;
};

class PciFunction {
public:
    virtual ~PciFunction() = default;

    virtual const PciIdentity& identity() const = 0;

    // Plug and Play names as Windows writes them under Enum\PCI:
    // hardware id "VEN_109E&DEV_036E&SUBSYS_00000000&REV_11" and the instance id below it
    // ("4&1a2b3c4d&0&20F0"); the functions of one board share the instance id up to the last "&".
    virtual std::string hardwareId() const = 0;
    virtual std::string instanceId() const = 0;

    // Size in bytes of memory window 0 (the register file).
    virtual uint32_t memorySize() const = 0;

    // Register access at a byte offset into memory window 0. Offsets outside the window or not
    // 4-byte aligned read as 0xFFFFFFFF and ignore writes, as a master abort on the bus would.
    virtual uint32_t read32(uint32_t offset) = 0;
    virtual void write32(uint32_t offset, uint32_t value) = 0;

    // The host's side of the interrupt line: called with true when the line rises and false when
    // it falls (level-triggered; the function keeps it up while an enabled status bit is set).
    using InterruptLine = std::function<void(bool asserted)>;
    virtual void setInterruptLine(InterruptLine line) = 0;
    virtual bool interruptAsserted() const = 0;

    // The host's memory as this function sees it as bus master (nullptr: every DMA aborts).
    virtual void setBusResolver(BusResolver* resolver) = 0;

    // Runs the function's model up to time `now` (fields, DMA, interrupts). Time never runs
    // backwards; an earlier `now` does nothing. The first call sets the function's time origin.
    virtual void advanceTo(Nanoseconds now) = 0;
};

} // namespace zel::hw
