/*
 * Checks the request queue and the Irp type without any device: the test's own handler plays the
 * driver, and the test or its threads play the callers. A request goes in through queueIrp,
 * reaches the handler when its turn comes, is finished with complete, and startNextPacket then
 * lets the next one in. The Irp tests look at the system buffer that input and output share, and
 * at what is left in it between requests.
 */
#include "platform/kernel/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace zel::kernel;

TEST(KernelQueue, RunsOneRequestAtATimeInArrivalOrder) {
    // The vector order has no lock of its own: handler calls that overlapped would race on it as
    // well as push most above 1.
    DriverManagedQueue queue;
    std::atomic<int> inside{0}, most{0};
    std::vector<uint32_t> order;
    queue.initialize([&](Irp& irp) {
        const int now = ++inside;
        most = std::max(most.load(), now);
        order.push_back(irp.ioControlCode());
        // Gives the other threads a chance to enter while inside is still raised, so an overlap
        // would show.
        std::this_thread::yield();
        --inside;
        // The Irp lives on the stack of the thread waiting in waitForCompletion, so it may be gone
        // once complete returns. The handler touches only the queue after that.
        irp.complete(STATUS_SUCCESS, 0);
        queue.startNextPacket();
    });
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Irp irp(IRP_MJ_DEVICE_CONTROL, 0, nullptr);
                // The code carries thread and sequence: thread 2's fifth request is 2004, and 2004
                // / 1000 gives 2 back. That works while kEach stays at or below 1000.
                irp.setDeviceControl(uint32_t(t * 1000 + i), nullptr, 0, 0);
                EXPECT_EQ(queue.queueIrp(irp), STATUS_PENDING);
                EXPECT_EQ(irp.waitForCompletion(), STATUS_SUCCESS);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(order.size(), size_t(kThreads * kEach));
    EXPECT_FALSE(queue.busy());
    // Each thread's requests keep their order.
    for (int t = 0; t < kThreads; ++t) {
        // Starts below 0 because thread 0's first code is 0.
        int last = -1;
        for (uint32_t code : order)
            if (int(code) / 1000 == t) {
                EXPECT_GT(int(code), last);
                last = int(code);
            }
    }
}

TEST(KernelQueue, CleanUpCancelsTheWaitingRequestsOfOneOpen) {
    DriverManagedQueue queue;
    Irp* held = nullptr;
    // The first request stays running since nothing completes it yet, which keeps the next two
    // waiting.
    queue.initialize([&](Irp& irp) { held = &irp; }); // completes later
    FileObject a{1}, b{2};
    Irp first(IRP_MJ_DEVICE_CONTROL, 0, &a), second(IRP_MJ_DEVICE_CONTROL, 0, &a),
        third(IRP_MJ_DEVICE_CONTROL, 0, &b);
    queue.queueIrp(first);
    queue.queueIrp(second);
    queue.queueIrp(third);
    EXPECT_EQ(held, &first);
    EXPECT_EQ(queue.waiting(), 2u);

    queue.cleanUp(&a);
    EXPECT_TRUE(second.isCompleted());
    EXPECT_TRUE(second.cancelled());
    EXPECT_EQ(second.status(), STATUS_CANCELLED);
    EXPECT_FALSE(first.isCompleted()); // the running one is the handler's
    EXPECT_FALSE(third.isCompleted());

    // The test does the handler's part here: complete, then startNextPacket. With second
    // cancelled, third is next.
    first.complete(STATUS_SUCCESS, 0);
    queue.startNextPacket();
    EXPECT_EQ(held, &third);
    third.complete(STATUS_SUCCESS, 0);
    queue.startNextPacket();
    EXPECT_FALSE(queue.busy());
}

TEST(KernelIrp, BufferedRequestCarriesOneSystemBuffer) {
    const uint8_t in[3] = {1, 2, 3};
    Irp irp(IRP_MJ_DEVICE_CONTROL, 0, nullptr);
    // The buffer takes the larger of the two lengths, 8 rather than 3, and the five bytes past the
    // input start as zero.
    irp.setDeviceControl(0x222000, in, 3, 8);
    ASSERT_EQ(irp.systemBufferSize(), 8u);
    EXPECT_EQ(irp.systemBuffer()[2], 3);
    EXPECT_EQ(irp.systemBuffer()[3], 0);
    irp.complete(STATUS_SUCCESS, 100); // more than the buffer holds
    EXPECT_EQ(irp.information(), 8u);
    EXPECT_THROW(irp.complete(STATUS_SUCCESS), std::logic_error);
}

// The thread's buffer is reused from request to request: none may see the bytes of one before,
// whether they came in with it or its driver wrote them, reported or not completed at all.
TEST(KernelIrp, RequestNeverSeesAnEarlierRequestsBytes) {
    struct Case {
        uint32_t inLen, outLen, reported;
        bool completed;
    };
    // In turn: input longer than output, a driver that writes 200 of 256 bytes, one that fills all
    // 256 and never completes, and input with no output at all.
    for (const Case c : {Case{64, 16, 16, true}, Case{4, 256, 200, true}, Case{4, 256, 0, false},
                         Case{300, 0, 0, true}}) {
        // The inner scope ends the first request before the second is made, so the buffer is free
        // to be reused.
        std::vector<uint8_t> in(c.inLen, 0xAA);
        {
            Irp first(IRP_MJ_DEVICE_CONTROL, 0, nullptr);
            first.setDeviceControl(0x222000, in.data(), c.inLen, c.outLen);
            std::memset(first.systemBuffer(), 0xBB, c.completed ? c.reported : first.systemBufferSize());
            if (c.completed)
                first.complete(STATUS_SUCCESS, c.reported);
        }
        const uint8_t next[2] = {1, 2};
        const uint32_t size = std::max(c.inLen, c.outLen); // the same kept buffer, all of it
        Irp second(IRP_MJ_DEVICE_CONTROL, 0, nullptr);
        second.setDeviceControl(0x222000, next, 2, size);
        const uint8_t* buffer = second.systemBuffer();
        EXPECT_EQ(buffer[1], 2);
        // In the first case size is 64, so the 62 bytes after the two of input must all be zero.
        EXPECT_EQ(std::count(buffer + 2, buffer + size, 0), size - 2) << "in " << c.inLen << " out " << c.outLen;
        second.complete(STATUS_SUCCESS, 0);
    }
}

// Asks for values on both sides of the gap at 14 and of the end at 24, where the fallback text
// must come back.
TEST(KernelIrp, PnpMinorNames) {
    EXPECT_STREQ(pnpMinorName(0), "IRP_MN_START_DEVICE");
    EXPECT_STREQ(pnpMinorName(13), "IRP_MN_FILTER_RESOURCE_REQUIREMENTS");
    EXPECT_STREQ(pnpMinorName(14), "<unknown minor function>");
    EXPECT_STREQ(pnpMinorName(24), "IRP_MN_QUERY_LEGACY_BUS_INFORMATION");
    EXPECT_STREQ(pnpMinorName(25), "<unknown minor function>");
}
