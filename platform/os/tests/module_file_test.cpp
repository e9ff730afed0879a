// Where a checked module is loaded from when it cannot be a memory file of its own: only a folder
// that no other user can write in, and always the very bytes that were checked, whatever another
// process does to the names in that folder. And a kernel that keeps memory files from being run
// (vm.memfd_noexec=2) still loads from a memory file.
#include "platform/os/machine_root.h"
#include "platform/os/module_file.h"
#include "platform/os/process.h"
#include "platform/os/tests/refuse_memory_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace zel::os;

namespace {

constexpr const char* kEntry = "ZelOsTestAnswer";
constexpr const char* kSkip = "skip: ";

std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` in a child process of its own (a seccomp filter or a namespace cannot be undone) and
// returns what it said: empty when it passed, kSkip and why when it cannot run here, else the fault.
std::string inChild(const std::function<std::string()>& body) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        std::string said;
        try {
            said = body();
        } catch (const std::exception& e) {
            said = std::string("threw: ") + e.what();
        }
        (void)!::write(pipe[1], said.data(), said.size());
        ::_exit(said.empty() ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return "the child ended by signal " + std::to_string(WTERMSIG(status)) + " " + said;
    return said;
}

void expectPassed(const std::string& said) {
    if (said.rfind(kSkip, 0) == 0)
        GTEST_SKIP() << said.substr(std::strlen(kSkip));
    EXPECT_EQ(said, "");
}

// Loads the test library through the check; what it answers, or the reason it was not loaded.
struct Loaded {
    int answer = 0;
    std::string error, how;
};
Loaded loadTestLibrary() {
    Loaded out;
    const int fd = ::open((programFolder() / "libZelOsTestLib.so").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {0, "cannot open the test library", ""};
    if (LibraryHandle lib = loadCheckedModule(fd, kEntry, &out.error, &out.how)) {
        out.answer = reinterpret_cast<int (*)()>(libraryProc(lib, kEntry))();
        freeLibrary(lib);
    }
    ::close(fd);
    return out;
}

// Loads the test library with `modules` as the module folder (of mode `mode`): from a copy in it
// when `reason` is null, else refused for `reason`; the folder is left as it stands, and empty.
void expectModuleFolder(const fs::path& modules, mode_t mode, const char* reason) {
    expectPassed(inChild([&]() -> std::string {
        if (!test::refuseMemoryFiles())
            return std::string(kSkip) + "no seccomp filter";
        const Loaded loaded = loadTestLibrary();
        if (!reason)
            return loaded.answer == 42 && loaded.how.find("from a copy in") == 0
                       ? ""
                       : "not loaded from the user's own folder: " + loaded.error + loaded.how;
        if (loaded.answer != 0)
            return "loaded " + loaded.how;
        if (loaded.error.find(reason) == std::string::npos)
            return "refused without its reason: " + loaded.error;
        return "";
    }));
    struct stat st {};
    ASSERT_EQ(::stat(modules.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_TRUE(fs::is_empty(modules));
}

} // namespace

// The module folder is used only while it is the user's own and no one else may write in it: a
// folder its group or others may write in is refused with its reason and left as it stands.
TEST(ModuleFolder, IsUsedOnlyWhenNoOtherUserMayWriteInIt) {
    struct Case {
        const char* name;
        mode_t mode;
        const char* reason;
    };
    const Case cases[] = {
        {"writable by its group", 0770, "may be written by its group or by others"},
        {"writable by others", 0703, "may be written by its group or by others"},
        {"the user's own", 0700, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMachineRoot root;
        const fs::path modules = root.path() / "modules";
        fs::create_directory(modules);
        ::chmod(modules.c_str(), c.mode);
        expectModuleFolder(modules, c.mode, c.reason);
    }
}

// So is another user's folder, even one only its owner may write in.
TEST(ModuleFolder, AnotherUsersIsNeverUsed) {
    ScopedMachineRoot root;
    const fs::path modules = root.path() / "modules";
    fs::create_directory(modules);
    ::chmod(modules.c_str(), 0700);
    if (::chown(modules.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "no right to give a folder to another user";
    expectModuleFolder(modules, 0700, "belongs to another user (uid 65534)");
}

// Another process of the user renames a module of its own onto each copy it sees appear in the
// folder: the loader still maps the copy that was written and checked, every time.
TEST(ModuleFolder, ACopyReplacedByNameIsNeverLoaded) {
    ScopedMachineRoot root;
    const std::string impostor = textOf(programFolder() / "libZelOsTestImpostor.so");
    ASSERT_FALSE(impostor.empty());
    expectPassed(inChild([&]() -> std::string {
        if (!test::refuseMemoryFiles())
            return std::string(kSkip) + "no seccomp filter";
        const fs::path modules = root.path() / "modules";
        fs::create_directory(modules);
        ::chmod(modules.c_str(), 0700);
        // The renamer is told of each new copy by the kernel (as a watching process would be) and
        // puts a module of its own, written beforehand, in its place at once.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, modules.c_str(), IN_CREATE) < 0)
            return std::string(kSkip) + "no inotify";
        std::atomic<int> swapped{0};
        const auto ready = [&](int n) {
            const fs::path mine = modules / ("impostor-" + std::to_string(n));
            std::ofstream(mine, std::ios::binary) << impostor;
            return mine;
        };
        std::thread renamer([&] {
            fs::path mine = ready(0);
            alignas(inotify_event) char buffer[4096];
            for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
                for (char* at = buffer; at < buffer + n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(at);
                    at += sizeof(inotify_event) + e->len;
                    if (e->len > 0 && std::strcmp(e->name, "stop") == 0)
                        return;
                    if (e->len == 0 || std::strncmp(e->name, "module-", 7) != 0)
                        continue;
                    if (::rename(mine.c_str(), (modules / e->name).c_str()) == 0)
                        mine = ready(++swapped);
                }
            }
        });
        std::string fault;
        for (int i = 0; i < 40 && fault.empty(); ++i) {
            const Loaded loaded = loadTestLibrary();
            if (loaded.answer != 42)
                fault = "load " + std::to_string(i) + " answered " + std::to_string(loaded.answer) + " " +
                        loaded.error + loaded.how;
        }
        std::ofstream(modules / "stop") << "";
        renamer.join();
        ::close(watch);
        if (fault.empty() && swapped == 0)
            return std::string(kSkip) + "the renamer never reached a copy";
        return fault;
    }));
}

// With memory files kept from being run (set in a pid namespace of the test's own), the flag that
// asks for an executable memory file is refused; the module still loads from a plain memory file,
// and the machine's folder is not needed.
TEST(ModuleFile, LoadsFromAMemoryFileWhereTheKernelKeepsThemFromBeingRun) {
    ScopedMachineRoot root;
    expectPassed(inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWPID) != 0)
            return std::string(kSkip) + "no pid namespace: " + std::strerror(errno);
        return inChild([&]() -> std::string {
            std::ofstream sysctl("/proc/sys/vm/memfd_noexec");
            if (!(sysctl << "2" << std::flush))
                return std::string(kSkip) + "vm.memfd_noexec cannot be set here";
            sysctl.close();
            if (textOf("/proc/sys/vm/memfd_noexec") != "2\n")
                return std::string(kSkip) + "vm.memfd_noexec did not take";
            const Loaded loaded = loadTestLibrary();
            if (loaded.answer != 42)
                return "not loaded: " + loaded.error;
            if (loaded.how != "from a memory file")
                return "loaded " + loaded.how;
            return fs::exists(root.path() / "modules") ? "the module folder was made" : "";
        });
    }));
}
