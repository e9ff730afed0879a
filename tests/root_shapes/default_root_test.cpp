// The machine root the real programs take when none is named: the user's own data folder, found in
// the password database where HOME is not set (a service, a scheduled job, `env -i`), and never a
// folder that another user made or may write in. Where the user has no home at all, every program
// refuses and names ZEL_MACHINE_ROOT. Each run starts with no environment but PATH and what a case
// sets, as such a job does; the cases that need another user or a private mount namespace are
// skipped without the right to make them.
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

// Runs a program of the build with exactly `env`; `prepare` runs in the child first (a namespace,
// another user) and ends it with 126 when it fails.
Ended run(const std::vector<std::string>& words, std::vector<std::string> env,
          const std::function<bool()>& prepare = {}) {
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
        if (prepare && !prepare())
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

class DefaultRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = scope_.path();
        ::chmod(scratch_.c_str(), 0755);
    }

    // Plants a registry value in the root `root` as another user would leave it there.
    void plant(const fs::path& root) {
        const Ended added = run({"reg", "add", kPlantedKey, "/v", "Value", "/d", "planted", "/f"},
                                {"ZEL_MACHINE_ROOT=" + root.string()});
        ASSERT_TRUE(added.exited && added.code == 0) << added;
    }

    zel::os::ScopedMachineRoot scope_; // a private scratch folder; the programs get no root named
    fs::path scratch_;
};

} // namespace

// HOME not set: the root is the one under the home of the password database, not one in the
// shared temporary folder that another user made first and filled. The temporary folder and the
// home are folders of the test, put in their places in a mount namespace of each program's own.
TEST_F(DefaultRoot, WithoutHomeIsTheUsersOwnFromThePasswordDatabase) {
    const fs::path home = homeInPasswordDatabase(), tmp = scratch_ / "tmp", ownHome = scratch_ / "home";
    if (home.empty() || !fs::is_directory(home))
        GTEST_SKIP() << "the user has no home folder to stand in for";
    makeShared(tmp);
    fs::create_directories(ownHome);
    const fs::path planted = tmp / ".local/share/zel/machine";
    plant(planted);
    if (!giveAway(tmp / ".local"))
        GTEST_SKIP() << "no right to give a folder to another user";
    // The temporary folder goes last: the test's own folders may lie in it. A program folder in it
    // (a checkout in /tmp) is bound again at its place in the folder put there.
    const fs::path programs = fs::weakly_canonical(zel::os::programFolder());
    const auto inPlace = [&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        const int kept = ::open(programs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); // in the new namespace
        if (kept < 0 || ::mount(ownHome.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(tmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0)
            return false;
        struct stat was {}, now {};
        if (::fstat(kept, &was) == 0 && ::stat(programs.c_str(), &now) == 0 && was.st_dev == now.st_dev &&
            was.st_ino == now.st_ino)
            return true;
        std::error_code ec;
        fs::create_directories(programs, ec);
        const std::string source = "/proc/self/fd/" + std::to_string(kept);
        return ::mount(source.c_str(), programs.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    const Ended probe = run({"reg", "query", R"(HKLM\Software)"}, {}, inPlace);
    if (probe.exited && probe.code == 126)
        GTEST_SKIP() << "no right to make a mount namespace";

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
    for (const auto& e : fs::recursive_directory_iterator(tmp / ".local"))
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
        for (const std::vector<std::string>& program :
             {std::vector<std::string>{"reg", "query", R"(HKLM\Software)"},
              {"capture_client"},
              {"zeltest_offscreen"},
              {"DrvRefresh", "-i"}}) {
            const Ended ended = run(program, {env});
            EXPECT_TRUE(ended.exited) << program[0] << ": " << ended;
            EXPECT_NE(ended.code, 0) << program[0] << ": " << ended;
            if (program[0] != "DrvRefresh") {
                EXPECT_TRUE(has(ended.out, (shared / ".local").string() + " belongs to another user") &&
                            has(ended.out, "ZEL_MACHINE_ROOT"))
                    << program[0] << ": " << ended;
            }
        }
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
    for (const std::vector<std::string>& program :
         {std::vector<std::string>{"reg", "query", R"(HKLM\Software)"},
          {"capture_client"},
          {"zeltest_offscreen"},
          {"DrvRefresh", "-i"}}) {
        const Ended ended = run(program, {}, asStranger);
        if (ended.exited && ended.code == 126)
            GTEST_SKIP() << "no right to run as another user";
        EXPECT_TRUE(ended.exited) << program[0] << ": " << ended;
        EXPECT_NE(ended.code, 0) << program[0] << ": " << ended;
        if (program[0] != "DrvRefresh") {
            EXPECT_TRUE(has(ended.out, "ZEL_MACHINE_ROOT")) << program[0] << ": " << ended;
        }
    }
}
