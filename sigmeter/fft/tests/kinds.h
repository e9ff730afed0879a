// Shared by the FFT tests: the processor kinds as a test parameter.
#pragma once

#include "sigmeter/fft/fft_kind.h"

#include <gtest/gtest.h>

#include <string>

inline std::string KindName(const testing::TestParamInfo<int>& info) {
    static const char* const kNames[] = {"Generic", "Sse2", "Sse3", "Ssse3", "Sse41", "Avx"};
    return kNames[info.param];
}

// A fixture whose kind is skipped when this processor cannot run its code.
class KindTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!FftKindRunsHere(GetParam())) GTEST_SKIP() << "processor lacks the instructions of this kind";
    }
    const FftKindOps& Ops() const { return FftKind(GetParam()); }
};

#define ZEL_FFT_ALL_KINDS(Fixture) INSTANTIATE_TEST_SUITE_P(FftKinds, Fixture, testing::Range(0, 6), KindName)
