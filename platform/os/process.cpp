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
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace zel::os {

namespace {

// Children started without waiting: reaped as they end so they leave no zombies; their exit codes
// are kept for waitProgram.
std::mutex childMutex;
std::map<pid_t, std::optional<int>>& children() {
    static std::map<pid_t, std::optional<int>> c;
    return c;
}

int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void reapLocked() {
    for (auto& [pid, code] : children()) {
        if (code)
            continue;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            code = exitCodeOf(status);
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
        std::lock_guard lock(childMutex);
        if (auto it = children().find(pid); it != children().end() && !it->second)
            it->second = exitCodeOf(status);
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

std::optional<std::string> rootOfProcess(pid_t pid) {
    const std::string env = readWhole("/proc/" + std::to_string(pid) + "/environ");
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

StartResult startProgram(const std::string& program, const std::vector<std::string>& args, bool wait) {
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
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path->c_str(), nullptr, &attr, argvp.data(), envp.data());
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
    } else {
        {
            std::lock_guard lock(childMutex);
            reapLocked();
            children()[pid] = std::nullopt;
        }
        reapWhenItEnds(pid);
    }
    return result;
}

std::optional<int> waitProgram(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard lock(childMutex);
            auto it = children().find(pid);
            if (it == children().end())
                return std::nullopt;
            reapLocked();
            if (it->second) {
                const int code = *it->second;
                children().erase(it);
                return code;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<ProcessEntry> processList() {
    {
        std::lock_guard lock(childMutex);
        reapLocked();
    }
    const std::string root = canonicalText(machineRoot());
    const std::string defaultRoot = canonicalText(defaultMachineRoot());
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

} // namespace zel::os

namespace zel::os {

uint64_t processStartTime(pid_t pid) {
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so count the fields
    // after its last ')'; the start time is field 22 of the line, the 20th after the name.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    try {
        return fields ? std::stoull(field) : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace zel::os
