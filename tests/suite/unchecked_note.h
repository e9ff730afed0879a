#pragma once
// The note in which test launchers say why they could not check what a test left in the machine's
// shared folders (a reason and a test program a line), which the suite's last test reads. It is
// the suite's own note unless ZEL_TEST_UNCHECKED_NOTE names another: a test of the suite's tools
// gives them a note of its own, so that it never empties or reads the one every launcher of the
// running suite writes.
#include <string>

namespace zel::test {

std::string uncheckedNotePath();

// Adds a line to the note: `program` ran without the shared folders checked, for `why`.
void noteUnchecked(const std::string& why, const std::string& program);

// Empties the note, before the suite's first test.
void clearUncheckedNote();

// What the note says, each reason once with the number of test program runs and the first of
// them; "" when every test program ran checked.
std::string uncheckedSummary();

} // namespace zel::test
