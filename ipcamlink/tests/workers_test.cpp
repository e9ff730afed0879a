// Events, the looping thread and the worker pool.
#include "ipcamlink/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

TEST(SyncEvent, AutoAndManualReset) {
    CSyncEvent manual(false, 0);
    EXPECT_FALSE(manual.TimedWait(20));
    manual.Set();
    EXPECT_TRUE(manual.TimedWait(0));
    EXPECT_TRUE(manual.IsSet()); // a wait that finds it set leaves it set
    CSyncEvent autoReset(false, 1);
    std::thread setter([&] { autoReset.Set(); });
    EXPECT_TRUE(autoReset.TimedWait(10000)); // released by the other thread, or found set
    setter.join();
    CSyncEvent alreadySet(true, 1);
    EXPECT_TRUE(alreadySet.TimedWait(2000));
    EXPECT_TRUE(alreadySet.IsSet());
}

namespace {
class CountingLoop : public CLoopThread {
public:
    std::atomic<int> loops{0}, starts{0}, stops{0}, exits{0};

protected:
    void OnStart() override { ++starts; }
    void OnLoop() override { ++loops; }
    void OnStop() override { ++stops; }
    void OnExit() override { ++exits; }
};
} // namespace

TEST(LoopThread, StartsStepsAndStops) {
    CountingLoop t;
    EXPECT_EQ(t.Stop(), -1); // never started
    EXPECT_EQ(t.Start(), 0);
    for (int i = 0; i < 1000 && t.loops.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(t.loops.load(), 3);
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_EQ(t.Stop(), -1);
    EXPECT_EQ(t.starts.load(), 1);
    EXPECT_EQ(t.exits.load(), 1);
    EXPECT_EQ(t.Start(), 0); // a stopped loop starts again on a new thread
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_EQ(t.exits.load(), 2);
}

TEST(IoServicePool, RunsPostsAndStopsOnce) {
    CIoServicePool pool(1, 4);
    std::atomic<int> runs{0};
    CSyncEvent done(false, 0);
    for (int i = 0; i < 10; ++i)
        pool.Post([&] {
            if (++runs == 10)
                done.Set();
        });
    EXPECT_TRUE(done.TimedWait(10000));
    pool.Stop();
    EXPECT_TRUE(pool.IsStopped());
    pool.Stop();
}

// A user's work stays on its lane's thread, and users on different lanes run side by side.
TEST(IoServicePool, EachLaneRunsOnAThreadOfItsOwn) {
    CIoServicePool pool(3, 4);
    std::vector<size_t> lanes = {pool.NextLane(), pool.NextLane(), pool.NextLane()};
    EXPECT_EQ(std::set<size_t>(lanes.begin(), lanes.end()).size(), 3u);
    EXPECT_EQ(pool.NextLane(), lanes[0]); // taken in turn
    std::mutex lock;
    std::map<size_t, std::set<std::thread::id>> threads;
    std::atomic<int> runs{0};
    CSyncEvent done(false, 0);
    for (int i = 0; i < 60; ++i) {
        const size_t lane = lanes[static_cast<size_t>(i) % 3];
        pool.Post([&, lane] {
            {
                std::lock_guard<std::mutex> lk(lock);
                threads[lane].insert(std::this_thread::get_id());
            }
            if (++runs == 60)
                done.Set();
        }, lane);
    }
    ASSERT_TRUE(done.TimedWait(10000));
    std::set<std::thread::id> all;
    for (const auto& [lane, ids] : threads) {
        EXPECT_EQ(ids.size(), 1u) << "lane " << lane;
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), 3u);
}
