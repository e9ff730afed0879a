#include "platform/os/process.h"

#include "platform/os/machine_root.h"
#include "platform/os/windows_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace fs = std::filesystem;

namespace zel::os {

namespace {

// The file that takes a program's error output for its caller: unnamed, so nothing is left behind.
class KeptOutput {
  public:
    KeptOutput() = default;
    explicit KeptOutput(int fd) : fd_(fd) {}
    KeptOutput(KeptOutput&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    KeptOutput& operator=(KeptOutput&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~KeptOutput() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    // What was written, from the start, up to kKeptErrorOutput bytes.
    std::string text() const {
        std::string out;
        char buf[4096];
        for (ssize_t n; fd_ >= 0 && out.size() < kKeptErrorOutput &&
                        (n = ::pread(fd_, buf, std::min(sizeof buf, kKeptErrorOutput - out.size()),
                                     off_t(out.size()))) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            out.append(buf, size_t(n));
        }
        return out;
    }

  private:
    int fd_ = -1;
};

// Children started without waiting: reaped as they end so they leave no zombies; their exit codes
// (and error output, when kept) wait for waitProgramEnd. The table and its lock are never torn
// down: a child may end while this process ends, after its static objects are gone, and the
// thread that reaps it still records it.
struct Child {
    std::optional<int> code;
    KeptOutput output;
};
std::mutex& childMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<pid_t, Child>& children() {
    static auto* c = new std::map<pid_t, Child>;
    return *c;
}

int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void reapLocked() {
    for (auto& [pid, child] : children()) {
        if (child.code)
            continue;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            child.code = exitCodeOf(status);
    }
}

// A thread that waits for the child and keeps its exit code, so that a program this process no
// longer looks at (a closed meter) does not stay a zombie until the next start.
void reapWhenItEnds(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        pid_t got = -1;
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (got != pid)
            return; // reapLocked took it first
        std::lock_guard lock(childMutex());
        if (auto it = children().find(pid); it != children().end() && !it->second.code)
            it->second.code = exitCodeOf(status);
    }).detach();
}

std::vector<std::string> environmentWithRoot() {
    const std::string rootVar = std::string(kMachineRootEnv) + "=";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, rootVar.c_str(), rootVar.size()) != 0)
            env.emplace_back(*e);
    env.push_back(rootVar + machineRoot().string());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Field `field` (numbered from 1, as proc(5) does) of a process's stat line; nullopt when there is
// no such process. The name may hold blanks and parentheses, so the fields are counted after its
// last ')', which closes field 2.
std::optional<uint64_t> statField(pid_t pid, int field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (field < 3 || !std::getline(in, stat))
        return std::nullopt;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string text;
    for (int i = 3; i <= field && fields >> text; ++i) {
    }
    try {
        return fields ? std::optional<uint64_t>(std::stoull(text)) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// A program just started may be caught while the loader is still laying out its arguments and
// environment: the environment then reads empty (its end is still 0, or still equal to its start
// while the entries are written). The loader sets the start of the data area (stat field 45) only
// once that is done, so the environment is read again until then: a program is listed from the
// moment it was started, and one whose environment is truly empty is read once. The field is read
// before the environment: read after it, it may show the loader done with an environment that was
// read while it was still empty. The bound only guards against a process that never gets that far.
std::string environmentOf(pid_t pid) {
    constexpr int kStartDataField = 45, kMaxRereads = 1000;
    const std::string file = "/proc/" + std::to_string(pid) + "/environ";
    for (int i = 0;; ++i) {
        const bool laidOut = statField(pid, kStartDataField).value_or(1) != 0u;
        std::string env = readWhole(file);
        if (!env.empty() || laidOut || i >= kMaxRereads)
            return env;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<std::string> rootOfProcess(pid_t pid) {
    const std::string env = environmentOf(pid);
    const std::string key = std::string(kMachineRootEnv) + "=";
    for (std::size_t at = 0; at < env.size();) {
        const std::size_t end = std::min(env.find('\0', at), env.size());
        if (env.compare(at, key.size(), key) == 0)
            return env.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return std::nullopt;
}

std::string canonicalText(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.string() : c.string();
}

// The default root as text; empty where this user has none.
std::string defaultRootText() {
    try {
        return canonicalText(defaultMachineRoot());
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

fs::path programFolder() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

std::optional<fs::path> programPath(const std::string& program) {
    if (program.empty())
        return std::nullopt;
    if (program.size() >= 2 && program[1] == ':') {
        auto drive = hostPath(program);
        if (!drive)
            return std::nullopt;
        return drive->parent_path() / hostFileName(drive->filename().string());
    }
    std::string name = hostFileName(program);
    if (name[0] == '/')
        return fs::path(name).lexically_normal();
    fs::path rel = fs::path(name).lexically_normal();
    if (rel.empty() || *rel.begin() == "..")
        return std::nullopt; // stays inside the program folder
    return programFolder() / rel;
}

StartResult startProgram(const std::string& program, const std::vector<std::string>& args, bool wait,
                         bool keepErrorOutput) {
    StartResult result;
    const auto path = programPath(program);
    if (!path) {
        result.error = "\"" + program + "\" is not a program name";
        return result;
    }
    if (::access(path->c_str(), X_OK) != 0) {
        result.error = path->string() + ": " + std::strerror(errno);
        return result;
    }
    KeptOutput output;
    if (keepErrorOutput) {
        output = KeptOutput(::memfd_create("error output", MFD_CLOEXEC));
        if (output.fd() < 0) {
            result.error = std::string("no file for its error output: ") + std::strerror(errno);
            return result;
        }
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = environmentWithRoot();
    auto argvp = pointers(argv);
    auto envp = pointers(env);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (keepErrorOutput)
        posix_spawn_file_actions_adddup2(&files, output.fd(), STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path->c_str(), &files, &attr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.error = path->string() + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;
    result.pid = pid;
    if (wait) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exitCode = exitCodeOf(status);
        result.errorOutput = output.text();
    } else {
        {
            std::lock_guard lock(childMutex());
            reapLocked();
            children()[pid] = Child{std::nullopt, std::move(output)};
        }
        reapWhenItEnds(pid);
    }
    return result;
}

std::optional<ProgramEnd> waitProgramEnd(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard lock(childMutex());
            auto it = children().find(pid);
            if (it == children().end())
                return std::nullopt;
            reapLocked();
            if (it->second.code) {
                ProgramEnd end{*it->second.code, it->second.output.text()};
                children().erase(it);
                return end;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<int> waitProgram(pid_t pid, int timeoutMs) {
    const auto end = waitProgramEnd(pid, timeoutMs);
    return end ? std::optional<int>(end->exitCode) : std::nullopt;
}

std::vector<ProcessEntry> processList() {
    {
        std::lock_guard lock(childMutex());
        reapLocked();
    }
    const std::string root = canonicalText(machineRoot());
    const std::string defaultRoot = defaultRootText();
    const fs::path folder = programFolder();
    const pid_t self = ::getpid();
    std::vector<ProcessEntry> list;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string dir = entry.path().filename().string();
        if (dir.empty() || !std::all_of(dir.begin(), dir.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(dir));
        std::error_code lec;
        fs::path exe = fs::read_symlink(entry.path() / "exe", lec);
        if (lec)
            continue; // ended meanwhile, a zombie, or not ours to read
        if (pid != self) {
            // A process started outside this layer has no root in its environment: it counts
            // for the default root when it is one of the programs of our folder.
            const auto theirs = rootOfProcess(pid);
            const bool ours =
                theirs ? canonicalText(*theirs) == root : root == defaultRoot && exe.parent_path() == folder;
            if (!ours)
                continue;
        }
        std::string file = exe.filename().string();
        if (const std::string deleted = " (deleted)";
            file.size() > deleted.size() &&
            file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
            file.resize(file.size() - deleted.size());
        list.push_back({pid, windowsImageName(file), exe.parent_path() / file});
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return list;
}

uint64_t processStartTime(pid_t pid) {
    constexpr int kStartTimeField = 22;
    return pid > 0 ? statField(pid, kStartTimeField).value_or(0) : 0;
}

} // namespace zel::os
