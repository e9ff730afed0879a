#pragma once
// A folder of CTest tests in small, for the tests of what a CTest run in the build does. It stands
// as a folder below the build's top stands: each test runs through the suite's launcher with the
// environment every test of the suite gets (its HOME, temporary and runtime folders are the run's
// copies of the build's own), and CTest runs the build's step after a run below the top. Made in
// this test's temporary folder, removed at the end. The launchers of its runs note what they could
// not check where this process's launchers would (ZEL_TEST_UNCHECKED_NOTES, when set).
#include "tests/suite/program_run.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zel::test {

// `text` as one argument of a CMake command, whatever it holds.
std::string cmakeArg(const std::string& text);

class SmallCTestFolder {
  public:
    explicit SmallCTestFolder(const std::string& name);
    ~SmallCTestFolder();
    SmallCTestFolder(const SmallCTestFolder&) = delete;
    SmallCTestFolder& operator=(const SmallCTestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Adds the test `name`, which runs `command` (a program and its arguments).
    void add(const std::string& name, const std::vector<std::string>& command);

    // CTest started in the folder with `args`, as from a shell whose environment is this process's
    // with `env` ("NAME=value" sets, "NAME" unsets) over it; `setUp` runs in CTest's process
    // before it starts, as in run().
    Ran ctest(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::function<int()>& setUp = {}) const;

  private:
    std::filesystem::path path_;
    std::string tests_;
};

// The copies of the suite's folders that the CTest run `r` left under the build's test-runs.
std::vector<std::string> runFoldersLeft(const Ran& r);

} // namespace zel::test
