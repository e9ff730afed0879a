// Status results of the public operations, and the processor dispatch.
#include "sigmeter/fft/fft_cpu.h"
#include "sigmeter/fft/fft_memory.h"
#include "sigmeter/fft/tests/kinds.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using StatusTest = KindTest;

// Pins down the status codes of the operations, including which one wins when several arguments
// are bad, and how a kind is chosen. The StatusTest cases call one kind directly through Ops(),
// while the dispatch tests use the public functions, which act through the global FftVariant.
// Records made by set-up are released by the same test, and a record is tied to the kind that made
// it. Dispatch tests change FftVariant, so a test that depends on a kind must select it first. The
// last test covers processor queries and floating-point control words.
TEST_P(StatusTest, SetUpRefusesBadArguments) {
    // A marker that is only compared, never dereferenced: if a refused call wrote to the out
    // pointer, the later comparison would show it.
    FftSpec* spec = reinterpret_cast<FftSpec*>(0x1234);
    EXPECT_EQ(Ops().initSpec(nullptr, 7, 2, 2), kFftNullArgument);
    for (int order : {-1, 27, 30, 31, 1000})
        EXPECT_EQ(Ops().initSpec(&spec, order, 2, 2), kFftBadOrder) << "order " << order;
    // Flags are single choices, not a bit set: 3 and 5 are refused although 1, 2 and 4 are each
    // accepted.
    for (int flag : {0, 3, 5, 16, -1}) EXPECT_EQ(Ops().initSpec(&spec, 7, flag, 2), kFftBadFlag) << "flag " << flag;
    EXPECT_EQ(Ops().initSpec(nullptr, -1, 3, 2), kFftNullArgument) << "the out pointer is tested first";
    EXPECT_EQ(Ops().initSpec(&spec, -1, 3, 2), kFftBadOrder) << "then the order, then the flag";
    EXPECT_EQ(spec, reinterpret_cast<FftSpec*>(0x1234)) << "written only on success";
    // Past the kind's medium range the large-order path serves (orders up to 26 in every kind).
    ASSERT_EQ(Ops().initSpec(&spec, Ops().mediumLimit + 2, 2, 2), kFftOk);
    EXPECT_EQ(Ops().freeSpec(spec), kFftOk);
}

TEST_P(StatusTest, ForwardChecksRecordThenArrays) {
    FftSpec* spec = nullptr;
    ASSERT_EQ(Ops().initSpec(&spec, 7, 2, 2), kFftOk);
    // Order 7 reads 128 doubles and writes 130: 65 complex bins, from 0 up to and including n / 2.
    std::vector<double> x(128, 1.0), y(130, 5.0);
    EXPECT_EQ(Ops().forward(x.data(), y.data(), nullptr, nullptr), kFftNullArgument);
    EXPECT_EQ(Ops().forward(nullptr, y.data(), spec, nullptr), kFftNullArgument);
    EXPECT_EQ(Ops().forward(x.data(), nullptr, spec, nullptr), kFftNullArgument);
    // The copy shares whatever the original points to, so only the original is released below.
    FftSpec copy = *spec;
    copy.id = 8;
    EXPECT_EQ(Ops().forward(nullptr, nullptr, &copy, nullptr), kFftBadSpec) << "the id before the arrays";
    EXPECT_EQ(y, std::vector<double>(130, 5.0)) << "nothing written on a failure";
    EXPECT_EQ(Ops().freeSpec(spec), kFftOk);
}

TEST_P(StatusTest, MagnitudeAndReleaseStatuses) {
    std::vector<double> z(4, 1.0), m(2, 7.0);
    EXPECT_EQ(Ops().magnitude(nullptr, m.data(), 1), kFftNullArgument);
    EXPECT_EQ(Ops().magnitude(z.data(), nullptr, 1), kFftNullArgument);
    EXPECT_EQ(Ops().magnitude(nullptr, nullptr, 0), kFftNullArgument) << "null before the count";
    EXPECT_EQ(Ops().magnitude(z.data(), m.data(), 0), kFftBadLength);
    EXPECT_EQ(Ops().magnitude(z.data(), m.data(), -3), kFftBadLength);
    EXPECT_EQ(m, std::vector<double>(2, 7.0));

    EXPECT_EQ(Ops().freeSpec(nullptr), kFftNullArgument);
    // A record the caller owns: release clears its id and frees nothing; a second release is refused.
    FftSpec own{};
    own.id = kFftSpecId;
    EXPECT_EQ(Ops().freeSpec(&own), kFftOk);
    EXPECT_EQ(own.id, 0);
    // The first release cleared the id, and that is what gets the second one refused. This can be
    // tested only because the caller still owns the memory.
    EXPECT_EQ(Ops().freeSpec(&own), kFftBadSpec);
    std::vector<double> x(128), y(130);
    EXPECT_EQ(Ops().forward(x.data(), y.data(), &own, nullptr), kFftBadSpec) << "a released record";
}

TEST_P(StatusTest, ScalingWordsByFlag) {
    struct Case {
        int flag, forward, inverse;
        double factor;
    };
    // Order 8 means n = 256. Flag 1 scales the forward transform by 1/n, flag 2 the inverse by
    // 1/n, flag 4 both by 1/sqrt(n) = 1/16, and flag 8 neither, with a factor of 0. These are
    // powers of two, so exact comparison works.
    for (const Case& c : {Case{1, 1, 0, 1.0 / 256}, Case{2, 0, 1, 1.0 / 256}, Case{4, 1, 1, 1.0 / 16},
                          Case{8, 0, 0, 0.0}}) {
        FftSpec* s = nullptr;
        ASSERT_EQ(Ops().initSpec(&s, 8, c.flag, 2), kFftOk);
        EXPECT_EQ(s->id, kFftSpecId);
        EXPECT_EQ(s->order, 8);
        EXPECT_EQ(s->owned, 1);
        EXPECT_EQ(s->scaleForward, c.forward) << "flag " << c.flag;
        EXPECT_EQ(s->scaleInverse, c.inverse) << "flag " << c.flag;
        EXPECT_EQ(s->factor, c.factor) << "flag " << c.flag;
        EXPECT_EQ(Ops().freeSpec(s), kFftOk);
    }
}

ZEL_FFT_ALL_KINDS(StatusTest);

TEST(FftDispatch, SelectionFollowsTheFeatureBits) {
    uint64_t mask = 0;
    EXPECT_EQ(FftGetFeatures(nullptr), kFftNullArgument);
    ASSERT_EQ(FftGetFeatures(&mask), kFftOk);
    EXPECT_EQ(mask >> 32, 0u);
    const int32_t status = FftSelectVariant();
    // Another vendor changes only the status; the variant below is still expected to follow the
    // feature bits.
    EXPECT_EQ(status, FftCpuIsGenuineIntel() ? kFftOk : kFftOtherVendor);
    int32_t want = 0;
    // Tested from the highest kind down, so the first match wins. AVX needs two bits, the
    // processor's and the operating system's, and without both the choice falls to the SSE kinds.
    if ((mask & kFftFeatAvx) && (mask & kFftFeatAvxOs)) want = kFftAvx;
    else if (mask & kFftFeatSse41) want = kFftSse41;
    else if (mask & kFftFeatSsse3) want = kFftSsse3;
    else if (mask & kFftFeatSse3) want = kFftSse3;
    else if (mask & kFftFeatSse2) want = kFftSse2;
    EXPECT_EQ(FftVariant, want);
    EXPECT_TRUE(FftKindRunsHere(FftVariant));
    const int32_t first = FftVariant;
    EXPECT_EQ(FftSelectVariant(), status);
    // Selecting again must give the same answer, since later tests call it to get back to this
    // processor's kind.
    EXPECT_EQ(FftVariant, first);
    uint64_t again = 0;
    FftGetFeatures(&again);
    EXPECT_EQ(again, mask);
}

TEST(FftDispatch, ProcessorCodes) {
    struct Case {
        int32_t code, variant;
    };
    for (const Case& c : {Case{-1, 0}, Case{0, 0}, Case{5, 0}, Case{16, 0}, Case{64, 0}, Case{96, 0}, Case{6, 1},
                          Case{7, 1}, Case{9, 1}, Case{17, 1}, Case{65, 1}, Case{8, 2}, Case{10, 2}, Case{11, 2},
                          Case{32, 2}, Case{66, 2}, Case{33, 3}, Case{34, 3}, Case{36, 3}, Case{67, 3},
                          Case{35, 4}, Case{37, 4}, Case{38, 4}, Case{68, 4}, Case{69, 4}, Case{70, 5}}) {
        FftVariant = 3;
        EXPECT_EQ(FftSelectByCode(c.code), kFftOk) << "code " << c.code;
        EXPECT_EQ(FftVariant, c.variant) << "code " << c.code;
    }
    // These lie just outside the accepted codes, such as 12 after 11, 71 after 70 and -2 before
    // -1. A refused code must leave the variant as it was.
    for (int32_t code : {12, 13, 71, 97, -2}) {
        FftVariant = 2;
        EXPECT_EQ(FftSelectByCode(code), kFftUnknownCode) << "code " << code;
        EXPECT_EQ(FftVariant, 2);
    }
    FftVariant = 0;
}

TEST(FftDispatch, PublicOperationsUseTheSelectedKind) {
    // One code for each kind, in order from 0 to 5.
    for (int32_t code : {0, 6, 8, 33, 35, 70}) {
        ASSERT_EQ(FftSelectByCode(code), kFftOk);
        // Selecting by code succeeds even for a kind this processor cannot run, so this check must
        // come before any transform.
        if (!FftKindRunsHere(FftVariant)) continue;
        FftSpec* s = nullptr;
        ASSERT_EQ(FftInitSpec(&s, 7, 2, 2), kFftOk);
        EXPECT_EQ(s->workSize, FftVariant == kFftGeneric ? 0 : 1024) << "variant " << FftVariant;
        std::vector<double> x(128, 2.0), y(130);
        EXPECT_EQ(FftForwardReal(x.data(), y.data(), s, nullptr), kFftOk);
        // Bin 0 is the plain sum, 128 times 2.0, because flag 2 leaves the forward transform
        // unscaled.
        EXPECT_EQ(y[0], 256.0);
        // Works in place: 65 complex values are read from y and 65 magnitudes written over its
        // front.
        EXPECT_EQ(FftMagnitude(y.data(), y.data(), 65), kFftOk);
        EXPECT_EQ(FftFreeSpec(s), kFftOk);
    }
    FftVariant = 0;
}

// The operations never throw: an exception from inside (here the cache-size source that the large copies ask) becomes
// kFftOutOfMemory and a line on the error output, and the next call works again.
int64_t ThrowingCacheSize() { throw std::runtime_error("no cache size"); }

TEST(FftDispatch, ExceptionInsideAnOperationBecomesItsStatus) {
    // Earlier tests leave the generic kind selected, which does no copies and so would not ask for
    // the cache size.
    FftSelectVariant();
    FftSpec* spec = nullptr;
    // Order 18 is 2 MiB of doubles, above the largest copy size at which any kind starts asking
    // for the cache size.
    ASSERT_EQ(FftInitSpec(&spec, 18, 2, 2), kFftOk);
    std::vector<double> x(size_t{1} << 18, 1.0), y((size_t{1} << 18) + 2);
    FftSetCacheSizeSource(ThrowingCacheSize);
    testing::internal::CaptureStderr();
    EXPECT_EQ(FftForwardReal(x.data(), y.data(), spec, nullptr), kFftOutOfMemory);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("FFT: FftForwardReal: no cache size"), std::string::npos) << said;
    // Taking the throwing source out first lets the same record be used again, which shows that
    // the failed call left it usable.
    FftSetCacheSizeSource(nullptr);
    EXPECT_EQ(FftForwardReal(x.data(), y.data(), spec, nullptr), kFftOk);
    EXPECT_EQ(y[0], double(size_t{1} << 18));
    EXPECT_EQ(FftFreeSpec(spec), kFftOk);
}

// A record keeps the layout of the kind that set it up. After FftSelectByCode switched kinds, a transform with a
// record of the old kind is refused and writes nothing, for every pair of kinds this processor runs and for orders
// on the small, medium and large-order paths; the record is still released, and a record of the new kind works.
TEST(FftDispatch, ARecordOfAnotherKindIsRefused) {
    // Indexed by kind: codes[k] is a processor code that selects kind k.
    const int32_t codes[kFftVariantCount] = {0, 6, 8, 33, 35, 70};
    for (int32_t made = 0; made < kFftVariantCount; ++made) {
        for (int32_t used = 0; used < kFftVariantCount; ++used) {
            if (made == used || !FftKindRunsHere(made) || !FftKindRunsHere(used)) continue;
            for (int32_t order : {5, 8, 12, 18}) {
                SCOPED_TRACE("set up by kind " + std::to_string(made) + ", used by kind " + std::to_string(used) +
                             ", order " + std::to_string(order));
                ASSERT_EQ(FftSelectByCode(codes[made]), kFftOk);
                FftSpec* spec = nullptr;
                ASSERT_EQ(FftInitSpec(&spec, order, 2, 2), kFftOk);
                ASSERT_EQ(FftSelectByCode(codes[used]), kFftOk);
                const size_t n = size_t{1} << order;
                std::vector<double> x(n, 1.0), y(n + 2, 5.0);
                EXPECT_EQ(FftForwardReal(x.data(), y.data(), spec, nullptr), kFftBadSpec);
                EXPECT_EQ(y, std::vector<double>(n + 2, 5.0)) << "nothing written";
                // Released while the other kind is selected: only transforms are tied to the kind
                // of the record.
                EXPECT_EQ(FftFreeSpec(spec), kFftOk);

                ASSERT_EQ(FftInitSpec(&spec, order, 2, 2), kFftOk);
                EXPECT_EQ(FftForwardReal(x.data(), y.data(), spec, nullptr), kFftOk);
                EXPECT_EQ(y[0], double(n));
                EXPECT_EQ(FftFreeSpec(spec), kFftOk);
            }
        }
    }
    // Puts back this processor's own kind after the forced selections.
    FftSelectVariant();
}

}  // namespace

namespace {

TEST(FftCpu, QueriesAndControlWords) {
    EXPECT_GE(FftCpuMaxLeaf(), 1u);
    // Register 3 is EDX of CPUID leaf 1, whose bit 26 reports SSE2. Indexes run from 0 to 3, so 4
    // in the next check yields false.
    EXPECT_EQ(FftCpuLeaf1Bit(3, 26), FftKindRunsHere(kFftSse2));
    EXPECT_FALSE(FftCpuLeaf1Bit(4, 0));
    EXPECT_TRUE(FftCpuLongMode());
    EXPECT_GE(FftCpuCoresPerPackage(), 1);
    FftCpuDescription d{};
    ASSERT_TRUE(FftCpuDescribe(&d));
    EXPECT_GT(d.family, 0);
    EXPECT_FALSE(FftCpuDescribe(nullptr));
    const uint64_t t0 = FftReadTsc();
    // Two reads may return the same count, so equality is allowed.
    EXPECT_GE(FftReadTsc(), t0);

    // The control word governs all later SSE arithmetic on this thread, so it is saved here and
    // written back below. EXPECT rather than ASSERT keeps a failed check from returning before
    // that.
    const uint32_t saved = FftGetMxcsr();
    FftSetMxcsr(saved | 0x6000);  // round toward zero
    EXPECT_EQ(FftGetMxcsr() & 0x6000, 0x6000u);
    FftResetMxcsr();
    // The processor's power-on value: all exceptions masked, rounding to nearest.
    EXPECT_EQ(FftGetMxcsr(), 0x1F80u);
    FftSetMxcsr(saved);
    const uint16_t cw = FftGetX87Control();
    FftSetX87Control(cw);
    EXPECT_EQ(FftGetX87Control(), cw);
    (void)FftGetX87Status();
    EXPECT_TRUE(FftIsNan(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(FftIsNan(1.0));
    EXPECT_TRUE(FftIsFinite(-3.0));
    EXPECT_FALSE(FftIsFinite(std::numeric_limits<double>::infinity()));
    // NaN counts as not finite, so FftIsFinite is not simply a test for infinity.
    EXPECT_FALSE(FftIsFinite(std::numeric_limits<double>::quiet_NaN()));
    (void)FftDazSupported();
}

}  // namespace
