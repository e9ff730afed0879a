// The sample queue between the network thread and the decoders, and the output ring of pictures.
#include "ipcamlink/AsioStatus.h"
#include "ipcamlink/CamTypes.h"
#include "ipcamlink/DataProcessor.h"
#include "ipcamlink/RingSampleQueue.h"
#include "platform/os/perf_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

TEST(RingSampleQueue, WrapsSplitsAndRefuses) {
    CRingSampleQueue q;
    q.SetSize(10);
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t b[6] = {7, 8, 9, 10, 11, 12};
    uint8_t out[10] = {};
    ASSERT_TRUE(q.PushSample(a, 6));
    EXPECT_FALSE(q.PushSample(b, 6));
    uint32_t size = 5;
    EXPECT_FALSE(q.PopSample(out, size));
    EXPECT_EQ(size, 6u); // the room it needs
    size = 6;
    ASSERT_TRUE(q.PopSample(out, size));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(a, a + 6));
    ASSERT_TRUE(q.PushSample(b, 6)); // 4 bytes at the end, 2 at the start
    size = 10;
    ASSERT_TRUE(q.PopSample(out, size));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(b, b + 6));
    size = 10;
    EXPECT_FALSE(q.PopSample(out, size));

    CRingSampleQueue never;
    EXPECT_FALSE(never.PushSample(a, 1));
}

namespace {

class TestProcessor : public CAsioDataProcessor<TImageProps> {
public:
    TestProcessor(std::shared_ptr<CRingSampleQueue> q) : CAsioDataProcessor<TImageProps>(std::move(q), nullptr, 4) {}
    bool ProcessData(const uint8_t* data, int32_t size) override {
        TImageProps r{};
        r.Width = data[0];
        r.ByteCount = size;
        if (uint8_t* px = WriteSlotPixels())
            px[0] = data[0];
        Commit(r);
        ++decoded;
        return data[0] != 0xEE;
    }
    std::atomic<int> decoded{0};
};

// The ring paces its takes on the performance counter, which the tests move by hand.
struct VirtualTime {
    VirtualTime() { zel::os::setVirtualCounter(true); }
    ~VirtualTime() { zel::os::setVirtualCounter(false); }
    void advance(int ms) { zel::os::advanceVirtualCounter(std::chrono::milliseconds(ms)); }
};

TImageProps props(int width) {
    TImageProps r{};
    r.Width = width;
    return r;
}

} // namespace

TEST(OutputRing, KeepsNewestAndHandsOutEveryPictureAtOnce) {
    VirtualTime clock;
    auto q = std::make_shared<CRingSampleQueue>();
    q->SetSize(1024);
    auto p = std::make_shared<TestProcessor>(q);
    TImageProps r{};
    uint8_t pixels[4];
    EXPECT_FALSE(p->Take(r, pixels)); // never allocated
    p->Allocate(4, 3);
    for (int i = 1; i <= 5; ++i)
        p->Commit(props(i));
    ASSERT_TRUE(p->Take(r, pixels));
    EXPECT_EQ(r.Width, 4);
    // A burst is taken as fast as the host asks; a take without pixels leaves the picture unread.
    TImageProps peek{};
    ASSERT_TRUE(p->Take(peek, nullptr));
    EXPECT_EQ(peek.Width, 5);
    ASSERT_TRUE(p->Take(r, pixels));
    EXPECT_EQ(r.Width, 5);
    EXPECT_FALSE(p->Take(r, nullptr));
}

// Pictures decoded into the slot the ring hands out, taken in bursts and one by one: every take
// gives the oldest picture still kept, with its own pixels, whether the ring ran empty between
// pictures (it then starts again at its first slot) or filled up and dropped its oldest.
TEST(OutputRing, EveryTakeGivesTheOldestKeptPictureWithItsPixels) {
    VirtualTime clock;
    auto q = std::make_shared<CRingSampleQueue>();
    q->SetSize(1024);
    auto p = std::make_shared<TestProcessor>(q);
    p->Allocate(4, 4); // holds three pictures
    uint8_t next = 1;
    std::deque<uint8_t> kept;
    auto decode = [&](int n) {
        for (int i = 0; i < n; ++i, ++next) {
            uint8_t* px = p->WriteSlotPixels();
            ASSERT_NE(px, nullptr);
            std::memset(px, next, 4);
            p->Commit(props(next));
            kept.push_back(next);
            if (kept.size() > 3)
                kept.pop_front();
        }
    };
    auto take = [&](int n) {
        for (int i = 0; i < n; ++i) {
            TImageProps r{};
            uint8_t pixels[4] = {};
            ASSERT_TRUE(p->Take(r, pixels)) << "picture " << int(kept.front());
            EXPECT_EQ(r.Width, kept.front());
            EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 4), std::vector<uint8_t>(4, kept.front()));
            kept.pop_front();
        }
        TImageProps r{};
        if (kept.empty()) {
            EXPECT_FALSE(p->Take(r, nullptr));
        }
    };
    const std::vector<std::pair<int, int>> steps = {{1, 1}, {1, 1}, {2, 1}, {1, 2}, {5, 0}, {1, 3}, {2, 2}, {7, 3}};
    for (const auto& [decoded, taken] : steps) {
        decode(decoded);
        take(taken);
    }
}

TEST(OutputRing, PictureLargerThanTheCallersBufferIsRefused) {
    VirtualTime clock;
    auto q = std::make_shared<CRingSampleQueue>();
    q->SetSize(1024);
    auto p = std::make_shared<TestProcessor>(q);
    p->Allocate(64, 3);
    p->Commit(props(1));
    clock.advance(30);
    uint8_t small[64];
    TImageProps r{};
    EXPECT_FALSE(p->Take(r, small, 63));
    EXPECT_FALSE(p->Take(r, nullptr)); // refused and gone, the ring does not stall on it
}

TEST(DataProcessor, DecodesQueuedSamplesInOrderAndStallsOnFailure) {
    auto q = std::make_shared<CRingSampleQueue>();
    q->SetSize(1024);
    auto p = std::make_shared<TestProcessor>(q);
    p->Allocate(4, 5);
    p->Start();
    for (uint8_t v : {1, 2, 3}) {
        ASSERT_TRUE(q->PushSample(&v, 1));
        p->SampleQueued();
    }
    for (int i = 0; i < 400 && p->decoded.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(p->decoded.load(), 3);
    EXPECT_TRUE(q->IsEmpty());
    p->WaitForShutdown();
    EXPECT_TRUE(p->IsProcessOk());
    p->Start();
    const uint8_t bad = 0xEE, next = 4;
    ASSERT_TRUE(q->PushSample(&bad, 1));
    p->SampleQueued();
    for (int i = 0; i < 200 && p->IsProcessOk(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(p->IsProcessOk());
    ASSERT_TRUE(q->PushSample(&next, 1));
    p->SampleQueued();
    EXPECT_EQ(p->decoded.load(), 4); // stalled: nothing more until a new start
}

// A sample the decoder's buffer (half the queue) cannot hold stalls the chain like a failed decode,
// so the client starts its stream again; it does not sit at the head of the queue for ever.
TEST(DataProcessor, SampleLargerThanTheSampleBufferStallsTheChain) {
    auto q = std::make_shared<CRingSampleQueue>();
    q->SetSize(1024);
    auto p = std::make_shared<TestProcessor>(q);
    p->Allocate(4, 5);
    p->Start();
    std::vector<uint8_t> big(600, 7);
    ASSERT_TRUE(q->PushSample(big.data(), uint32_t(big.size())));
    p->SampleQueued();
    for (int i = 0; i < 400 && p->IsProcessOk(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(p->IsProcessOk());
    EXPECT_EQ(p->decoded.load(), 0);
    p->WaitForShutdown(); // the chain has ended: nothing keeps running on the pool
}

TEST(AsioStatus, KeepsTheNewestFourCodes) {
    CAsioStatus s;
    EXPECT_EQ(s.GetStatus(), 0);
    for (int c : {10, 20, 21, 32, 33})
        s.SetStatus(c);
    for (int c : {20, 21, 32, 33})
        EXPECT_EQ(s.GetStatus(), c);
    EXPECT_EQ(s.GetStatus(), 0);
    s.SetCurrent(1);
    EXPECT_EQ(s.GetStatus(), 1);
    EXPECT_EQ(s.Texts().size(), 13u);
    EXPECT_EQ(s.Texts().count(33), 0u);
}
