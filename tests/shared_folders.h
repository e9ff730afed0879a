#pragma once
// The machine's shared folders (/tmp, /var/tmp, /dev/shm) as a test sees them in a mount namespace
// of its own: a folder of the test's own stands there, and what the test was given that stood
// below them (its program, its working folder, the source and build trees, its HOME, TMPDIR and
// runtime folder: a checkout under /tmp, say) is bound back where it stood, so that covering the
// shared folder hides nothing the test needs.
#include <string>
#include <vector>

namespace zel::test {

// The folders of the machine that every program shares.
inline const char* const kSharedFolders[] = {"/tmp", "/var/tmp", "/dev/shm"};

// The places a test running `program` is given (the folders of the program, as named and as it
// really stands; the working folder; the source and build trees; HOME, TMPDIR and
// XDG_RUNTIME_DIR), each as its canonical path; those that do not exist are left out.
std::vector<std::string> givenPlaces(const std::string& program);

// Of `places`, those that stand below `folder` and inside no other of them: the places that
// covering `folder` keeps, as the bound-back trees they are there.
std::vector<std::string> placesBelow(const std::string& folder, const std::vector<std::string>& places);

// Puts a folder of the test's own at `folder` in this process's mount namespace (which must be
// its own, with private mounts): a fresh, empty file system when `cover` is empty, else `cover`
// bound there. Each of placesBelow(folder, places) is bound back where it stood, on a way of
// folders with the owners and modes the machine's had. "" when done, else the reason.
std::string coverKeeping(const std::string& folder, const std::string& cover,
                         const std::vector<std::string>& places);

} // namespace zel::test
