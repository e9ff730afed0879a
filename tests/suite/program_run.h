#pragma once
// A program run by a test of the suite's tools, with all it wrote.
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::test {

struct Ran {
    int status = -1;  // as waitpid gives it
    pid_t pid = 0;    // its process id, while it ran
    std::string said; // its error output
    std::string out;  // its standard output
};

// Runs `argv` and gives its status and what it wrote; `input`, when not null, is called once the
// program runs, with its standard input's write end, then closed. `setUp`, when given, runs in
// the child before the program starts; the child ends with its non-zero result instead.
Ran run(std::vector<std::string> argv, void (*input)(int) = nullptr, const std::function<int()>& setUp = {});

// `argv` as run from a shell whose environment is this process's with `env` over it ("NAME=value"
// sets, "NAME" unsets): the command for run() that env(1) makes of it.
std::vector<std::string> inEnvironment(const std::vector<std::string>& env,
                                       const std::vector<std::string>& argv);

// The exit code of a program that ended by exit, else -1.
int exitCode(const Ran& r);

} // namespace zel::test
