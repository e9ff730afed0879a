// The machine root the real programs take when none is named: the user's own data folder, found in
// the password database where HOME is not set (a service, a scheduled job, `env -i`), and never a
// folder that another user made or may write in, nor one behind another user's link. Where the
// user has no home at all, or the home is missing, every program refuses and names
// ZEL_MACHINE_ROOT. Each run starts with no environment but PATH and what a case sets, as such a
// job does, and with a /tmp of the test's own in a mount namespace; the tests are skipped without
// the right to make one, and the cases that need another user without that right.
#include "platform/os/machine_root.h"
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;
constexpr const char* kPlantedKey = R"(HKLM\Software\Planted)";

std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ended {
    bool exited = false; // false: ended by a signal
    int code = -1;
    std::string out; // the output and the error output
};

std::ostream& operator<<(std::ostream& os, const Ended& e) {
    return os << (e.exited ? "exit " : "signal ") << e.code << "\n" << e.out;
}

// Puts `tmp` at /tmp in a mount namespace of the calling process's own, the folders `reachable`
// (the programs, the test's own folders) bound again at their places where /tmp covered them (a
// checkout under /tmp). False when the namespace cannot be made.
bool putAtTmp(const fs::path& tmp, const std::vector<fs::path>& reachable) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    std::vector<int> kept; // held in the new namespace before /tmp is covered
    for (const fs::path& folder : reachable)
        kept.push_back(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (::mount(tmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0)
        return false;
    for (size_t i = 0; i < reachable.size(); ++i) {
        struct stat was {}, now {};
        if (kept[i] < 0 || ::fstat(kept[i], &was) != 0)
            return false;
        if (::stat(reachable[i].c_str(), &now) == 0 && was.st_dev == now.st_dev && was.st_ino == now.st_ino)
            continue;
        std::error_code ec;
        fs::create_directories(reachable[i], ec);
        const std::string source = "/proc/self/fd/" + std::to_string(kept[i]);
        if (::mount(source.c_str(), reachable[i].c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    return true;
}

// Runs a program of the build with exactly `env` (and PATH), as a service or an `env -i` job
// starts it, in a mount namespace of its own where the test's folder `tmp` stands at /tmp: what a
// program or a library writes into /tmp for want of a folder in the environment (Qt's runtime
// folder "/tmp/runtime-<user>") stays in the test's folders, whichever user it runs as. `prepare`
// runs in the child then (another user, a home put in place); a child that cannot do either ends
// with 126.
Ended run(const std::vector<std::string>& words, std::vector<std::string> env, const fs::path& tmp,
          const std::vector<fs::path>& reachable, const std::function<bool()>& prepare = {}) {
    std::vector<std::string> args = words;
    args[0] = (zel::os::programFolder() / args[0]).string();
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> argv, envp;
    for (std::string& w : args)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = (fs::temp_directory_path() / "zel-default-root-out-XXXXXX").string();
    const int out = ::mkstemp(name.data());
    ::unlink(name.c_str());
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!putAtTmp(tmp, reachable) || (prepare && !prepare()))
            ::_exit(126);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::chdir("/");
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    Ended ended;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        ended.exited = WIFEXITED(status);
        ended.code = ended.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    }
    ended.out = textOf("/proc/self/fd/" + std::to_string(out));
    ::close(out);
    return ended;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The effective user's home in the password database.
fs::path homeInPasswordDatabase() {
    const passwd* me = ::getpwuid(::geteuid());
    return me && me->pw_dir ? fs::path(me->pw_dir) : fs::path();
}

// The folder every user may make entries in, as /tmp is.
void makeShared(const fs::path& folder) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 01777);
}

// Gives a whole tree to another user.
bool giveAway(const fs::path& tree) {
    if (::chown(tree.c_str(), kOtherUser, kOtherUser) != 0)
        return false;
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (::lchown(e.path().c_str(), kOtherUser, kOtherUser) != 0)
            return false;
    return true;
}

// The four programs, each a first program on a machine: the registry tool, a capture program,
// ZelTest, DrvRefresh unattended.
const std::vector<std::vector<std::string>> kPrograms = {
    {"reg", "query", R"(HKLM\Software)"}, {"capture_client"}, {"zeltest_offscreen"}, {"DrvRefresh", "-i"}};

class DefaultRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = scope_.path();
        ::chmod(scratch_.c_str(), 0755);
        tmp_ = scratch_ / "tmp";
        makeShared(tmp_);
        reachable_ = {fs::weakly_canonical(zel::os::programFolder()), fs::weakly_canonical(scratch_)};
        if (!canPutAtTmp())
            GTEST_SKIP() << "no right to make a mount namespace";
    }

    // A program run with the test's temporary folder at /tmp.
    Ended run(const std::vector<std::string>& words, std::vector<std::string> env,
              const std::function<bool()>& prepare = {}) {
        return ::run(words, std::move(env), tmp_, reachable_, prepare);
    }

    // Each of the four programs, run with `env` (after `prepare` in its child), refuses: those with an
    // error output say `why` and name ZEL_MACHINE_ROOT (DrvRefresh says it in its window). False
    // when `prepare` could not be done, for the case to be skipped.
    bool everyProgramRefuses(const std::vector<std::string>& env, const std::string& why,
                             const std::function<bool()>& prepare = {}) {
        for (const std::vector<std::string>& program : kPrograms) {
            const Ended ended = run(program, env, prepare);
            if (ended.exited && ended.code == 126)
                return false;
            EXPECT_TRUE(ended.exited) << program[0] << ": " << ended;
            EXPECT_NE(ended.code, 0) << program[0] << ": " << ended;
            if (program[0] != "DrvRefresh") {
                EXPECT_TRUE(has(ended.out, why) && has(ended.out, "ZEL_MACHINE_ROOT")) << program[0] << ": " << ended;
            }
        }
        return true;
    }

    // Plants a registry value in the root `root` as another user would leave it there.
    void plant(const fs::path& root) {
        const Ended added = run({"reg", "add", kPlantedKey, "/v", "Value", "/d", "planted", "/f"},
                                {"ZEL_MACHINE_ROOT=" + root.string()});
        ASSERT_TRUE(added.exited && added.code == 0) << added;
    }

    zel::os::ScopedMachineRoot scope_; // a private scratch folder; the programs get no root named
    fs::path scratch_;
    fs::path tmp_; // the programs' /tmp, shared as the machine's is
    std::vector<fs::path> reachable_;

  private:
    bool canPutAtTmp() const {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(putAtTmp(tmp_, reachable_) ? 0 : 1);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

} // namespace

// HOME not set: the root is the one under the home of the password database, not one in the
// shared temporary folder that another user made first and filled. The home is a folder of the
// test, put in its place in each program's mount namespace.
TEST_F(DefaultRoot, WithoutHomeIsTheUsersOwnFromThePasswordDatabase) {
    const fs::path home = homeInPasswordDatabase(), ownHome = scratch_ / "home";
    if (home.empty() || !fs::is_directory(home))
        GTEST_SKIP() << "the user has no home folder to stand in for";
    fs::create_directories(ownHome);
    const fs::path planted = tmp_ / ".local/share/zel/machine";
    plant(planted);
    if (!giveAway(tmp_ / ".local"))
        GTEST_SKIP() << "no right to give a folder to another user";
    const auto inPlace = [&] {
        return ::mount(ownHome.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };

    const Ended query = run({"reg", "query", kPlantedKey, "/v", "Value"}, {}, inPlace);
    EXPECT_TRUE(query.exited) << query;
    EXPECT_NE(query.code, 0) << query;
    EXPECT_FALSE(has(query.out, "planted")) << query;

    const Ended added =
        run({"reg", "add", R"(HKLM\Software\Own)", "/v", "Value", "/d", "own", "/f"}, {}, inPlace);
    EXPECT_TRUE(added.exited && added.code == 0) << added;
    EXPECT_TRUE(fs::is_directory(ownHome / ".local/share/zel/machine/registry")) << added;
    const Ended client = run({"capture_client"}, {}, inPlace);
    EXPECT_TRUE(client.exited) << client;
    EXPECT_TRUE(has(client.out, "capture boards found 0")) << client;

    // Nothing of the user's went into the other user's folder.
    struct stat st {};
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / ".local"))
        if (::lstat(e.path().c_str(), &st) == 0) {
            EXPECT_EQ(st.st_uid, kOtherUser) << e.path();
        }
}

// A home (or data folder) in a shared folder whose ".local" another user made first: every program
// refuses it and makes nothing there; those with an error output say why and name ZEL_MACHINE_ROOT
// (DrvRefresh says it in its window).
TEST_F(DefaultRoot, InAFolderAnotherUserMadeIsRefused) {
    const fs::path shared = scratch_ / "shared";
    makeShared(shared);
    fs::create_directories(shared / ".local");
    if (!giveAway(shared / ".local"))
        GTEST_SKIP() << "no right to give a folder to another user";
    for (const std::string& env :
         {"HOME=" + shared.string(), "XDG_DATA_HOME=" + (shared / ".local").string()}) {
        SCOPED_TRACE(env);
        EXPECT_TRUE(everyProgramRefuses({env}, (shared / ".local").string() + " belongs to another user"));
        EXPECT_TRUE(fs::is_empty(shared / ".local"));
    }
}

// A user without an entry in the password database and without HOME has no default root: every
// program refuses, and those with an error output name ZEL_MACHINE_ROOT.
TEST_F(DefaultRoot, WithoutAnyHomeEveryProgramNamesTheVariable) {
    uid_t stranger = 54321;
    while (::getpwuid(stranger))
        ++stranger;
    const auto asStranger = [stranger] {
        return ::setgroups(0, nullptr) == 0 && ::setresgid(stranger, stranger, stranger) == 0 &&
               ::setresuid(stranger, stranger, stranger) == 0;
    };
    if (!everyProgramRefuses({}, "", asStranger))
        GTEST_SKIP() << "no right to run as another user";
}

// A home or data folder in the shared temporary folder, on whose way ".local" is a link to a folder
// of the system's: another user's link is refused with its reason, never as the system's
// "Permission denied", and nothing is made behind it; a link of the system's (as a /home that is a
// link) is taken, and the root is made behind it.
TEST_F(DefaultRoot, ALinkOnTheWayIsTakenOnlyFromTheUserOrTheSystem) {
    struct Case {
        const char* env;
        uid_t linkOwner;
        bool refused;
    };
    const Case cases[] = {
        {"HOME=/tmp", kOtherUser, true},
        {"XDG_DATA_HOME=/tmp/.local/share", kOtherUser, true},
        {"HOME=/tmp", 0, false},
    };
    const fs::path behind = scratch_ / "behind", link = tmp_ / ".local";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + ", the link of uid " + std::to_string(c.linkOwner));
        fs::remove(link);
        fs::remove_all(behind);
        fs::create_directory(behind);
        fs::create_symlink(behind, link);
        if (::lchown(link.c_str(), c.linkOwner, c.linkOwner) != 0)
            GTEST_SKIP() << "no right to give a link to another user";
        for (const std::vector<std::string>& program : kPrograms) {
            if (!c.refused && program[0] == "DrvRefresh")
                continue; // on a root it takes, it installs the driver: half a minute that tells nothing
            const Ended ended = run(program, {c.env});
            EXPECT_TRUE(ended.exited) << program[0] << ": " << ended;
            EXPECT_FALSE(has(ended.out, "Permission denied")) << program[0] << ": " << ended;
            if (!c.refused) {
                EXPECT_FALSE(has(ended.out, "not private")) << program[0] << ": " << ended;
                continue;
            }
            EXPECT_NE(ended.code, 0) << program[0] << ": " << ended;
            if (program[0] != "DrvRefresh") {
                EXPECT_TRUE(has(ended.out, "/tmp/.local is a link of another user (uid " +
                                               std::to_string(kOtherUser) + ")") &&
                            has(ended.out, "ZEL_MACHINE_ROOT"))
                    << program[0] << ": " << ended;
            }
        }
        if (c.refused) {
            EXPECT_TRUE(fs::is_empty(behind));
        } else {
            EXPECT_TRUE(fs::is_directory(behind / "share/zel/machine/registry"));
        }
    }
}

// HOME not set, and the home that the password database names is missing (a user's removed home, a
// service's "/nonexistent"): every program refuses it as a missing home and none makes it. The
// database is a copy of the test's own, put in its place in each program's mount namespace.
TEST_F(DefaultRoot, AMissingHomeOfThePasswordDatabaseIsRefusedNotMade) {
    const std::string gone = "/tmp/gone"; // in the programs' /tmp, the test's folder
    std::ifstream in("/etc/passwd");
    std::string database, line;
    bool named = false;
    while (std::getline(in, line)) {
        // name:password:uid:gid:comment:home:shell
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            const size_t colon = line.find(':', start);
            fields.push_back(line.substr(start, colon - start));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
        if (fields.size() == 7 && fields[2] == std::to_string(::geteuid())) {
            fields[5] = gone;
            named = true;
            line.clear();
            for (const std::string& f : fields)
                line += (line.empty() ? "" : ":") + f;
        }
        database += line + "\n";
    }
    if (!named)
        GTEST_SKIP() << "the user has no entry of its own in /etc/passwd";
    const fs::path copy = scratch_ / "passwd";
    std::ofstream(copy) << database;
    ::chmod(copy.c_str(), 0644);
    const auto withCopy = [&] {
        if (::mount(copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            return false;
        const passwd* me = ::getpwuid(::geteuid());
        return me && me->pw_dir && gone == me->pw_dir; // the database is read from that file
    };
    if (!everyProgramRefuses({}, gone + " in the password database, does not exist", withCopy))
        GTEST_SKIP() << "the password database is not read from /etc/passwd";
    EXPECT_FALSE(fs::exists(tmp_ / "gone"));
}
