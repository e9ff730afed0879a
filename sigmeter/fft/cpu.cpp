/*
 * Answers questions about the running processor and reads or sets its floating-point control
 * state. Queries that need the contents of a CPUID leaf go through Leaf, which first checks that
 * the leaf exists, so each can return a fallback instead of meaningless register values. Nothing
 * is cached, and no query depends on an earlier one.
 */
#include "sigmeter/fft/fft_cpu.h"

#include <cpuid.h>
#include <cstring>
#include <x86intrin.h>

namespace {

bool Leaf(unsigned leaf, unsigned sub, unsigned r[4]) {
    // The top bit selects the standard or the extended range, each with its own maximum:
    // 0x80000001 is compared with the maximum reported for 0x80000000.
    if (__get_cpuid_max(leaf & 0x80000000u, nullptr) < leaf) return false;
    __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
    return true;
}

}  // namespace

uint32_t FftCpuMaxLeaf() { return __get_cpuid_max(0, nullptr); }

bool FftCpuLeaf1Bit(int reg, int bit) {
    unsigned r[4];
    if (reg < 0 || reg > 3 || bit < 0 || bit > 31 || !Leaf(1, 0, r)) return false;
    return (r[reg] >> bit) & 1u;
}

int32_t FftCpuLogicalCount() {
    unsigned r[4];
    return Leaf(1, 0, r) ? static_cast<int32_t>((r[1] >> 16) & 0xFF) : 0;
}

int32_t FftCpuCoresPerPackage() {
    unsigned r[4];
    // The field holds the count less one, so 3 means 4 cores.
    return Leaf(4, 0, r) ? static_cast<int32_t>((r[0] >> 26) + 1) : 1;
}

bool FftCpuLongMode() {
    unsigned r[4];
    return Leaf(0x80000001u, 0, r) && ((r[3] >> 29) & 1u);
}

bool FftCpuDescribe(FftCpuDescription* out) {
    unsigned r[4];
    if (!out || !Leaf(1, 0, r)) return false;
    *out = {};
    out->stepping = r[0] & 0xF;
    out->model = (r[0] >> 4) & 0xF;
    out->family = (r[0] >> 8) & 0xF;
    out->type = (r[0] >> 12) & 0x3;
    out->extendedModel = (r[0] >> 16) & 0xF;
    out->extendedFamily = (r[0] >> 20) & 0xFF;
    out->featuresEcx = r[2];
    out->featuresEdx = r[3];
    // The leaf 1 values are already stored, so r can be reused; without leaf 2 the descriptors
    // stay zero.
    if (Leaf(2, 0, r)) std::memcpy(out->cacheDescriptors, r, sizeof r);
    return true;
}

uint64_t FftReadTsc() { return __rdtsc(); }

uint16_t FftGetX87Control() {
    uint16_t w;
    __asm__ volatile("fnstcw %0" : "=m"(w));
    return w;
}

void FftSetX87Control(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

uint16_t FftGetX87Status() {
    uint16_t w;
    __asm__ volatile("fnstsw %0" : "=m"(w));
    return w;
}

uint32_t FftGetMxcsr() { return _mm_getcsr(); }
void FftSetMxcsr(uint32_t value) { _mm_setcsr(value); }
void FftResetMxcsr() { _mm_setcsr(0x1F80); }

bool FftIsNan(double v) { return v != v; }
// Infinity minus infinity and NaN minus NaN both give NaN, which compares unequal to 0.
bool FftIsFinite(double v) { return v - v == 0.0; }

bool FftDazSupported() {
    alignas(16) unsigned char area[512] = {};
    _fxsave(area);
    uint32_t mask;
    std::memcpy(&mask, area + 28, sizeof mask);
    if (mask == 0) mask = 0xFFBF;  // a zero mask stands for the default, which lacks the bit
    return (mask >> 6) & 1u;
}
