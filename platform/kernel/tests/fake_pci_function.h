#pragma once
// A small simulated PCI function for the host's tests: a field clock at 50 fields a second, an
// interrupt status and mask, and a one-shot DMA engine that writes a byte pattern to a bus address.
//
// Registers (32-bit):
//   0x00 ID        reads kFakeId
//   0x04 SCRATCH   read/write
//   0x08 INT_STAT  bit 0 field, bit 1 DMA done, bit 2 DMA abort; write 1s to clear
//   0x0C INT_MASK  the line is up while INT_STAT & INT_MASK is not 0
//   0x10 DMA_ADDR  bus address of the next transfer
//   0x14 DMA_LEN   its length in bytes
//   0x18 DMA_GO    writing 1 arms a transfer of the pattern (field number + i) at the next field
//   0x1C FIELDS    fields counted since the first advanceTo
#include <cstdint>
#include <mutex>

#include "platform/hw/pci_device.h"

namespace zel::kernel::test {

inline constexpr uint16_t kFakeVendor = 0x1234;
inline constexpr uint16_t kFakeDevice = 0x5678;
inline constexpr uint32_t kFakeId = 0xC0DE0001;

enum FakeRegister : uint32_t {
    kRegId = 0x00,
    kRegScratch = 0x04,
    kRegIntStat = 0x08,
    kRegIntMask = 0x0C,
    kRegDmaAddr = 0x10,
    kRegDmaLen = 0x14,
    kRegDmaGo = 0x18,
    kRegFields = 0x1C,
};
inline constexpr uint32_t kIntField = 1u << 0;
inline constexpr uint32_t kIntDmaDone = 1u << 1;
inline constexpr uint32_t kIntDmaAbort = 1u << 2;

class FakePciFunction : public hw::PciFunction {
  public:
    FakePciFunction(uint16_t vendor, uint16_t device, uint8_t slot);

    const hw::PciIdentity& identity() const override { return identity_; }
    std::string hardwareId() const override;
    std::string instanceId() const override;
    uint32_t memorySize() const override { return 0x1000; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void setInterruptLine(InterruptLine line) override;
    bool interruptAsserted() const override;
    void setBusResolver(hw::BusResolver* resolver) override;
    void advanceTo(hw::Nanoseconds now) override;
    hw::Nanoseconds nextEventAt() const override;
    hw::Nanoseconds currentTime() const override;

  private:
    void updateLine(std::unique_lock<std::mutex>& lock);
    void field(std::unique_lock<std::mutex>& lock);

    hw::PciIdentity identity_;
    mutable std::mutex mutex_;
    InterruptLine line_;
    hw::BusResolver* resolver_ = nullptr;
    bool started_ = false;
    hw::Nanoseconds now_ = 0;
    hw::Nanoseconds nextField_ = 0;
    uint32_t scratch_ = 0, intStat_ = 0, intMask_ = 0, dmaAddr_ = 0, dmaLen_ = 0, fields_ = 0;
    bool dmaArmed_ = false;
    bool lineUp_ = false;
};

} // namespace zel::kernel::test
