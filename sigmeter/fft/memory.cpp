/*
 * Supplies 32-byte aligned blocks carved out of malloc, a scalar zero fill, and the size of the
 * largest processor cache. FftAlignedAlloc keeps the malloc pointer just below the block, and
 * FftAlignedFree depends on finding it there, so it takes only null or blocks from that allocator.
 * The cache query asks the installed source first; without one it looks up the CPUID leaf 2
 * descriptors, on Intel processors only, and -1 means that no size is known.
 */
#include "sigmeter/fft/fft_memory.h"

#include <atomic>
#include <cpuid.h>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Alignment slack plus the slot that keeps the heap block's start.
constexpr int64_t kAllocExtra = 32 + static_cast<int64_t>(sizeof(void*));

// Null selects the built-in CPUID lookup; atomic, so that setting and querying from different
// threads is no data race.
std::atomic<FftCacheSizeSource> g_cacheSource{nullptr};

}  // namespace

void* FftAlignedAlloc(int64_t size) {
    if (size <= 0) return nullptr;
    // Tested by subtraction because size + kAllocExtra could itself overflow.
    if (size > std::numeric_limits<ptrdiff_t>::max() - kAllocExtra) return nullptr;
    auto* heap = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size + kAllocExtra)));
    if (!heap) return nullptr;
    // Room for the pointer is added before rounding, so at least sizeof(void*) bytes lie below the
    // block. With 8-byte pointers a heap start of 0x1010 gives 0x1037, rounded down to 0x1020; the
    // shift is at most 39 of the 40 extra bytes.
    uintptr_t a = (reinterpret_cast<uintptr_t>(heap) + sizeof(void*) + 31) & ~uintptr_t{31};
    void* block = reinterpret_cast<void*>(a);
    std::memcpy(static_cast<unsigned char*>(block) - sizeof(void*), &heap, sizeof(void*));
    return block;
}

void FftAlignedFree(void* block) {
    if (!block) return;
    void* heap;
    std::memcpy(&heap, static_cast<unsigned char*>(block) - sizeof(void*), sizeof(void*));
    std::free(heap);
}

void* FftMalloc(int64_t size) { return size <= 0 ? nullptr : FftAlignedAlloc(size); }
void FftFree(void* block) { FftAlignedFree(block); }

void FftZeroBytesScalar(void* dst, int64_t nbytes) {
    if (nbytes <= 0) return;
    auto* p = static_cast<unsigned char*>(dst);
    while (reinterpret_cast<uintptr_t>(p) % 4 != 0) {
        *p++ = 0;
        if (--nbytes == 0) return;
    }
    int64_t rest = nbytes % 32;
    for (unsigned char* end = p + (nbytes - rest); p < end; p += 32) {
        auto* w = reinterpret_cast<uint32_t*>(p);
        w[0] = w[1] = w[2] = w[3] = w[4] = w[5] = w[6] = w[7] = 0;
    }
    while (rest-- > 0) *p++ = 0;
}

const uint8_t CacheDescriptorTable[87] = {
    0xEC, 0xC3,                                                                          // 24 MiB
    0xEB, 0x93,                                                                          // 18 MiB
    0x4D, 0x16,                                                                          // 16 MiB
    0xEA, 0x34, 0x4C, 0x34,                                                              // 12 MiB
    0xE4, 0x15, 0xDE, 0x15, 0x4B, 0x15, 0x47, 0x15,                                      // 8 MiB
    0x4E, 0x33, 0x4A, 0x33,                                                              // 6 MiB
    0xE3, 0x14, 0xDD, 0x14, 0xD8, 0x14, 0x49, 0x14, 0x29, 0x14, 0x46, 0x14,              // 4 MiB
    0x48, 0x32,                                                                          // 3 MiB
    0xE2, 0x13, 0xDC, 0x13, 0xD7, 0x13, 0xD2, 0x13, 0x25, 0x13, 0x7D, 0x13, 0x85, 0x13,  // 2 MiB
    0x45, 0x13,                                                                          //
    0xD6, 0x12, 0xD1, 0x12, 0x23, 0x12, 0x87, 0x12, 0x7C, 0x12, 0x78, 0x12, 0x84, 0x12,  // 1 MiB
    0x44, 0x12,                                                                          //
    0xD0, 0x11, 0x22, 0x11, 0x7B, 0x11, 0x80, 0x11, 0x86, 0x11, 0x3E, 0x11, 0x7F, 0x11,  // 512 KiB
    0x83, 0x11, 0x43, 0x11,                                                              //
    0x00};

bool FftCpuIsGenuineIntel() {
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return false;
    return b == 0x756e6547u && d == 0x49656e69u && c == 0x6c65746eu;  // "Genu" "ineI" "ntel"
}

int64_t FftCacheSizeFromLeaf2(const uint32_t regs[4], const uint8_t* table) {
    if ((regs[0] & 0xFF) != 1) return -1;  // the report would need more than one query
    uint8_t candidates[16];
    int count = 0;
    // At most 3 + 4 + 4 + 4 = 15 candidates, since the low byte of the first word is the count
    // tested above.
    for (int w = 0; w < 4; ++w) {
        if (regs[w] & 0x80000000u) continue;  // bit 31 set: the word holds no descriptors
        for (int byte = (w == 0 ? 1 : 0); byte < 4; ++byte) candidates[count++] = (regs[w] >> (8 * byte)) & 0xFF;
    }
    // The table is the outer loop and its rows run from the largest size down, so the first match
    // is the largest cache reported. Zero descriptors match nothing, because a zero ends the
    // table.
    for (const uint8_t* e = table; *e != 0; e += 2) {
        for (int i = 0; i < count; ++i) {
            if (candidates[i] == e[0]) {
                uint8_t code = e[1];
                // High four bits times 2^(low four bits + 18): code 0xC3 gives 12 << 21, which is
                // 24 MiB.
                return int64_t{code >> 4} << ((code & 15) + 18);
            }
        }
    }
    return -1;
}

int64_t FftCacheSizeByTable(const uint8_t* table) {
    unsigned r[4];
    if (!table || !__get_cpuid(2, &r[0], &r[1], &r[2], &r[3])) return -1;
    const uint32_t regs[4] = {r[0], r[1], r[2], r[3]};
    return FftCacheSizeFromLeaf2(regs, table);
}

int64_t LargestCacheSize() { return FftCpuIsGenuineIntel() ? FftCacheSizeByTable(CacheDescriptorTable) : -1; }

void FftSetCacheSizeSource(FftCacheSizeSource source) { g_cacheSource.store(source); }

int64_t FftQueryCacheSize() {
    // Loaded once, so the pointer tested is the pointer called.
    FftCacheSizeSource source = g_cacheSource.load();
    return source ? source() : LargestCacheSize();
}
