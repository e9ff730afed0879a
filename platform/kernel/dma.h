#pragma once
// Bus-master DMA for drivers: adapters, common buffers, and mapping buffers into the process that
// opened a device (DMA_ADAPTER, AllocateCommonBuffer, MDL + MmMapLockedPages shaped).
//
// A common buffer has a system address (what the driver reads and writes), a 32-bit bus address
// (what the driver programs into the chip; the simulated chips resolve it through the host, and
// any address outside every live common buffer aborts the chip's transfer) and can be mapped into
// the opening process at an address below 2 GB, so a 32-bit address field in a record holds it.
// The system view and every user view are the same physical pages.
//
// Context: allocate, free, map and unmap at passive level (construction, Create, Close, removal).
// Free a buffer only when the chip no longer transfers into it.
#include <cstddef>
#include <cstdint>

#include "platform/kernel/status.h"

namespace zel::kernel {

enum class InterfaceType { PCIBus = 5, PCMCIABus = 8 };

struct DeviceDescription {
    uint32_t version = 0;
    bool master = true;
    bool scatterGather = false;
    bool dma32BitAddresses = true;
    InterfaceType interfaceType = InterfaceType::PCIBus;
    uint32_t maximumLength = 0; // largest transfer in bytes
};

class DmaAdapter {
  public:
    DmaAdapter() = default;
    DmaAdapter(const DmaAdapter&) = delete;
    DmaAdapter& operator=(const DmaAdapter&) = delete;

    // IoGetDmaAdapter. STATUS_INVALID_PARAMETER for a slave or non-32-bit description,
    // STATUS_INSUFFICIENT_RESOURCES when the allocation fails.
    NTSTATUS initialize(const DeviceDescription& description);
    bool initialized() const { return initialized_; }
    // Map registers the adapter grants: maximum length / 4096 + 1.
    uint32_t mapRegisters() const { return mapRegisters_; }
    const DeviceDescription& description() const { return description_; }

  private:
    DeviceDescription description_{};
    uint32_t mapRegisters_ = 0;
    bool initialized_ = false;
};

class CommonBuffer {
  public:
    CommonBuffer() = default;
    ~CommonBuffer() { free(); }
    CommonBuffer(const CommonBuffer&) = delete;
    CommonBuffer& operator=(const CommonBuffer&) = delete;

    // Page-aligned, zero-filled buffer of `bytes`. STATUS_INSUFFICIENT_RESOURCES when it cannot be
    // had, STATUS_INVALID_PARAMETER for an uninitialised adapter, zero bytes or more than the
    // adapter's maximum length.
    NTSTATUS allocate(DmaAdapter& adapter, size_t bytes, bool cacheEnabled = false);
    void free();
    bool valid() const { return system_ != nullptr; }

    uint8_t* systemAddress() const { return system_; }
    uint64_t busAddress() const { return bus_; }
    size_t size() const { return size_; }
    // Host side: the buffer's place in the host's DMA memory.
    uint64_t arenaOffset() const { return offset_; }

  private:
    uint8_t* system_ = nullptr;
    uint64_t bus_ = 0;
    size_t size_ = 0;
    uint64_t offset_ = 0;
};

// A view of a common buffer in the calling process's address space, below 2 GB.
class UserMapping {
  public:
    UserMapping() = default;
    ~UserMapping() { unmap(); }
    UserMapping(const UserMapping&) = delete;
    UserMapping& operator=(const UserMapping&) = delete;

    // Maps the whole buffer with read and write access. STATUS_INSUFFICIENT_RESOURCES when no
    // room below 2 GB is left; STATUS_INVALID_PARAMETER for an invalid buffer. Mapping again
    // first removes the earlier view.
    NTSTATUS map(const CommonBuffer& buffer);
    void unmap();
    bool mapped() const { return address_ != 0; }
    // The caller-process address (0 when not mapped).
    uint32_t userAddress() const { return address_; }
    uint8_t* pointer() const { return reinterpret_cast<uint8_t*>(uintptr_t(address_)); }

  private:
    uint32_t address_ = 0;
    size_t size_ = 0;
};

} // namespace zel::kernel
