/*
 * Checks how events behave when set, reset, pulsed and waited on, by threads of one process,
 * through numeric handles and by a helper process. Tests that name an event first make a
 * ScopedMachineRoot and keep it until their events are gone. Waits of 0 or 10 ms probe the state
 * without blocking for long, while kLongWait is for waits that are expected to succeed.
 */
#include "helper.h"
#include "platform/os/machine_root.h"
#include "platform/os/named_event.h"
#include "platform/os/event_handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zel::os;
using zel::os::test::kLongWait;

namespace {

// Starts n threads that each wait once; returns them so the caller can count the wakers.
struct Waiters {
    std::atomic<int> woke{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    Waiters(NamedEvent& e, int n, uint32_t timeout) {
        // Each thread reads timeout after raising started, when the constructor may already have
        // returned, so it is captured by copy. The counters are reached through this object, which
        // must therefore outlive the threads.
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, timeout] {
                ++started;
                if (e.wait(timeout))
                    ++woke;
            });
        // A started thread may not be waiting yet. The tests allow for that, since a set event
        // stays set until a reset or a taking wait.
        while (started < n)
            std::this_thread::yield();
    }
    // Must run before destruction, because destroying a joinable std::thread ends the program;
    // woke is final only afterwards.
    void join() {
        for (auto& t : threads)
            t.join();
    }
};

} // namespace

TEST(NamedEvent, ManualAndAutoReset) {
    ScopedMachineRoot root;
    auto manual = NamedEvent::create("evTele", NamedEvent::Reset::Manual, true);
    ASSERT_TRUE(manual);
    EXPECT_TRUE(manual->wait(0));
    EXPECT_TRUE(manual->wait(0)) << "a manual-reset event stays set";
    manual->reset();
    EXPECT_FALSE(manual->wait(10));

    auto autoEv = NamedEvent::create("auto", NamedEvent::Reset::Auto, true);
    EXPECT_TRUE(autoEv->wait(0));
    EXPECT_FALSE(autoEv->wait(0)) << "the wait that takes an auto-reset event resets it";
}

TEST(NamedEvent, SecondCreateOpensTheSameEvent) {
    ScopedMachineRoot root;
    auto a = NamedEvent::create("Wait", NamedEvent::Reset::Manual, false);
    auto b = NamedEvent::create("Wait", NamedEvent::Reset::Auto, true);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->alreadyExisted());
    EXPECT_TRUE(b->alreadyExisted());
    EXPECT_FALSE(b->isSet()) << "the existing event keeps its own state and mode";
    a->set();
    EXPECT_TRUE(b->wait(0));
    // Passes only in manual mode: had b's Auto applied, the wait above would have reset the event.
    EXPECT_TRUE(b->wait(0));
    EXPECT_FALSE(NamedEvent::open("NoSuchEvent"));
}

TEST(NamedEvent, SetReleasesAllWaitersOfManualAndOneOfAuto) {
    ScopedMachineRoot root;
    auto manual = NamedEvent::create("m", NamedEvent::Reset::Manual, false);
    Waiters m(*manual, 3, kLongWait);
    manual->set();
    m.join();
    EXPECT_EQ(m.woke, 3);

    auto autoEv = NamedEvent::create("a", NamedEvent::Reset::Auto, false);
    // One waiter must time out before join returns, hence 300 ms instead of kLongWait.
    Waiters a(*autoEv, 2, 300);
    autoEv->set();
    a.join();
    EXPECT_EQ(a.woke, 1);
}

TEST(NamedEvent, PulseReleasesOnlyThoseWaitingAndLeavesItReset) {
    ScopedMachineRoot root;
    auto e = NamedEvent::create("p", NamedEvent::Reset::Manual, false);
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = e->wait(kLongWait); });
    // Pulse until the waiter has been caught waiting; each pulse is lost unless someone waits.
    while (!woke) {
        e->pulse();
        std::this_thread::yield();
    }
    waiter.join();
    // Holds even if more pulses followed the one that woke the waiter.
    EXPECT_FALSE(e->isSet());
    EXPECT_FALSE(e->wait(0));
}

TEST(NamedEvent, UnnamedEventsArePrivate) {
    auto a = NamedEvent::create("", NamedEvent::Reset::Auto, false);
    auto b = NamedEvent::create("", NamedEvent::Reset::Auto, false);
    ASSERT_TRUE(a && b);
    a->set();
    EXPECT_FALSE(b->wait(0));
    EXPECT_TRUE(a->wait(0));
}

TEST(NamedEvent, WakesAWaiterInAnotherProcess) {
    ScopedMachineRoot root;
    // Made before the helper starts so that its open finds the event; manual reset keeps a set
    // that comes before the helper waits.
    auto e = NamedEvent::create("cross", NamedEvent::Reset::Manual, false);
    auto child = test::startHelper({"wait-event", "cross"}, false);
    ASSERT_TRUE(child.started) << child.error;
    e->set();
    EXPECT_EQ(waitProgram(child.pid, kLongWait), 0);
}

TEST(EventHandles, AHandleNamesItsEventUntilClosedAndIsNeverReused) {
    zel::os::ScopedMachineRoot root;
    std::shared_ptr<zel::os::NamedEvent> ev =
        zel::os::NamedEvent::create("", zel::os::NamedEvent::Reset::Auto, false);
    const uint32_t h = zel::os::registerEventHandle(ev);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(zel::os::eventByHandle(h), ev);
    zel::os::eventByHandle(h)->set();
    EXPECT_TRUE(ev->wait(0));
    const uint32_t h2 = zel::os::registerEventHandle(ev);
    EXPECT_NE(h2, h);
    zel::os::closeEventHandle(h);
    EXPECT_EQ(zel::os::eventByHandle(h), nullptr);
    EXPECT_EQ(zel::os::eventByHandle(0), nullptr);
    EXPECT_EQ(zel::os::registerEventHandle(nullptr), 0u);
    // A closed handle's number stays retired, so a stale copy of h cannot reach a later
    // registration.
    EXPECT_NE(zel::os::registerEventHandle(ev), h);
}
