#pragma once
// The notes in which test launchers say why they could not check what a test left in the machine's
// shared folders (a reason and a test program a line), which the suite's last test reads. A note is
// a run's: every command of a CTest run (each test's launcher, the check of the test HOME, the step
// CTest runs after the tests) is a child of that CTest, so the process that started a tool names the
// note it writes, reads and empties, and a listing or another CTest in the same build folder
// meanwhile has a note of its own. The notes stand in the build's folder of them unless
// ZEL_TEST_UNCHECKED_NOTES names another: a test of the suite's tools gives them a folder of its
// own, so that it never reads or empties one that the running suite's launchers write.
#include <string>

namespace zel::test {

// The note of the run that started this process.
std::string uncheckedNotePath();

// Adds a line to this run's note: `program` ran without the shared folders checked, for `why`.
void noteUnchecked(const std::string& why, const std::string& program);

// Empties this run's note, and drops the notes of runs that ended without saying theirs (a CTest
// killed before its last step), which no later run may take for its own.
void clearUncheckedNote();

// What this run's note says, each reason once with the number of test program runs and the first
// of them; "" when every test program of the run ran checked.
std::string uncheckedSummary();

} // namespace zel::test
