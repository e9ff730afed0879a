#pragma once
// Two users on one machine, played by children of a test that runs as the system: the user whose
// program takes its named objects (the system itself, or a user without rights), and another user
// who made an object under the same name first. A test without the rights to become them is
// skipped.
#include "platform/os/machine_root.h"
#include "platform/os/object_name.h"
#include "tests/shared_folders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zel::os::test {

// The other user, who plants.
inline constexpr uid_t kPlanter = 65534;

// A user the machine does not know, neither the system nor the planter.
inline uid_t unknownUser() {
    uid_t uid = 54321;
    while (::getpwuid(uid))
        ++uid;
    return uid;
}

// Those whose programs take the objects: the system (it may open anything, and must not use what
// another user made either) and a user without rights.
inline std::vector<uid_t> users() {
    return {0, unknownUser()};
}

inline bool mayBecomeOthers() {
    return ::geteuid() == 0;
}

struct Ran {
    int code = -1;    // the exit code, 128 + the signal that ended it
    std::string said; // what the child's body left in its text
};

// The exit code of a child that could not be put in place or become its user.
inline constexpr int kNotInPlace = 126;

// A machine of the test's own that other users reach: the test's temporary folder is the system's
// alone, so in each child a folder of the test stands at /tmp (a mount namespace of the child's
// own, where what the test was given below /tmp stays where it stood), and ZEL_MACHINE_ROOT names
// the machine root kRoot in it, which belongs to its user.
class Machine {
  public:
    static constexpr const char* kRoot = "/tmp/machine";

    explicit Machine(uid_t owner) {
        const std::string root = (scope_.path() / "machine").string();
        ready_ = ::chmod(scope_.path().c_str(), 0755) == 0 && ::mkdir(root.c_str(), 0700) == 0 &&
                 ::chown(root.c_str(), owner, owner) == 0 &&
                 runAs(0, [](std::string&) { return 0; }).code == 0;
    }
    // False where the test has no right to make a mount namespace (the case is skipped).
    bool ready() const { return ready_; }
    // Where the test reaches what the children see at `there` (a path below /tmp).
    std::filesystem::path here(const std::filesystem::path& there) const {
        return scope_.path() / there.lexically_relative("/tmp");
    }

    // Runs `body` in a child as user `uid` (its group the same number) on this machine; its text
    // comes back.
    Ran runAs(uid_t uid, const std::function<int(std::string& said)>& body) const {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            if (!putInPlace() || !become(uid))
                ::_exit(kNotInPlace);
            std::string said;
            const int code = body(said);
            (void)!::write(pipeFds[1], said.data(), said.size());
            ::_exit(code);
        }
        ::close(pipeFds[1]);
        Ran ran;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;)
            if (n > 0)
                ran.said.append(buffer, size_t(n));
            else if (errno != EINTR)
                break;
        ::close(pipeFds[0]);
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
            ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return ran;
    }

  private:
    bool putInPlace() const {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               zel::test::coverKeeping("/tmp", scope_.path(), zel::test::givenPlaces("/proc/self/exe")).empty() &&
               ::setenv(kMachineRootEnv, kRoot, 1) == 0;
    }
    static bool become(uid_t uid) {
        return ::geteuid() == uid || (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                                      ::setresuid(uid, uid, uid) == 0);
    }

    ScopedMachineRoot scope_; // the test's folder, none of the children's roots
    bool ready_ = false;
};

// A shared memory block the planter made first under `shmName`, open to everyone at the size the
// user's program asks, holding its own words; taken away at the end.
class PlantedBlock {
  public:
    PlantedBlock(const std::string& shmName, size_t size) : name_(shmName), bytes_(size, '\0') {
        const std::string words = "planted-by-nobody";
        bytes_.replace(0, words.size(), words);
        const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        struct stat st {};
        made_ = fd >= 0 && ::fchown(fd, kPlanter, kPlanter) == 0 && ::fchmod(fd, 0666) == 0 &&
                ::ftruncate(fd, off_t(size)) == 0 && ::pwrite(fd, bytes_.data(), size, 0) == ssize_t(size) &&
                ::fstat(fd, &st) == 0;
        ino_ = st.st_ino;
        if (fd >= 0)
            ::close(fd);
    }
    ~PlantedBlock() { ::shm_unlink(name_.c_str()); }
    PlantedBlock(const PlantedBlock&) = delete;
    PlantedBlock& operator=(const PlantedBlock&) = delete;

    bool made() const { return made_; }
    // Whether the name still leads to the planted block and it holds what was planted, no more.
    bool untouched() const {
        const int fd = ::shm_open(name_.c_str(), O_RDONLY | O_CLOEXEC, 0);
        struct stat st {};
        std::string now(bytes_.size() + 1, '\0');
        const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_ino == ino_ && st.st_uid == kPlanter &&
                          ::pread(fd, now.data(), now.size(), 0) == ssize_t(bytes_.size()) &&
                          now.compare(0, bytes_.size(), bytes_) == 0;
        if (fd >= 0)
            ::close(fd);
        return same;
    }

  private:
    std::string name_;
    std::string bytes_;
    ino_t ino_ = 0;
    bool made_ = false;
};

// A program's use of one named object kept in shared memory: the key it lives under (as
// SharedMemory names it), its size, and the use itself, which takes it and writes to it, returning
// "" when it did, else the refusal.
struct BlockUse {
    const char* what;
    std::string key;
    size_t size;
    std::function<std::string()> use;
};

// For each user and each use: the block the use would take, made first by the planter under the
// user's name for it (mode 0666, the right size), is never taken. The use is refused and says
// whose the block is, and nothing reaches the planted block.
inline void expectPlantedBlocksRefused(const std::vector<BlockUse>& uses) {
    if (!mayBecomeOthers())
        GTEST_SKIP() << "only the system may play other users";
    for (const uid_t user : users()) {
        for (const BlockUse& u : uses) {
            SCOPED_TRACE(std::string(u.what) + ", as uid " + std::to_string(user));
            const Machine machine(user);
            if (!machine.ready())
                GTEST_SKIP() << "no right to make a mount namespace";
            const Ran named = machine.runAs(user, [&](std::string& said) {
                said = detail::shmName("mem", u.key);
                return 0;
            });
            ASSERT_EQ(named.code, 0) << "cannot run as uid " << user;
            const PlantedBlock planted(named.said, u.size);
            ASSERT_TRUE(planted.made());
            const Ran used = machine.runAs(user, [&](std::string& said) {
                said = u.use();
                return said.empty() ? 0 : 1;
            });
            EXPECT_EQ(used.code, 1) << used.said;
            EXPECT_NE(used.said.find(named.said + " belongs to another user (uid " +
                                     std::to_string(kPlanter) + ", mode 0666)"),
                      std::string::npos)
                << used.said;
            EXPECT_TRUE(planted.untouched());
        }
    }
}

} // namespace zel::os::test
