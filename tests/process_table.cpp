/*
 * Reads Linux's /proc to describe one process by pid, or to list the running ones by doing that
 * lookup for each numeric entry, so a listing is no single snapshot.
 */
#include "tests/process_table.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

namespace zel::test {

std::optional<ProcessState> processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process that has already exited has no stat file, so the read fails here.
    if (!std::getline(in, line))
        return std::nullopt;
    // "pid (name) state ppid pgrp ... starttime ...": the name may hold blanks and parentheses;
    // the start time is the 22nd field, 16 after the group.
    constexpr const char* kFields = " %c %d %d"
                                    " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s"
                                    " %llu";
    // For "7 (a) b) S 1 7 ..." the name is "a) b" and scanning starts at " S".
    const size_t open = line.find('('), close = line.rfind(')');
    ProcessState p;
    int parent = 0, group = 0;
    // Skipped %*s fields don't count towards the 4.
    if (open == std::string::npos || close == std::string::npos || close < open ||
        std::sscanf(line.c_str() + close + 1, kFields, &p.state, &parent, &group, &p.started) != 4)
        return std::nullopt;
    p.pid = pid;
    p.name = line.substr(open + 1, close - open - 1);
    p.parent = parent;
    p.group = group;
    return p;
}

std::vector<ProcessState> runningProcesses() {
    std::vector<ProcessState> found;
    DIR* proc = ::opendir("/proc");
    // An empty list can also mean /proc didn't open.
    if (!proc)
        return found;
    while (const dirent* e = ::readdir(proc)) {
        // Names like "self" or ".." give 0 and are passed over.
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        if (auto p = processState(pid); p && p->running())
            found.push_back(std::move(*p));
    }
    ::closedir(proc);
    return found;
}

} // namespace zel::test
