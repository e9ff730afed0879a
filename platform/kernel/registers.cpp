#include "platform/kernel/registers.h"

#include "platform/hw/pci_device.h"
#include "platform/kernel/host_internal.h"

namespace zel::kernel {

NTSTATUS MemoryRange::initialize(uint64_t start, uint32_t length) {
    uint32_t base = 0;
    hw::PciFunction* f = detail::functionForMemory(start, length, &base);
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
    return function_ && uint64_t(offset) + width <= length_;
}

uint8_t MemoryRange::inb(uint32_t offset) const {
    return inside(offset, 1) ? uint8_t(function_->read(base_ + offset, 1)) : 0xFF;
}

uint16_t MemoryRange::inw(uint32_t offset) const {
    return inside(offset, 2) ? uint16_t(function_->read(base_ + offset, 2)) : 0xFFFF;
}

uint32_t MemoryRange::ind(uint32_t offset) const {
    return inside(offset, 4) ? function_->read(base_ + offset, 4) : 0xFFFFFFFF;
}

void MemoryRange::outb(uint32_t offset, uint8_t value) const {
    if (inside(offset, 1))
        function_->write(base_ + offset, value, 1);
}

void MemoryRange::outw(uint32_t offset, uint16_t value) const {
    if (inside(offset, 2))
        function_->write(base_ + offset, value, 2);
}

void MemoryRange::outd(uint32_t offset, uint32_t value) const {
    if (inside(offset, 4))
        function_->write(base_ + offset, value, 4);
}

} // namespace zel::kernel
