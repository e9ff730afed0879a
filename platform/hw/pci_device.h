#pragma once
// A simulated PCI function as the driver host sees it: identity, one memory window of 32-bit
// registers, one interrupt line, bus-master DMA through addresses the host resolves, and a model
// that runs up to a given time of the shared clock.
//
// Threading: every call may come from any thread; each function serialises its own state. The
// interrupt callback is invoked with no lock of the function held (from inside advanceTo or
// write), so it may read and write registers of the same function.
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
//
// A master that moves many small pieces (a RISC engine, line by line) may instead ask once for the
// whole buffer around an address and translate by itself from then on, as long as generation()
// stays the same: it changes whenever a buffer goes away.
struct BusWindow {
    uint32_t bus = 0;
    uint32_t length = 0;
    uint8_t* host = nullptr;

    // The host pointer to `length` bytes at `busAddress` when all of them lie in the window.
    uint8_t* at(uint32_t busAddress, uint32_t bytes) const
    {
        const uint32_t offset = busAddress - bus; // wraps for an address below the window
        return offset < length && bytes <= length - offset ? host + offset : nullptr;
    }
};

class BusResolver {
public:
    virtual ~BusResolver() = default;
    virtual uint8_t* resolve(uint32_t busAddress, uint32_t length) = 0;
    // The buffer that holds busAddress; false when none does (or the resolver offers no windows).
    virtual bool window(uint32_t busAddress, BusWindow* out) { return false; }
    virtual uint64_t generation() const { return 0; }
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

    // Register access at a byte offset into memory window 0, `size` 1, 2 or 4 bytes, naturally
    // aligned, little-endian (a byte at 0x105 is bits 8-15 of the register at 0x104). An access
    // outside the window, misaligned or of another size reads all ones and ignores the write, as
    // a master abort on the bus would. Writes take effect at the function's current time (the
    // last advanceTo).
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
    uint32_t read8(uint32_t offset) { return read(offset, 1); }
    uint32_t read16(uint32_t offset) { return read(offset, 2); }
    uint32_t read32(uint32_t offset) { return read(offset, 4); }
    void write8(uint32_t offset, uint32_t value) { write(offset, value, 1); }
    void write16(uint32_t offset, uint32_t value) { write(offset, value, 2); }
    void write32(uint32_t offset, uint32_t value) { write(offset, value, 4); }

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
    // The time of the next thing the function does on its own (a field edge, a line the DMA waits
    // for, an I2C completion), so that a host running in real time knows when to call advanceTo
    // next; never earlier than the current time.
    virtual Nanoseconds nextEventAt() const = 0;
    // The next event a host running in real time has to run the function for: one that may change
    // the interrupt line or memory. Events that change neither (a field edge while nothing
    // captures and its interrupt is masked) may be left out: advanceTo still goes through them,
    // and the host brings the function up to its time before it reads or writes a register.
    virtual Nanoseconds nextWakeAt() const { return nextEventAt(); }
    virtual Nanoseconds currentTime() const = 0;
};

} // namespace zel::hw
