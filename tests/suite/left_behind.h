#pragma once
// What stands below a folder that a test was to leave as it found it: every entry at any depth,
// each as its whole path, never through a link, names kept as the bytes they are.
#include <string>
#include <vector>

namespace zel::test {

// The entries below `folder` (not the folder itself), sorted, none when it is not there; an entry
// that cannot be read is named with the reason. Empty folders named in `sharedEmpty` (directly below `folder`) are not
// counted: folders that programs share and make on demand, left in place by design. Nor are the
// places in `kept` (whole paths below `folder`), what stands below them, and the folders on the
// way to them: what the test was given there (see shared_folders.h), not what it left.
std::vector<std::string> entriesBelow(const std::string& folder,
                                      const std::vector<std::string>& sharedEmpty = {},
                                      const std::vector<std::string>& kept = {});

// `path` as a line of a report: bytes that are not printable are shown as \xNN.
std::string shownPath(const std::string& path);

} // namespace zel::test
