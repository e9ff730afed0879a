/*
 * Starts the helper program for the tests, or runs a program through the shell and collects what
 * it prints.
 */
#include "helper.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace zel::os::test {

StartResult startHelper(const std::vector<std::string>& args, bool wait) {
    return startProgram("os_test_helper.exe", args, wait);
}

int runCapture(const std::string& path, const std::vector<std::string>& args, std::string& output) {
    std::string command = "'" + path + "'";
    for (const auto& a : args)
        command += " '" + a + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), p))
        output += buf.data();
    const int status = ::pclose(p);
    // A program ended by a signal has no exit code and gives -1, as does a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace zel::os::test
