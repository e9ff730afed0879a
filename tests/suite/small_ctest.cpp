/*
 * Writes a small CTest folder on disk and runs CTest in it. The constructor lays down the files
 * CTest reads, add extends the test file, and ctest starts the run in a child process through run
 * and inEnvironment. runFoldersLeft then uses the process id in that run's result to find folders
 * named after it.
 */
#include "tests/suite/small_ctest.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zel::test {

namespace {

// The environment every test of the suite gets, as CTest sets it: ZEL_TEST_ENVIRONMENT_LIST has
// its entries with '|' between them. A run's launchers note where this process's would.
std::string suiteEnvironment() {
    std::string list = ZEL_TEST_ENVIRONMENT_LIST;
    // CMake separates list entries with semicolons, so A=set:1|B=set:2 becomes A=set:1;B=set:2.
    for (char& c : list)
        if (c == '|')
            c = ';';
    if (const char* notes = std::getenv("ZEL_TEST_UNCHECKED_NOTES"); notes && *notes)
        list += std::string(";ZEL_TEST_UNCHECKED_NOTES=set:") + notes;
    return list;
}

} // namespace

std::string cmakeArg(const std::string& text) {
    // A bracket argument evaluates no escapes or variable references, so quotes, dollars and
    // semicolons arrive as written.
    return "[=[" + text + "]=]";
}

// TMPDIR must be set. The process id keeps test processes running side by side apart, and clearing
// first drops leftovers under a reused id.
SmallCTestFolder::SmallCTestFolder(const std::string& name)
    : path_(fs::path(std::getenv("TMPDIR")) / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    // The step of a folder below the build's top.
    std::ofstream(path_ / "CTestCustom.cmake")
        << "include(" << cmakeArg(ZEL_SUITE_BINARY_DIR "/CTestCustom.cmake") << ")\n";
    std::ofstream(path_ / "CTestTestfile.cmake");
}

SmallCTestFolder::~SmallCTestFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// `name` goes in unquoted, so it must be a single plain word. The file is rewritten whole from
// tests_ on each call.
void SmallCTestFolder::add(const std::string& name, const std::vector<std::string>& command) {
    tests_ += "add_test(" + name + " " + cmakeArg(ZEL_TEST_LAUNCHER);
    for (const auto& word : command)
        tests_ += " " + cmakeArg(word);
    tests_ += ")\nset_tests_properties(" + name + " PROPERTIES ENVIRONMENT_MODIFICATION " +
              cmakeArg(suiteEnvironment()) + ")\n";
    std::ofstream(path_ / "CTestTestfile.cmake") << tests_;
}

Ran SmallCTestFolder::ctest(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::function<int()>& setUp) const {
    std::vector<std::string> argv = {ZEL_CTEST};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(inEnvironment(env, argv), nullptr, [&] {
        // This runs in the child, so the test's own working directory stays as it is, and `setUp`
        // already finds itself in the folder.
        if (::chdir(path_.c_str()) != 0)
            return 126;
        return setUp ? setUp() : 0;
    });
}

std::vector<std::string> runFoldersLeft(const Ran& r) {
    std::vector<std::string> left;
    // The dash ends the id, so a run with id 12 does not claim 123-x. If test-runs cannot be
    // opened, the list is empty.
    const std::string run = std::to_string(r.pid) + "-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ZEL_BINARY_DIR "/test-runs", ec))
        if (entry.path().filename().string().compare(0, run.size(), run) == 0)
            left.push_back(entry.path().string());
    return left;
}

} // namespace zel::test
