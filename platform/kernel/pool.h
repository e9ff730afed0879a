#pragma once
// Pool allocation for drivers (ExAllocatePoolWithTag-shaped).
//
// Memory comes zero-filled from the C++ heap. Tests can make chosen allocations fail
// (host.h: setAllocationFailures) to reach a driver's out-of-memory paths; the same hook also
// covers DMA common buffers and device objects. Any thread, any context.
#include <cstddef>
#include <cstdint>

namespace zel::kernel {

enum class PoolType { NonPaged, Paged };

// nullptr when the allocation fails (or was made to fail).
void* allocatePool(PoolType type, size_t bytes, uint32_t tag);
void freePool(void* block);

// Four-character pool tag as drivers write it: makeTag("Wdm ").
constexpr uint32_t makeTag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// What is being allocated, as the failure hook sees it.
enum class AllocationKind { Pool, CommonBuffer, DmaAdapter, DeviceObject };
struct AllocationRequest {
    AllocationKind kind;
    size_t bytes;   // 0 for device objects and adapters
    uint32_t tag;   // pool tag; 0 for the others
    uint64_t index; // running number of allocations of every kind since the hook was set
};

// Asks the failure hook whether this allocation should fail (host internal, used by every
// allocator of the host).
bool allocationShouldFail(AllocationKind kind, size_t bytes, uint32_t tag);

} // namespace zel::kernel
