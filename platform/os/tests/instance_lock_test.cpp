/*
 * Checks that a named lock has one holder at a time, across processes and within one, and that it
 * is free again once the holder lets go or is killed. The helper program plays the other process,
 * and a named event tells the test when to go on.
 */
#include "helper.h"
#include "platform/os/instance_lock.h"
#include "platform/os/machine_root.h"
#include "platform/os/named_event.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace zel::os;
using zel::os::test::kLongWait;

TEST(InstanceLock, SecondCopyRefusedUntilTheFirstIsKilled) {
    ScopedMachineRoot root;
    auto held = NamedEvent::create("held", NamedEvent::Reset::Manual, false);
    auto first = test::startHelper({"hold-lock", "ZEL :: AviTitler", "held"}, false);
    ASSERT_TRUE(first.started) << first.error;
    ASSERT_TRUE(held->wait(kLongWait));

    bool busy = false;
    EXPECT_FALSE(InstanceLock::acquire("ZEL :: AviTitler", &busy));
    EXPECT_TRUE(busy);
    EXPECT_EQ(test::startHelper({"hold-lock", "ZEL :: AviTitler", "held"}, true).exitCode, 3);

    ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
    // Waiting for the end comes before the new acquire, since kill only sends the signal; SIGKILL
    // is 9, so the expected code is 137.
    ASSERT_EQ(waitProgram(first.pid, kLongWait), 128 + SIGKILL);
    auto mine = InstanceLock::acquire("ZEL :: AviTitler", &busy);
    EXPECT_TRUE(mine);
    EXPECT_FALSE(busy);
}

TEST(InstanceLock, OneHolderPerNameInAProcessToo) {
    ScopedMachineRoot root;
    auto a = InstanceLock::acquire("one");
    ASSERT_TRUE(a);
    EXPECT_FALSE(InstanceLock::acquire("one"));
    EXPECT_TRUE(InstanceLock::acquire("other"));
    a.reset();
    EXPECT_TRUE(InstanceLock::acquire("one"));
}

TEST(InstanceLock, AProgramWeStartDoesNotInheritIt) {
    ScopedMachineRoot root;
    auto lock = InstanceLock::acquire("parent");
    ASSERT_TRUE(lock);
    auto held = NamedEvent::create("held", NamedEvent::Reset::Manual, false);
    auto child = test::startHelper({"hold-lock", "other", "held"}, false);
    ASSERT_TRUE(child.started);
    ASSERT_TRUE(held->wait(kLongWait));
    // The child is still running here, so a lock descriptor it had inherited would keep the name
    // taken and fail the next acquire.
    lock.reset();
    EXPECT_TRUE(InstanceLock::acquire("parent")) << "the running child must not keep the parent's lock";
    ::kill(child.pid, SIGKILL);
    waitProgram(child.pid, kLongWait);
}
