// Processor queries and floating-point control words kept by the FFT unit beside its dispatch. The transform
// itself uses only the feature mask (FftGetFeatures) and the cache query of fft_memory.h.
#pragma once

#include <cstdint>

// The highest standard CPUID leaf; 0 without CPUID.
uint32_t FftCpuMaxLeaf();
// One bit of CPUID leaf 1: reg 0 EAX, 1 EBX, 2 ECX, 3 EDX.
bool FftCpuLeaf1Bit(int reg, int bit);
// Logical processors per package (leaf 1 EBX bits 16-23) and cores per package (leaf 4 EAX bits 26-31, plus 1).
int32_t FftCpuLogicalCount();
int32_t FftCpuCoresPerPackage();
// Extended leaf 0x80000001 EDX bit 29 (64-bit mode).
bool FftCpuLongMode();

// The processor's description.
struct FftCpuDescription {
    int32_t stepping, model, family, type, extendedModel, extendedFamily;
    uint32_t featuresEcx, featuresEdx;  // leaf 1
    uint32_t cacheDescriptors[4];       // leaf 2
};
bool FftCpuDescribe(FftCpuDescription* out);

// Time-stamp counter.
uint64_t FftReadTsc();

// x87 control and status words and the SIMD control and status register.
uint16_t FftGetX87Control();
void FftSetX87Control(uint16_t word);
uint16_t FftGetX87Status();
uint32_t FftGetMxcsr();
void FftSetMxcsr(uint32_t value);
void FftResetMxcsr();  // 0x1F80: round to nearest, all exceptions masked, flags clear

bool FftIsNan(double v);
bool FftIsFinite(double v);
// Denormals-are-zero support: bit 6 of the MXCSR mask that FXSAVE stores.
bool FftDazSupported();
