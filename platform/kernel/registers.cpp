/*
 * Gives a driver bounds-checked register access to a window of a simulated PCI function. The sized
 * accessors all funnel into one read and one write, which check the range, notify the host and
 * then reach the chip at the window's base plus the offset.
 */
#include "platform/kernel/registers.h"

#include "platform/hw/pci_device.h"
#include "platform/kernel/host_internal.h"

namespace zel::kernel {

NTSTATUS MemoryRange::initialize(uint64_t start, uint32_t length) {
    uint32_t base = 0;
    hw::PciFunction* f = detail::functionForMemory(start, length, &base);
    // On failure the fields are left alone, so an earlier mapping stays in force.
    if (!f || length == 0)
        return STATUS_INVALID_PARAMETER;
    function_ = f;
    base_ = base;
    length_ = length;
    return STATUS_SUCCESS;
}

void MemoryRange::invalidate() {
    function_ = nullptr;
    length_ = 0;
}

bool MemoryRange::inside(uint32_t offset, uint32_t width) const {
    // The sum is taken in 64 bits so that a huge offset cannot wrap into range. With a length of
    // 0x1000, four bytes at 0xFFC end exactly at the limit and pass; at 0xFFD they fail.
    return function_ && uint64_t(offset) + width <= length_;
}

uint32_t MemoryRange::read(uint32_t offset, unsigned width, uint32_t none) const {
    if (!inside(offset, width))
        return none;
    detail::beforeRegisterAccess(function_);
    return function_->read(base_ + offset, width);
}

void MemoryRange::write(uint32_t offset, uint32_t value, unsigned width) const {
    if (!inside(offset, width))
        return;
    detail::beforeRegisterAccess(function_);
    function_->write(base_ + offset, value, width);
    detail::afterRegisterWrite(function_);
}

uint8_t MemoryRange::inb(uint32_t offset) const {
    return uint8_t(read(offset, 1, 0xFF));
}

uint16_t MemoryRange::inw(uint32_t offset) const {
    return uint16_t(read(offset, 2, 0xFFFF));
}

uint32_t MemoryRange::ind(uint32_t offset) const {
    return read(offset, 4, 0xFFFFFFFF);
}

void MemoryRange::outb(uint32_t offset, uint8_t value) const {
    write(offset, value, 1);
}

void MemoryRange::outw(uint32_t offset, uint16_t value) const {
    write(offset, value, 2);
}

void MemoryRange::outd(uint32_t offset, uint32_t value) const {
    write(offset, value, 4);
}

} // namespace zel::kernel
