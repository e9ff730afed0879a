#pragma once
// The machine's processes as the kernel lists them (/proc/<pid>/stat), for test tools that look
// for what a test left running.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::test {

struct ProcessState {
    pid_t pid = 0;
    std::string name;
    char state = 0; // 'R', 'S', ... 'Z' for one that ended and waits to be reaped
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long started = 0; // clock ticks after boot: with the id, this process and no other
    bool running() const { return state != 'Z' && state != 'X'; }
};

// The process `pid`, or nullopt when there is none.
std::optional<ProcessState> processState(pid_t pid);

// Every process that still runs (ended ones waiting to be reaped left out).
std::vector<ProcessState> runningProcesses();

} // namespace zel::test
