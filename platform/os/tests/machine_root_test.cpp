#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "deep_folder.h"
#include "platform/os/device_open_mark.h"
#include "platform/os/instance_lock.h"
#include "platform/os/named_event.h"
#include "platform/os/object_name.h"
#include "platform/os/root_folder.h"
#include "platform/os/shared_memory.h"

namespace fs = std::filesystem;

TEST(MachineRoot, ScopedRootIsFreshAndRestored) {
    const char* before = std::getenv(zel::os::kMachineRootEnv);
    fs::path made;
    {
        zel::os::ScopedMachineRoot root;
        made = root.path();
        EXPECT_EQ(zel::os::machineRoot(), made);
        EXPECT_TRUE(fs::is_empty(made));
        EXPECT_EQ(zel::os::machineDir("drive_c"), made / "drive_c");
        EXPECT_TRUE(fs::is_directory(made / "drive_c"));
    }
    EXPECT_FALSE(fs::exists(made));
    const char* after = std::getenv(zel::os::kMachineRootEnv);
    EXPECT_EQ(before == nullptr, after == nullptr);
}

// A root placed where its user says: its blocks carry the names worked out beforehand from that
// place, and it goes with them; a folder that stands there already is never taken, nor removed.
TEST(MachineRoot, APlacedRootIsFreshAtItsPlaceAndGoesWithItsBlocks) {
    zel::os::ScopedMachineRoot scratch;
    const fs::path place = scratch.path() / "placed";
    const fs::path block =
        zel::os::detail::shmFile(zel::os::detail::shmPrefix(place, ::geteuid()) + "mem-Placed");
    {
        zel::os::ScopedMachineRoot root(place);
        EXPECT_EQ(zel::os::machineRoot(), place);
        EXPECT_TRUE(fs::is_empty(place));
        const auto held = zel::os::SharedMemory::create("Placed", 4096);
        ASSERT_TRUE(held);
        EXPECT_TRUE(fs::exists(block));
    }
    EXPECT_FALSE(fs::exists(place));
    EXPECT_FALSE(fs::exists(block));

    fs::create_directory(place);
    std::ofstream(place / "kept") << "x";
    EXPECT_THROW(zel::os::ScopedMachineRoot taken(place), std::system_error);
    EXPECT_TRUE(fs::exists(place / "kept"));
    EXPECT_EQ(zel::os::machineRoot(), scratch.path());
}

TEST(MachineRoot, DefaultLivesUnderTheUsersDataFolder) {
    zel::os::ScopedMachineRoot guard; // restores the variable afterwards
    unsetenv(zel::os::kMachineRootEnv);
    zel::os::ScopedMachineRoot inner; // a real folder for XDG_DATA_HOME
    const fs::path xdg = inner.path();
    unsetenv(zel::os::kMachineRootEnv);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    EXPECT_EQ(zel::os::machineRoot(), xdg / "zel" / "machine");
    unsetenv("XDG_DATA_HOME");
}

// A default root that another user could change is refused by every open in it, which says so and
// why rather than the system's "Permission denied", and nothing is made there.
TEST(MachineRoot, ADefaultRootThatIsNotPrivateIsSaidSo) {
    zel::os::ScopedMachineRoot guard; // restores the variable afterwards
    const fs::path data = guard.path() / "data";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::all); // every user may write in it, without the sticky bit
    unsetenv(zel::os::kMachineRootEnv);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    errno = 0;
    EXPECT_FALSE(zel::os::RootFolder::open("registry", true));
    EXPECT_EQ(zel::os::whyNotOpened(errno), "the default machine root " + (data / "zel/machine").string() +
                                                " is not private: " + data.string() +
                                                " may be written by every user; set ZEL_MACHINE_ROOT to a "
                                                "folder of your own");
    EXPECT_TRUE(fs::is_empty(data));
    unsetenv("XDG_DATA_HOME");
}

// A block whose holder outlives the root (as a library's process-wide objects outlive a test's
// root) goes with the root: nothing of it stays in /dev/shm.
TEST(MachineRoot, TakesItsSharedMemoryWithIt) {
    std::unique_ptr<zel::os::SharedMemory> held;
    fs::path block;
    {
        zel::os::ScopedMachineRoot root;
        held = zel::os::SharedMemory::create("AxisZelMem", 4096);
        ASSERT_TRUE(held);
        block = fs::path("/dev/shm") / zel::os::detail::shmName("mem", "AxisZelMem").substr(1);
        ASSERT_TRUE(fs::exists(block));
    }
    EXPECT_FALSE(fs::exists(block));
    static_cast<char*>(held->data())[0] = 1; // the holder's view stays usable
    held.reset();
}

// A folder on the default root's way swapped again and again with another user's link while the
// root is opened: each open takes the folder or refuses the link, and says so with the link named,
// never as "not a folder" nor without what was refused.
TEST(MachineRoot, AFolderSwappedForAnotherUsersLinkIsRefusedWithItsReason) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the system may give a link to another user";
    zel::os::ScopedMachineRoot guard; // restores the variable afterwards
    const fs::path data = guard.path() / "data", folder = data / "zel", link = guard.path() / "link";
    fs::create_directories(folder);
    fs::create_directory(guard.path() / "elsewhere");
    fs::create_symlink(guard.path() / "elsewhere", link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    auto swap = [&] {
        return ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    };
    if (swap() != 0 || swap() != 0)
        GTEST_SKIP() << "this file system does not swap entries";
    unsetenv(zel::os::kMachineRootEnv);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop)
            swap();
    });
    std::map<std::string, int> said;
    for (int i = 0; i < 2000; ++i) {
        errno = 0;
        if (!zel::os::RootFolder::open("registry", true))
            ++said[zel::os::whyNotOpened(errno)];
    }
    stop = true;
    swapper.join();
    unsetenv("XDG_DATA_HOME");
    const std::string refused = "the default machine root " + (folder / "machine").string() +
                                " is not private: " + folder.string() +
                                " is a link of another user (uid 65534); set ZEL_MACHINE_ROOT to a folder "
                                "of your own";
    for (const auto& [text, count] : said)
        EXPECT_EQ(text, refused) << count << " of 2000 opens";
}

// A default root whose path is longer than the system takes in one call (a deep home): its locks,
// blocks, events and device marks are made and held all the same, reached through the root's
// descriptor.
TEST(MachineRoot, ARootLongerThanAPathHoldsItsLocksBlocksAndMarks) {
    zel::os::ScopedMachineRoot guard; // restores the variable afterwards
    const zel::os::test::DeepFolder deep(guard.path());
    ASSERT_TRUE(deep.made());
    unsetenv(zel::os::kMachineRootEnv);
    setenv("XDG_DATA_HOME", deep.path().c_str(), 1);
    {
        std::string error;
        const auto lock = zel::os::InstanceLock::acquire("Long", nullptr, &error);
        EXPECT_TRUE(lock) << error;
        bool held = false;
        EXPECT_FALSE(zel::os::InstanceLock::acquire("Long", &held));
        EXPECT_TRUE(held);

        const auto block = zel::os::SharedMemory::create("Long", 4096, &error);
        ASSERT_TRUE(block) << error;
        static_cast<char*>(block->data())[0] = 'L';
        const auto again = zel::os::SharedMemory::open("Long", 4096, &error);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(static_cast<char*>(again->data())[0], 'L');
        const auto event =
            zel::os::NamedEvent::create("Long", zel::os::NamedEvent::Reset::Manual, false, &error);
        ASSERT_TRUE(event) << error;
        event->set();
        EXPECT_TRUE(zel::os::NamedEvent::open("Long")->isSet());

        const char* device = R"(PCI\VEN_1234&DEV_5678&SUBSYS_00000000&REV_01\4&11&0&08)";
        const auto mark = zel::os::DeviceOpenMark::hold(device, &error);
        EXPECT_TRUE(mark) << error;
        EXPECT_TRUE(zel::os::deviceHeldOpen(device));
    }
    unsetenv("XDG_DATA_HOME");
}
