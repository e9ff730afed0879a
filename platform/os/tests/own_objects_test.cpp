// A user's named objects are the user's own: a block, an event's block, a lock or a device mark
// that another user made first under the name the user's program takes is never used, and the
// refusal says whose it is.
#include "helper.h"
#include "other_users.h"
#include "platform/os/device_open_mark.h"
#include "platform/os/instance_lock.h"
#include "platform/os/named_event.h"
#include "platform/os/process.h"
#include "platform/os/shared_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace fs = std::filesystem;
using namespace zel::os;
using namespace zel::os::test;

namespace {

std::string refusalOf(const std::function<bool(std::string&)>& take) {
    std::string error;
    return take(error) ? "" : error.empty() ? "refused without a reason" : error;
}

// The size of an event's block, as the events of this build make it.
size_t eventBlockSize() {
    ScopedMachineRoot root;
    auto event = NamedEvent::create("Probe", NamedEvent::Reset::Manual, false);
    auto block = event ? SharedMemory::open("event:Probe") : nullptr;
    return block ? block->size() : 0;
}

constexpr const char* kDevice = R"(PCI\VEN_1234&DEV_5678&SUBSYS_00000000&REV_01\4&11&0&08)";

bool takeBlock(std::string& error) {
    const auto block = SharedMemory::create("Planted", 4096, &error);
    if (block)
        std::memcpy(block->data(), "written-by-the-user", 19);
    return block != nullptr;
}

} // namespace

TEST(OwnObjects, AnotherUsersBlockOrEventMadeFirstIsNeverUsed) {
    const size_t eventSize = eventBlockSize();
    ASSERT_GT(eventSize, 0u);
    auto eventUse = [](bool create) {
        return [create] {
            return refusalOf([create](std::string& error) {
                auto event = create ? NamedEvent::create("Planted", NamedEvent::Reset::Manual, false, &error)
                                    : NamedEvent::open("Planted", &error);
                if (event)
                    event->set();
                return event != nullptr;
            });
        };
    };
    expectPlantedBlocksRefused({
        {"a block made", "Planted", 4096, [] { return refusalOf(takeBlock); }},
        {"a block opened", "Planted", 4096,
         [] {
             return refusalOf([](std::string& error) {
                 const auto block = SharedMemory::open("Planted", 4096, &error);
                 if (block)
                     std::memcpy(block->data(), "written-by-the-user", 19);
                 return block != nullptr;
             });
         }},
        {"an event made", "event:Planted", eventSize, eventUse(true)},
        {"an event opened", "event:Planted", eventSize, eventUse(false)},
    });
}

// A machine root the user chose where others can reach (a folder every user may write in): the
// folders of the locks and of the blocks' files, or a file in them, that another user made first or
// may change are never used. The refusal names the folder or file and whose it is, and nothing is
// made or changed in it.
TEST(OwnObjects, FoldersAndFilesOthersReachInAChosenRootAreNeverUsed) {
    if (!mayBecomeOthers())
        GTEST_SKIP() << "only the system may play other users";
    struct Use {
        const char* what;
        std::string folder;
        std::string file; // its name in the folder
        std::function<bool(std::string&)> take;
    };
    const std::vector<Use> uses = {
        {"an instance lock", "locks", detail::objectFileName("instance", "Planted", ".lock"),
         [](std::string& error) { return InstanceLock::acquire("Planted", nullptr, &error) != nullptr; }},
        {"a device's open mark", "locks", detail::objectFileName("device", kDevice, ".open"),
         [](std::string& why) { return DeviceOpenMark::hold(kDevice, &why) != nullptr; }},
        {"a block", "objects", detail::objectFileName("mem", "Planted", ".guard"), takeBlock},
    };
    struct Planting {
        const char* what;
        uid_t folderOwner; // 0: the user's
        mode_t folderMode;
        bool fileToo;     // the planter's file in the folder
        bool fileRefused; // the refusal names the file, not the folder
        std::string said; // after the path it names
    };
    const std::vector<Planting> plantings = {
        {"the planter's folder", kPlanter, 0777, false, false,
         " belongs to another user (uid 65534, mode 0777)"},
        {"the user's folder open to all", 0, 0777, true, false, " may be changed by other users (mode 0777)"},
        {"the planter's file in the user's folder", 0, 0755, true, true,
         " belongs to another user (uid 65534, mode 0666)"},
    };
    for (const uid_t user : users())
        for (const Use& use : uses)
            for (const Planting& p : plantings) {
                SCOPED_TRACE(std::string(use.what) + ", " + p.what + ", as uid " + std::to_string(user));
                const Machine machine(user);
                if (!machine.ready())
                    GTEST_SKIP() << "no right to make a mount namespace";
                ASSERT_EQ(::chmod(machine.here(Machine::kRoot).c_str(), 01777), 0);
                const fs::path there = fs::path(Machine::kRoot) / use.folder / use.file;
                const fs::path folder = machine.here(there.parent_path()), file = machine.here(there);
                const uid_t owner = p.folderOwner ? p.folderOwner : user;
                ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
                ASSERT_EQ(::chmod(folder.c_str(), p.folderMode), 0);
                if (p.fileToo) {
                    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    ASSERT_GE(fd, 0);
                    EXPECT_EQ(::fchown(fd, kPlanter, kPlanter), 0);
                    EXPECT_EQ(::fchmod(fd, 0666), 0);
                    ::close(fd);
                }
                const Ran used = machine.runAs(user, [&](std::string& said) {
                    said = refusalOf(use.take);
                    return said.empty() ? 0 : 1;
                });
                EXPECT_EQ(used.code, 1) << used.said;
                const fs::path named = p.fileRefused ? there : there.parent_path();
                EXPECT_NE(used.said.find(named.string() + p.said), std::string::npos) << used.said;
                std::set<std::string> entries;
                for (const auto& e : fs::directory_iterator(folder))
                    entries.insert(e.path().filename().string());
                EXPECT_EQ(entries, p.fileToo ? std::set<std::string>{use.file} : std::set<std::string>{});
                if (p.fileToo) {
                    EXPECT_EQ(fs::file_size(file), 0u);
                }
            }
}

// The user's own objects keep their ways for a user without rights: another program of the user
// opens the block and answers through an event, and a block whose holders died is cleared for a
// fresh one.
TEST(OwnObjects, AUsersOwnProgramsShareItsBlocksAndEvents) {
    if (!mayBecomeOthers())
        GTEST_SKIP() << "only the system may play other users";
    const uid_t user = unknownUser();
    const Machine machine(user);
    if (!machine.ready())
        GTEST_SKIP() << "no right to make a mount namespace";
    // The user's other program is this test's helper, where the user reaches it: a build tree in
    // a folder closed to other users (a checkout in root's home, say) is out of its reach.
    const std::string helper = (programFolder() / "os_test_helper").string();
    if (machine.runAs(user, [&](std::string&) { return ::access(helper.c_str(), X_OK) == 0 ? 0 : 1; }).code != 0)
        GTEST_SKIP() << "uid " << user << " cannot reach " << helper << ": a folder on its way is closed to it";
    const Ran ran = machine.runAs(user, [](std::string& said) {
        auto block = SharedMemory::create("VIDDATA", 4096, &said);
        auto done = NamedEvent::create("VIDDATA.done", NamedEvent::Reset::Manual, false, &said);
        if (!block || !done)
            return 1;
        static_cast<uint32_t*>(block->data())[0] = 41;
        const StartResult helper = startHelper({"shm", "VIDDATA", "4096"}, false);
        if (!helper.started || !done->wait(kLongWait) || waitProgram(helper.pid, kLongWait) != 0) {
            said = "the user's other program did not answer: " + helper.error;
            return 1;
        }
        if (static_cast<uint32_t*>(block->data())[1] != 42) {
            said = "the user's other program did not reach the block";
            return 1;
        }
        const pid_t holder = ::fork();
        if (holder == 0) {
            auto orphan = SharedMemory::create("Orphan", 4096);
            if (orphan)
                static_cast<uint32_t*>(orphan->data())[0] = 0xABCD;
            ::_exit(orphan ? 0 : 1); // dies holding it
        }
        int status = 0;
        if (holder < 0 || ::waitpid(holder, &status, 0) != holder || status != 0) {
            said = "the holder did not make its block";
            return 1;
        }
        const auto fresh = SharedMemory::create("Orphan", 4096, &said);
        if (!fresh || fresh->alreadyExisted() || static_cast<uint32_t*>(fresh->data())[0] != 0) {
            said += "; the dead holder's block was not cleared";
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(ran.code, 0) << ran.said;
}
