#pragma once
// Another program started for a measurement of the processor time it uses, read from /proc.
#include <functional>
#include <sys/types.h>

namespace zel_idle {

class ChildProgram {
public:
    // What is measured: the whole process, or its main thread (a window program's loop; other
    // threads of the process may be simulated hardware).
    enum class Measure { Process, MainThread };
    // Starts the program with this process's environment.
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

private:
    pid_t pid_ = 0;
    Measure what_;
};

// User and system time of this process, in ms.
double ownCpuMs();

} // namespace zel_idle
