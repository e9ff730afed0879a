/*
 * Measures processor use from outside, through the files Linux keeps under /proc, and starts and
 * ends the program being measured. Readings are running totals, so each figure over a span is one
 * total subtracted from a later one, with a pause between them. That pause either sleeps or runs
 * the caller's own loop, which lets a test keep its windows served while it watches a child. The
 * choice between whole process and main thread is made at construction and holds for every reading
 * of the child.
 */
#include "tests/idle_windows/process_cpu.h"

#include "tests/tied_child.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zel_idle {

namespace {

// At 100 ticks a second one tick is 10 ms, so 7 ticks give 70 ms and anything shorter than a tick
// may not show.
double ticksToMs(long ticks) { return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK)); }

void pause(const std::function<void(int)>& idle, int ms) {
    if (idle)
        idle(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One thread's totals: its schedstat (ns on a processor, ns waiting for one, turns on one) and its
// voluntary switches.
SchedulerAccount threadAccount(const std::filesystem::path& task) {
    // A thread may end between being listed and being read; its files then fail to open and it
    // adds zeros.
    SchedulerAccount a;
    std::ifstream stat(task / "schedstat");
    double runNs = 0, readyNs = 0;
    if (stat >> runNs >> readyNs >> a.turns) {
        a.runMs = runNs / 1e6;
        a.readyMs = readyNs / 1e6;
    }
    std::ifstream status(task / "status");
    // The name must stand at the start of the line, or the nonvoluntary_ctxt_switches line would
    // match too.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            a.sleeps = std::stol(line.substr(line.find(':') + 1));
    return a;
}

} // namespace

SchedulerAccount schedulerAccount(pid_t pid, bool mainThreadOnly) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // On Linux the main thread's id equals the process id.
    if (mainThreadOnly)
        return threadAccount(tasks / std::to_string(pid));
    SchedulerAccount all;
    std::error_code ec;
    // With the error code given, a process that is already gone yields an empty listing and zero
    // totals instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        const SchedulerAccount a = threadAccount(task.path());
        all.runMs += a.runMs;
        all.readyMs += a.readyMs;
        all.sleeps += a.sleeps;
        all.turns += a.turns;
    }
    return all;
}

// Two plain totals both have spanMs 0, so the caller must fill in the span before asking for
// shares or rates, which otherwise come out as 0.
SchedulerAccount operator-(const SchedulerAccount& later, const SchedulerAccount& earlier) {
    return {later.spanMs - earlier.spanMs, later.runMs - earlier.runMs, later.readyMs - earlier.readyMs,
            later.sleeps - earlier.sleeps, later.turns - earlier.turns};
}

std::ostream& operator<<(std::ostream& os, const SchedulerAccount& a) {
    return os << "in " << a.spanMs << " ms: ran " << a.runMs << " ms (" << a.runShare() * 100
              << " %), waited to run " << a.readyMs << " ms, went to sleep " << a.sleeps << " times ("
              << a.sleepsPerSecond() << " a second) in " << a.turns << " turns on a processor";
}

ChildProgram::ChildProgram(const char* path, Measure what) : what_(what) {
    const char* argv[] = {path, nullptr};
    if (zel::test::startTied(pid_, argv) != 0)
        pid_ = 0;
}

ChildProgram::~ChildProgram() {
    // Passed to kill, 0 would signal this process's whole group and -1 nearly every process, so
    // neither may get through.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

bool ChildProgram::running() const {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child lives. The first call after its end reaps it
    // and later ones fail, and both read as not running.
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
}

// Fields 14 and 15 of the stat line (of the process, or of its first thread).
double ChildProgram::cpuMs() const {
    const std::string pid = std::to_string(pid_);
    std::ifstream in(what_ == Measure::Process ? "/proc/" + pid + "/stat" : "/proc/" + pid + "/task/" + pid + "/stat");
    std::string line;
    std::getline(in, line);
    if (line.empty())
        return 0;
    // The program name in parentheses may itself hold spaces or brackets, so counting starts after
    // the last bracket, at field 3. The loop drops fields 3 to 13, which leaves user time next.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i)
        rest >> field;
    long user = 0, system = 0;
    rest >> user >> system;
    return ticksToMs(user + system);
}

void ChildProgram::settle(const std::function<void(int)>& idle) {
    pause(idle, 500);
    // 120 rounds of 500 ms make the minute at most; a program that ends stops the wait early.
    for (int i = 0; i < 120 && running(); ++i) {
        const double before = cpuMs();
        pause(idle, 500);
        // Exact comparison works because both values come from whole ticks by the same arithmetic.
        if (cpuMs() == before)
            return;
    }
}

double ChildProgram::cpuMsOver(int ms, const std::function<void(int)>& idle) {
    const double before = cpuMs();
    pause(idle, ms);
    return cpuMs() - before;
}

SchedulerAccount ChildProgram::accountOver(int ms, const std::function<void(int)>& idle) {
    const bool mainThread = what_ == Measure::MainThread;
    const auto t0 = std::chrono::steady_clock::now();
    const SchedulerAccount before = schedulerAccount(pid_, mainThread);
    pause(idle, ms);
    // The clock is read before the first total and after the second, so the span encloses the
    // account and the run share is never overstated.
    SchedulerAccount used = schedulerAccount(pid_, mainThread) - before;
    used.spanMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return used;
}

double ownCpuMs() {
    // RUSAGE_SELF adds up all threads of this process but leaves out its children.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

} // namespace zel_idle
