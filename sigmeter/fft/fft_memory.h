// Aligned blocks, fills and copies of the real FFT, and the cache query that decides when a large fill or copy
// streams past the caches.
#pragma once

#include <cstdint>
#include <memory>

// A block of size bytes on a 32-byte boundary; the heap block's start is kept in the pointer-sized slot just
// before it. Null for a size of 0 or less, or when the heap (or the size arithmetic) fails.
void* FftAlignedAlloc(int64_t size);
void FftAlignedFree(void* block);

// A block of FftMalloc that an operation holds while it runs: released however the operation ends.
struct FftBlockRelease {
    void operator()(void* block) const { FftAlignedFree(block); }
};
using FftHeldBlock = std::unique_ptr<void, FftBlockRelease>;

// Generic kind's fill: 4-byte stores after aligning to 4.
void FftZeroBytesScalar(void* dst, int64_t nbytes);

// (descriptor byte, size code) pairs of CPUID leaf 2, largest caches first, ending in a single 0 byte.
// A size code c stands for (c >> 4) * 2^((c & 15) + 18) bytes.
extern const uint8_t CacheDescriptorTable[87];

// The size of the largest cache that CacheDescriptorTable recognises on a GenuineIntel processor, or -1.
int64_t LargestCacheSize();
// The lookup itself: CPUID leaf 2 matched against a zero-terminated table of (descriptor, size code) pairs; -1 when
// the report needs more than one query or nothing matches.
int64_t FftCacheSizeByTable(const uint8_t* table);
// The same on given result words of CPUID leaf 2.
int64_t FftCacheSizeFromLeaf2(const uint32_t regs[4], const uint8_t* table);

// Where the fills and copies ask for the cache size. Null restores LargestCacheSize.
using FftCacheSizeSource = int64_t (*)();
void FftSetCacheSizeSource(FftCacheSizeSource source);
int64_t FftQueryCacheSize();

// Vendor test of CPUID leaf 0.
bool FftCpuIsGenuineIntel();
