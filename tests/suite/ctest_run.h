#pragma once
// The CTest run a suite tool works for, and that run's own copies of the suite's folders. Every
// command of a CTest run (each test's launcher, the set-up and check of the suite's folders, the
// step CTest runs after the tests) is a child of that CTest, so the process that started a tool
// names its run. Two runs in one build folder at once (a run by hand beside `make test`, a test of
// the suite that starts CTest) each get folders of their own: neither empties, fills or judges the
// other's.
#include <string>
#include <vector>

namespace zel::test {

// The run that started this process: its CTest's id with its start time, so that a later process
// that gets the same id is another run.
std::string ctestRunName();

// Whether the run `name` has ended (its CTest is gone, or its id is another process's now).
bool ctestRunEnded(const std::string& name);

// The suite's folders, as CTest gives them to every test (ZEL_TEST_FOLDERS, ':' between them).
std::vector<std::string> suiteFolders();

// Run `run`'s own copy of the suite's folder `folder`: <parent>/test-runs/<run>/<name>.
std::string runFolder(const std::string& folder, const std::string& run);

// Points every variable of this process's environment that names one of the suite's folders (or
// a place below one) at this run's copy, made owner-only when it is not there yet, and names the
// run in ZEL_TEST_RUN, by which a test binary knows its environment is given (test_environment.cpp).
// An environment that names none of them (a test a test starts, already in its run's folders) is
// left as it is.
void useRunFolders();

// Drops the copies of `folders` of runs that ended without the check that removes them (a CTest
// killed, a run whose check failed), which no later run may take for its own.
void dropEndedRunFolders(const std::vector<std::string>& folders);

} // namespace zel::test
