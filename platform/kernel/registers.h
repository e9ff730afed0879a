#pragma once
// A device's register window (KMemoryRange / MmMapIoSpace shaped).
//
// Mapped at Plug and Play start from the first memory resource; reads and writes go to the
// simulated chip with their width: a byte at 0x105 is bits 8-15 of the register at 0x104, and a
// misaligned access reads all ones and writes nothing, as on the bus. Any context, interrupt
// level included.
#include <cstdint>
#include <memory>

#include "platform/kernel/status.h"

namespace zel::hw {
class PciFunction;
}

namespace zel::kernel {

class MemoryRange {
  public:
    MemoryRange() = default;
    MemoryRange(const MemoryRange&) = delete;
    MemoryRange& operator=(const MemoryRange&) = delete;

    // Maps `length` bytes at physical address `start` (a memory resource of the device).
    // STATUS_INVALID_PARAMETER when no hardware answers there or the range leaves its window.
    NTSTATUS initialize(uint64_t start, uint32_t length);
    void invalidate();
    bool isValid() const { return function_ != nullptr; }
    uint32_t count() const { return length_; }

    // Accesses outside the mapped length read as all ones and write nothing.
    uint8_t inb(uint32_t offset) const;
    uint16_t inw(uint32_t offset) const;
    uint32_t ind(uint32_t offset) const;
    void outb(uint32_t offset, uint8_t value) const;
    void outw(uint32_t offset, uint16_t value) const;
    void outd(uint32_t offset, uint32_t value) const;

  private:
    bool inside(uint32_t offset, uint32_t width) const;
    // One access through the host clock (see detail::beforeRegisterAccess); `none` outside.
    uint32_t read(uint32_t offset, unsigned width, uint32_t none) const;
    void write(uint32_t offset, uint32_t value, unsigned width) const;

    hw::PciFunction* function_ = nullptr;
    uint32_t base_ = 0; // offset of the mapped range inside the function's window
    uint32_t length_ = 0;
};

} // namespace zel::kernel
