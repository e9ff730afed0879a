/*
 * Exercises named shared memory blocks between holders in one process and between processes, each
 * test in a machine root of its own so that names cannot clash. Blocks are created or opened by
 * name and size, and a helper program plays the other process, with named events ordering the two
 * sides. The tests follow a block's life: zero-filled at creation, shared while anyone holds it,
 * gone with its last holder. The last two look beneath the interface, at the system's shared
 * memory objects themselves.
 */
#include "helper.h"
#include "platform/os/machine_root.h"
#include "platform/os/named_event.h"
#include "platform/os/object_name.h"
#include "platform/os/shared_memory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel::os;
using zel::os::test::kLongWait;
using zel::os::test::startHelper;

TEST(SharedMemory, AnotherProcessSeesTheBlockAndAnswersThroughAnEvent) {
    ScopedMachineRoot root;
    // The helper gets this size again as text below; the two must agree, as a different size is
    // refused.
    auto block = SharedMemory::create("VIDDATA", 12000064);
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->alreadyExisted());
    auto* words = static_cast<uint32_t*>(block->data());
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(words[i], 0u) << "a new block starts zero-filled";
    // Made before the helper starts, so the event is there whenever the helper answers; manual
    // reset keeps it set even if that comes before the wait.
    auto done = NamedEvent::create("VIDDATA.done", NamedEvent::Reset::Manual, false);
    ASSERT_TRUE(done);
    words[0] = 0x5A5A5A5A;

    auto child = startHelper({"shm", "VIDDATA", "12000064"}, false);
    ASSERT_TRUE(child.started) << child.error;
    ASSERT_TRUE(done->wait(kLongWait));
    // The answer is word 0 plus one, which shows that the helper read this block and wrote back
    // into it.
    EXPECT_EQ(words[1], 0x5A5A5A5Bu);
    EXPECT_EQ(waitProgram(child.pid, kLongWait), 0);
}

TEST(SharedMemory, AnotherSizeIsRefusedNotMapped) {
    ScopedMachineRoot root;
    auto block = SharedMemory::create("AxisZelMem", 0x20000);
    ASSERT_TRUE(block);
    std::string error;
    EXPECT_FALSE(SharedMemory::create("AxisZelMem", 0x10000, &error));
    // The refusal names the size the block has: 0x20000 is 131072.
    EXPECT_NE(error.find("131072"), std::string::npos) << error;
    EXPECT_FALSE(SharedMemory::open("AxisZelMem", 0x30000, &error));

    auto same = SharedMemory::create("AxisZelMem", 0x20000);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->alreadyExisted());
    // Size 0 asks for the block at whatever size it has.
    auto any = SharedMemory::open("AxisZelMem", 0);
    ASSERT_TRUE(any);
    EXPECT_EQ(any->size(), 0x20000u);

    // The other process gets the same answer.
    auto refused = startHelper({"shm", "AxisZelMem", "4096"}, true);
    EXPECT_EQ(refused.exitCode, 2);
}

TEST(SharedMemory, LastHolderLetsGoAndTheNameStartsFresh) {
    ScopedMachineRoot root;
    {
        auto a = SharedMemory::create("Block", 4096);
        ASSERT_TRUE(a);
        std::memset(a->data(), 0x77, 4096);
        auto b = SharedMemory::open("Block");
        ASSERT_TRUE(b);
        a.reset();
        EXPECT_EQ(static_cast<uint8_t*>(b->data())[100], 0x77) << "alive while one holder is left";
    }
    EXPECT_FALSE(SharedMemory::open("Block"));
    // A leftover of the old block would show three ways: as a refusal of the new size, as already
    // existing, or as 0x77 at byte 100.
    auto again = SharedMemory::create("Block", 8192);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->alreadyExisted());
    EXPECT_EQ(static_cast<uint8_t*>(again->data())[100], 0);
}

TEST(SharedMemory, ABlockWhoseHoldersDiedIsGone) {
    ScopedMachineRoot root;
    auto made = NamedEvent::create("made", NamedEvent::Reset::Manual, false);
    auto child = startHelper({"hold-shm", "Orphan", "4096", "made"}, false);
    ASSERT_TRUE(child.started) << child.error;
    // Opening before the helper has made the block would fail, so its signal comes first.
    ASSERT_TRUE(made->wait(kLongWait));
    {
        auto seen = SharedMemory::open("Orphan", 4096);
        ASSERT_TRUE(seen);
        EXPECT_EQ(static_cast<uint32_t*>(seen->data())[0], 0xABCDu);
    }
    // The child is the only holder again; its death ends the block like a Windows mapping.
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    // A program ended by a signal reports 128 plus the signal's number, here 128 + 9 = 137.
    EXPECT_EQ(waitProgram(child.pid, kLongWait), 128 + SIGKILL);
    EXPECT_FALSE(SharedMemory::open("Orphan"));
    auto fresh = SharedMemory::create("Orphan", 4096);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->alreadyExisted());
    EXPECT_EQ(static_cast<uint32_t*>(fresh->data())[0], 0u);
}

TEST(SharedMemory, RootsDoNotMeetAndBlocksAreOwnerOnly) {
    ScopedMachineRoot first;
    auto a = SharedMemory::create("VIDDATA", 4096);
    ASSERT_TRUE(a);
    {
        ScopedMachineRoot second;
        // In the same root this size would be refused, since the name is held at 4096 bytes.
        auto b = SharedMemory::create("VIDDATA", 8192);
        ASSERT_TRUE(b) << "another machine root has its own name space";
        EXPECT_FALSE(b->alreadyExisted());
    }
    struct stat st {};
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        if (e.path().filename().string().find("-mem-VIDDATA") == std::string::npos)
            continue;
        // The folder is shared by the whole system, so an entry may vanish before its stat, and
        // the size helps to tell this block from others of the same name.
        if (::stat(e.path().c_str(), &st) == 0 && st.st_size == 4096) {
            found = true;
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    EXPECT_TRUE(found);
}

// Through the descriptor, a block cut to 0 bytes under its holder gives short counts and is never
// grown back by a write; a cut and a regrowth change its extent though its size is the same again;
// a name removed, or taken by a new block, no longer leads to the one held.
TEST(SharedMemory, DescriptorAccessOutlivesCutsAndTellsANewBlockUnderTheName) {
    ScopedMachineRoot root;
    auto block = SharedMemory::create("Block", 8192);
    ASSERT_TRUE(block);
    auto other = SharedMemory::open("Block");
    ASSERT_TRUE(other);
    const uint32_t word = 0x5A5A5A5A;
    // The last word fits exactly, 8188 + 4 = 8192. One byte further, 8189 + 4 = 8193, the whole
    // write is refused rather than cut to three bytes.
    EXPECT_EQ(block->writeAt(8188, &word, 4), 4u);
    EXPECT_EQ(block->writeAt(8189, &word, 4), 0u) << "past the end";
    uint32_t read = 0;
    EXPECT_EQ(other->readAt(8188, &read, 4), 4u);
    EXPECT_EQ(read, word);

    const SharedMemory::Extent whole = block->currentExtent();
    EXPECT_EQ(whole.size, 8192u);
    // A second descriptor changes the size behind the holder's back. From the cut on, the test
    // must not touch data(): reading a mapped page past the object's end raises SIGBUS.
    const int fd = ::shm_open(detail::shmName("mem", "Block").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(block->readAt(0, &read, 4), 0u);
    EXPECT_EQ(block->writeAt(0, &word, 4), 0u);
    EXPECT_EQ(block->currentSize(), 0u) << "a write grew the block back";
    ASSERT_EQ(::ftruncate(fd, 8192), 0);
    ::close(fd);
    EXPECT_EQ(block->currentExtent().size, 8192u);
    EXPECT_NE(block->currentExtent(), whole);

    EXPECT_TRUE(block->stillNamed());
    ::shm_unlink(detail::shmName("mem", "Block").c_str());
    EXPECT_FALSE(block->stillNamed());
    // The old object lives on through its two holders, so both exist at once; being still named
    // depends on which object the name leads to, not on the name being taken.
    auto fresh = SharedMemory::create("Block", 8192);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->alreadyExisted());
    EXPECT_TRUE(fresh->stillNamed());
    EXPECT_FALSE(block->stillNamed());
}
