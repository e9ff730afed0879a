/*
 * Simulates a PCI function whose clock moves only when advanceTo is called. Each elapsed field
 * period runs field(), which sets status bits and performs an armed DMA transfer. Register writes
 * and fields both end in updateLine(), which reports changes of the interrupt level to the host.
 * One mutex guards all state except the identity, which is fixed at construction.
 */
#include "platform/kernel/tests/fake_pci_function.h"

#include <cstdio>

namespace zel::kernel::test {

FakePciFunction::FakePciFunction(uint16_t vendor, uint16_t device, uint8_t slot) {
    identity_.vendorId = vendor;
    identity_.deviceId = device;
    identity_.bus = 1;
    identity_.slot = slot;
}

std::string FakePciFunction::hardwareId() const {
    char text[64];
    std::snprintf(text, sizeof text, "VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_01", identity_.vendorId,
                  identity_.deviceId);
    return text;
}

std::string FakePciFunction::instanceId() const {
    char text[32];
    // PCI keeps the device number above three function bits, so slot 3, function 0 gives 3 * 8 =
    // 0x18.
    std::snprintf(text, sizeof text, "4&11&0&%02X", identity_.slot * 8);
    return text;
}

uint32_t FakePciFunction::read(uint32_t offset, unsigned size) {
    if (size != 4 || offset % 4)
        return 0xFFFFFFFF;
    std::lock_guard lock(mutex_);
    switch (offset) {
    case kRegId:
        return kFakeId;
    case kRegScratch:
        return scratch_;
    case kRegIntStat:
        return intStat_;
    case kRegIntMask:
        return intMask_;
    case kRegDmaAddr:
        return dmaAddr_;
    case kRegDmaLen:
        return dmaLen_;
    case kRegFields:
        return fields_;
    default:
        // Offsets without a readable register, such as kRegDmaGo, read 0 inside the memory range
        // and all ones beyond it.
        return offset < memorySize() ? 0 : 0xFFFFFFFF;
    }
}

void FakePciFunction::write(uint32_t offset, uint32_t value, unsigned size) {
    if (size != 4 || offset % 4)
        return;
    std::unique_lock lock(mutex_);
    switch (offset) {
    case kRegScratch:
        scratch_ = value;
        break;
    case kRegIntStat:
        // With status 3, writing 1 clears the field bit and leaves 2, DMA done.
        intStat_ &= ~value;
        break;
    case kRegIntMask:
        intMask_ = value;
        break;
    case kRegDmaAddr:
        dmaAddr_ = value;
        break;
    case kRegDmaLen:
        dmaLen_ = value;
        break;
    case kRegDmaGo:
        // Nothing is transferred here; writing 0 before the next field cancels the transfer.
        dmaArmed_ = (value & 1) != 0;
        break;
    default:
        break;
    }
    updateLine(lock);
}

void FakePciFunction::setInterruptLine(InterruptLine line) {
    std::lock_guard lock(mutex_);
    line_ = std::move(line);
}

bool FakePciFunction::interruptAsserted() const {
    std::lock_guard lock(mutex_);
    return (intStat_ & intMask_) != 0;
}

void FakePciFunction::setBusResolver(hw::BusResolver* resolver) {
    std::lock_guard lock(mutex_);
    resolver_ = resolver;
}

// Calls the host with no lock held, as the real functions do.
void FakePciFunction::updateLine(std::unique_lock<std::mutex>& lock) {
    const bool up = (intStat_ & intMask_) != 0;
    // Only changes of level are reported, so a second status bit on a raised line makes no call.
    if (up == lineUp_)
        return;
    // Recorded before unlocking, so a register write made from the callback compares with the new
    // level.
    lineUp_ = up;
    // A copy, because setInterruptLine may replace line_ while the lock is released.
    InterruptLine line = line_;
    lock.unlock();
    if (line)
        line(up);
    // Callers go on using the state under this lock, but it may have changed during the call.
    lock.lock();
}

void FakePciFunction::field(std::unique_lock<std::mutex>& lock) {
    ++fields_;
    intStat_ |= kIntField;
    if (dmaArmed_) {
        // One-shot: an aborted transfer must be armed again too.
        dmaArmed_ = false;
        uint8_t* target = resolver_ ? resolver_->resolve(dmaAddr_, dmaLen_) : nullptr;
        if (!target) {
            intStat_ |= kIntDmaAbort;
        } else {
            // The pattern wraps at 256: in field 1, byte 15 is 16 and byte 255 is 0.
            for (uint32_t i = 0; i < dmaLen_; ++i)
                target[i] = uint8_t(fields_ + i);
            intStat_ |= kIntDmaDone;
        }
    }
    updateLine(lock);
}

void FakePciFunction::advanceTo(hw::Nanoseconds now) {
    std::unique_lock lock(mutex_);
    // The first call only sets the time base; the first field comes one period later.
    if (!started_) {
        started_ = true;
        now_ = now;
        nextField_ = now + hw::kFieldPeriodNs;
        return;
    }
    // A jump of 100 ms runs five fields of 20 ms, including one due exactly at now.
    while (nextField_ <= now) {
        // Both times move before field(), which may release the lock, so a callback reads the
        // field's own time.
        now_ = nextField_;
        nextField_ += hw::kFieldPeriodNs;
        field(lock);
    }
    if (now > now_)
        now_ = now;
}

hw::Nanoseconds FakePciFunction::nextEventAt() const {
    std::lock_guard lock(mutex_);
    return started_ ? nextField_ : now_;
}

hw::Nanoseconds FakePciFunction::currentTime() const {
    std::lock_guard lock(mutex_);
    return now_;
}

} // namespace zel::kernel::test
