/*
 * Checks the DMA layer of the kernel host: bus addresses, user views and reported failures. The
 * tests initialize a DmaAdapter first, since its maximumLength bounds what a CommonBuffer may
 * allocate. A live buffer is then reached through its system address, the bus resolver or a
 * UserMapping, and the tests compare these paths.
 */
#include "platform/kernel/dma.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/host.h"
#include "platform/kernel/host_internal.h"

using namespace zel::kernel;

TEST(KernelDma, BusAddressesResolveOnlyInsideLiveBuffers) {
    DmaAdapter adapter;
    ASSERT_EQ(adapter.initialize(DeviceDescription{.maximumLength = 0x10000}), STATUS_SUCCESS);
    // 0x10000 bytes fill 16 pages of 4096; the extra register covers a transfer that starts inside
    // a page.
    EXPECT_EQ(adapter.mapRegisters(), 17u);
    CommonBuffer a, b;
    ASSERT_EQ(a.allocate(adapter, 0x10000), STATUS_SUCCESS);
    ASSERT_EQ(b.allocate(adapter, 100), STATUS_SUCCESS);
    EXPECT_EQ(a.busAddress() % 4096, 0u);
    // The uint32_t casts below lose nothing only because the buffer ends under 4 GB.
    EXPECT_LT(a.busAddress() + a.size(), 0x100000000ull);

    auto& bus = detail::busResolver();
    EXPECT_EQ(bus.resolve(uint32_t(a.busAddress()), 0x10000), a.systemAddress());
    EXPECT_EQ(bus.resolve(uint32_t(a.busAddress() + 0x8000), 16), a.systemAddress() + 0x8000);
    EXPECT_EQ(bus.resolve(uint32_t(a.busAddress() + 0xFFF8), 16), nullptr); // runs past the end
    EXPECT_EQ(bus.resolve(0x1000, 4), nullptr);
    // Saved before free(), so the lookup afterwards uses the address b had while live.
    const uint32_t freed = uint32_t(b.busAddress());
    b.free();
    EXPECT_EQ(bus.resolve(freed, 4), nullptr);

    CommonBuffer tooBig;
    EXPECT_EQ(tooBig.allocate(adapter, 0x10001), STATUS_INVALID_PARAMETER);
}

TEST(KernelDma, ViewBelow2GBSharesThePagesAndStartsZeroed) {
    DmaAdapter adapter;
    ASSERT_EQ(adapter.initialize(DeviceDescription{.maximumLength = 0x20000}), STATUS_SUCCESS);
    // Declared before buffer, so the views are destroyed after it; view2 is still mapped when
    // buffer goes.
    UserMapping view1, view2;
    {
        CommonBuffer first;
        ASSERT_EQ(first.allocate(adapter, 0x20000), STATUS_SUCCESS);
        std::memset(first.systemAddress(), 0xAB, first.size());
    }
    CommonBuffer buffer; // reuses the pages just freed, which must read zero again
    ASSERT_EQ(buffer.allocate(adapter, 0x20000), STATUS_SUCCESS);
    EXPECT_EQ(buffer.systemAddress()[0x1234], 0);
    ASSERT_EQ(view1.map(buffer), STATUS_SUCCESS);
    ASSERT_EQ(view2.map(buffer), STATUS_SUCCESS);
    // The sum is made in 64 bits, so it cannot wrap and pass by mistake.
    EXPECT_LT(uint64_t(view1.userAddress()) + buffer.size(), 0x80000000ull);
    EXPECT_NE(view1.userAddress(), view2.userAddress());
    // 0x1FFF0 is 16 bytes before the end of the 0x20000, so this tests the last page of the view.
    std::memcpy(buffer.systemAddress() + 0x1FFF0, "driver", 6);
    EXPECT_EQ(std::memcmp(view1.pointer() + 0x1FFF0, "driver", 6), 0);
    std::memcpy(view2.pointer() + 8, "caller", 6);
    EXPECT_EQ(std::memcmp(buffer.systemAddress() + 8, "caller", 6), 0);
    view1.unmap();
    EXPECT_EQ(view1.userAddress(), 0u);
}

TEST(KernelDma, AllocationFailureIsReported) {
    // Fails common buffers alone, so the adapter must still initialize.
    setAllocationFailures([](const AllocationRequest& r) { return r.kind == AllocationKind::CommonBuffer; });
    DmaAdapter adapter;
    ASSERT_EQ(adapter.initialize(DeviceDescription{.maximumLength = 4096}), STATUS_SUCCESS);
    CommonBuffer buffer;
    EXPECT_EQ(buffer.allocate(adapter, 4096), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(buffer.valid());
    // The filter is not tied to this test's objects; removing it lets later tests allocate.
    setAllocationFailures(nullptr);
}
