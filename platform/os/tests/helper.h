#pragma once
// Shared pieces of the os tests: the helper program and a generous wait.
#include "platform/os/process.h"

#include <string>
#include <vector>

namespace zel::os::test {

// Generous: slow CI machines and sanitizer builds must never time a test out.
inline constexpr uint32_t kLongWait = 30000;

// Starts the os_test_helper program beside the test binary.
StartResult startHelper(const std::vector<std::string>& args, bool wait);
// Runs a program at an absolute path and captures its standard output.
int runCapture(const std::string& path, const std::vector<std::string>& args, std::string& output);

} // namespace zel::os::test
