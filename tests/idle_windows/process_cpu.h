#pragma once
// Another program started for a measurement of the processor time it uses, and the scheduler's
// account of a program, both read from /proc.
#include <functional>
#include <ostream>
#include <sys/types.h>

namespace zel_idle {

// The scheduler's own account of a thread, or of every thread of a process, over a span of real
// time: how long it ran, how long it stood ready while others had the processor, how often it was
// given a processor and how often it went to sleep.
struct SchedulerAccount {
    double spanMs = 0;
    double runMs = 0;   // on a processor
    double readyMs = 0; // ready to run, waiting for a processor
    long sleeps = 0;    // times it went to sleep of its own accord
    long turns = 0;     // times it was given a processor

    double runShare() const { return spanMs > 0 ? runMs / spanMs : 0; }
    double sleepsPerSecond() const { return spanMs > 0 ? sleeps * 1000.0 / spanMs : 0; }
    // Of its turns on a processor, the share it ended by going to sleep (1 when it had none): near 0
    // for a program that never sleeps, whatever the load, as it leaves a processor only when it is
    // taken off it.
    double turnsEndedAsleep() const { return turns > 0 ? double(sleeps) / double(turns) : 1; }
};

// An idle window sleeps until a timer of its own (a caret, a clock) wakes it a few times a second,
// and goes back to sleep at once. What a busy machine does to it (a shared build server at ten
// busy processes a core): each wake costs several times the processor time it costs at rest, and
// waits to be served, the longer the busier the machine; that wait is not work, and the window is
// still asleep between its wakes. So the window at rest
//  - went to sleep at most ten times a second (a window that repaints at every pass of its loop,
//    or by a fast timer, or polls, wakes far more often, whatever the load),
//  - ended at least one in ten of its turns on a processor by going to sleep (a wake's work fits in
//    a few turns even where a busy machine takes the processor from it midway; one that never
//    sleeps is only ever taken off it, however little of the processor a loaded machine gives it),
//  - ran at most a twentieth of the time (at rest a wake costs about a millisecond).
constexpr double kIdleMostSleepsPerSecond = 10;
constexpr double kIdleLeastTurnsEndedAsleep = 0.1;
constexpr double kIdleMostRunShare = 0.05;
inline bool idleAsAWindowAtRest(const SchedulerAccount& a) {
    return a.sleepsPerSecond() < kIdleMostSleepsPerSecond &&
           a.turnsEndedAsleep() >= kIdleLeastTurnsEndedAsleep && a.runShare() < kIdleMostRunShare;
}

// Totals of the scheduler's account so far (spanMs 0): of the process `pid`'s threads, or of its
// main thread alone; the difference of two is the account over the time between them.
SchedulerAccount schedulerAccount(pid_t pid, bool mainThreadOnly);
SchedulerAccount operator-(const SchedulerAccount& later, const SchedulerAccount& earlier);
std::ostream& operator<<(std::ostream& os, const SchedulerAccount& a);

class ChildProgram {
public:
    // What is measured: the whole process, or its main thread (a window program's loop; other
    // threads of the process may be simulated hardware).
    enum class Measure { Process, MainThread };
    // Starts the program with this process's environment; it is sent SIGTERM when this process ends.
    explicit ChildProgram(const char* path, Measure what = Measure::Process);
    // Ends the program (SIGTERM) and reaps it.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() const;
    // User and system time so far of what is measured, in ms.
    double cpuMs() const;
    // Waits until half a second passes without the program using the processor (a loaded machine
    // may take long to start it), at most a minute. `idle` runs the caller's own loop meanwhile.
    void settle(const std::function<void(int)>& idle = {});
    // Processor time used over `ms` of real time (`idle` as for settle).
    double cpuMsOver(int ms, const std::function<void(int)>& idle = {});
    // The scheduler's account of what is measured over `ms` of real time (`idle` as for settle).
    SchedulerAccount accountOver(int ms, const std::function<void(int)>& idle = {});

private:
    pid_t pid_ = 0;
    Measure what_;
};

// User and system time of this process, in ms.
double ownCpuMs();

} // namespace zel_idle
