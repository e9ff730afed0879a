// Aligned allocation, the fills and the copies of every kind, and when they ask for the cache size.
#include "sigmeter/fft/fft_memory.h"
#include "sigmeter/fft/tests/kinds.h"

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Checks the aligned allocator and each kind's zero fills and byte copies, reached through Ops().
// Fills and copies run inside buffers of marker bytes, so a stray write shows up as well as a
// missed one. Which loop a large call takes is not visible in its bytes, so a CacheProbe answers
// the cache-size question with a chosen value and counts how often it was asked. The counter and
// the answer are globals, so only one probe may be alive at a time.
int g_cacheQueries = 0;
int64_t g_cacheSize = -1;
int64_t CountingCache() {
    ++g_cacheQueries;
    return g_cacheSize;
}

// Routes the memory routines' cache query through a counter for the test's lifetime.
class CacheProbe {
public:
    // Sets the globals before installing the source, so the first query already sees the chosen
    // size and a count of zero.
    explicit CacheProbe(int64_t size) {
        g_cacheQueries = 0;
        g_cacheSize = size;
        FftSetCacheSizeSource(CountingCache);
    }
    ~CacheProbe() { FftSetCacheSizeSource(nullptr); }
    int Queries() const { return g_cacheQueries; }
};

TEST(FftAlignedAlloc, SizesAndTheSavedPointer) {
    EXPECT_EQ(FftAlignedAlloc(0), nullptr);
    EXPECT_EQ(FftAlignedAlloc(-5), nullptr);
    EXPECT_EQ(FftMalloc(0), nullptr);
    EXPECT_EQ(FftAlignedAlloc(INT64_MAX), nullptr) << "a size whose slack does not fit";
    for (int64_t size : {1, 31, 32, 33, 4096, 1 << 20}) {
        auto* p = static_cast<unsigned char*>(FftAlignedAlloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        void* heap;
        // The heap pointer sits in the bytes just ahead of the user block. It is read with memcpy,
        // which needs neither alignment nor a matching type there.
        std::memcpy(&heap, p - sizeof(void*), sizeof(void*));
        const auto gap = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(heap);
        EXPECT_GE(gap, sizeof(void*));
        // Room for the pointer plus at most 31 bytes of rounding: with 8-byte pointers the gap is
        // 8 to 39. A heap block at 16 modulo 32 gives a gap of 16, one at 0 modulo 32 a gap of 32.
        EXPECT_LT(gap, 32 + sizeof(void*));
        std::memset(p, 0xAB, size);  // the whole user block is ours
        FftAlignedFree(p);
    }
    FftAlignedFree(nullptr);
    FftFree(nullptr);
}

using FillTest = KindTest;

TEST_P(FillTest, EverySizeAtEveryAlignmentWritesExactlyItsBytes) {
    std::vector<unsigned char> buf(512);
    // The extra 32 bytes leave room for the guard bytes read at i = -32. At the far end 31 + 32 +
    // 15 + 255 + 32 = 365 stays within the 512.
    unsigned char* base = FftAlignUp32(buf.data()) + 32;
    for (int64_t n : {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255}) {
        for (int a = 0; a < 16; ++a) {
            std::fill(buf.begin(), buf.end(), 0x5A);
            Ops().zeroBytes(base + a, n);
            for (int64_t i = -32; i < n + 32; ++i)
                ASSERT_EQ(base[a + i], (i >= 0 && i < n) ? 0 : 0x5A) << "n " << n << " align " << a << " at " << i;
        }
    }
    EXPECT_EQ(Ops().zeroBytesChecked(nullptr, 4), kFftNullArgument);
    EXPECT_EQ(Ops().zeroBytesChecked(base, 0), kFftBadLength);
    EXPECT_EQ(Ops().zeroDoubles(nullptr, 4), kFftNullArgument);
    EXPECT_EQ(Ops().zeroDoubles(reinterpret_cast<double*>(base), -1), kFftBadLength);
}

ZEL_FFT_ALL_KINDS(FillTest);

// The vector fill of the SIMD kinds.
using VectorFillTest = KindTest;

// The query count shows whether a fill was long enough to consider streaming; the byte checks must
// hold whichever loop ran.
TEST_P(VectorFillTest, LargeFillsStreamOnlyPastTheCacheSize) {
    std::vector<unsigned char> buf(3 << 20);
    unsigned char* base = FftAlignUp32(buf.data());
    {
        CacheProbe probe(1 << 20);
        Ops().zeroBytes(base, 524288);
        EXPECT_EQ(probe.Queries(), 0) << "512 KiB never asks the processor";
        std::fill(buf.begin(), buf.end(), 0x77);
        Ops().zeroBytes(base + 3, (2 << 20) + 5);
        EXPECT_EQ(probe.Queries(), 1);
        for (int64_t i = -3; i < (2 << 20) + 5 + 8; ++i)
            ASSERT_EQ(base[3 + i], (i >= 0 && i < (2 << 20) + 5) ? 0 : 0x77) << i;
    }
    {
        CacheProbe probe(-1);  // no recognised cache: the 64-byte loop
        std::fill(buf.begin(), buf.end(), 0x77);
        Ops().zeroBytes(base, 600000);
        EXPECT_EQ(probe.Queries(), 1);
        EXPECT_EQ(base[599999], 0);
        EXPECT_EQ(base[600000], 0x77);
    }
}

// Range excludes its end, so this runs kinds 1 to 5 and leaves out the generic kind 0.
INSTANTIATE_TEST_SUITE_P(FftSimdKinds, VectorFillTest, testing::Range(1, 6), KindName);

// The copy members of the SIMD kinds (nothing of the generic kind copies).
class CopyTest : public KindTest {
protected:
    // Copies n bytes between the given offsets and checks every byte, and that nothing beyond is touched.
    void Check(int64_t n, int srcOff, int dstOff) {
        src_.resize(n + 128);
        // 128 spare bytes cover up to 31 of rounding, 15 of offset and a 32-byte guard on each
        // side: 110 at most.
        dst_.assign(n + 128, 0xEE);
        // Consecutive byte values make a copy shifted by fewer than 256 bytes differ from its
        // source.
        std::iota(src_.begin(), src_.end(), static_cast<unsigned char>(n));
        const unsigned char* s = FftAlignUp32(src_.data()) + srcOff;
        unsigned char* d = FftAlignUp32(dst_.data()) + dstOff + 32;
        Ops().copyBytes(s, d, n);
        ASSERT_EQ(0, std::memcmp(s, d, n)) << "n " << n << " src+" << srcOff << " dst+" << dstOff;
        for (int i = 1; i <= 32; ++i) ASSERT_EQ(d[-i], 0xEE);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(d[n + i], 0xEE);
    }
    // Members rather than locals, so the status checks after the loops still have non-null buffers
    // from the last Check.
    std::vector<unsigned char> src_, dst_;
};

TEST_P(CopyTest, EverySmallAndMediumSizeAtEveryAlignment) {
    for (int64_t n : {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 79, 80, 95, 96, 127, 128, 200, 511,
                      512, 513, 4096 + 37}) {
        for (int so = 0; so < 16; ++so)
            for (int dof : {0, 1, 4, 8, 12, 15}) Check(n, so, dof);
    }
    EXPECT_EQ(Ops().copyBytesChecked(nullptr, dst_.data(), 4), kFftNullArgument);
    EXPECT_EQ(Ops().copyBytesChecked(src_.data(), nullptr, 4), kFftNullArgument);
    EXPECT_EQ(Ops().copyBytesChecked(src_.data(), dst_.data(), 0), kFftBadLength);
}

TEST_P(CopyTest, CopyOntoItselfLeavesTheBytes) {
    std::vector<unsigned char> buf(5000);
    std::iota(buf.begin(), buf.end(), 3);
    const auto before = buf;
    for (int off : {0, 4, 7, 16})
        for (int64_t n : {3, 40, 64, 100, 1000, 4000}) {
            // Source equals destination, so a loop may not store over bytes it has yet to load.
            // The whole buffer is compared, which also covers the bytes around the range.
            Ops().copyBytes(buf.data() + off, buf.data() + off, n);
            ASSERT_EQ(buf, before) << off << " " << n;
        }
}

TEST_P(CopyTest, LargeCopiesStreamFromTheMemberThreshold) {
    // The smallest size that asks for the cache size differs by kind: one byte over 128 KiB, 512
    // KiB, or 1 MiB.
    const int64_t threshold = GetParam() == kFftSse2 ? 131073 : GetParam() == kFftSse3 ? 524288 : 1048576;
    {
        CacheProbe probe(256 << 10);
        Check(threshold - 1, 0, 0);
        EXPECT_EQ(probe.Queries(), 0) << "below the threshold nothing streams";
        Check(threshold, 0, 0);
        EXPECT_EQ(probe.Queries(), 1);
        Check(threshold + 262144 + 77, 4, 0);  // streamed, with a remainder and a misaligned source
        EXPECT_EQ(probe.Queries(), 2);
    }
    if (GetParam() != kFftSse2) {
        CacheProbe probe(256 << 10);
        Check(threshold + 100, 5, 5);  // same misalignment: the aligned path, never streamed
        EXPECT_EQ(probe.Queries(), 0);
    }
    {
        CacheProbe probe(64 << 20);  // a cache twice as large as the range: the cached loops
        Check(threshold + 1000, 0, 0);
        // The question is asked by size alone, so a count of 1 does not mean that the copy
        // streamed.
        EXPECT_EQ(probe.Queries(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(FftSimdKinds, CopyTest, testing::Range(1, 6), KindName);

}  // namespace
