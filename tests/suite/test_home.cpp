// zel_test_home prepare|check|finish FOLDER... | unchecked: the folders every test of the suite
// runs with (its HOME, its temporary folder, its runtime folder), each CTest run's copies of its own
// (ctest_run.h). A test keeps to its own temporary folders and removes them, so these are empty
// after the suite: "prepare" makes them so (owner-only, as a runtime folder must be) before the
// first test, "check" fails after the last one naming what a test left there, at any depth, and
// removes them when nothing was left (else they stay to be looked at, until a later run drops
// them). A run in a folder below the build's top has neither of those tests: "finish", the step
// CTest runs after such a run, names what its tests left there, fails for it, and removes the
// run's copies in any case, so that no such run leaves one; it then says what "unchecked" says.
//
// What tests leave in the machine's shared folders (/tmp, /var/tmp, /dev/shm) each test's launcher
// names itself; when a launcher could not look (see test_launcher.cpp) it says so in its run's note
// (unchecked_note.h), which "prepare" empties. "check" then ends with kSkipped, which CTest shows as
// a skipped test, and "unchecked" says what the run did not check and why, once, after the run,
// where the user reads: CTest keeps a skipped test's output only in its log, and runs "unchecked"
// ("finish" below the top) at the end of every run in any folder of the build (CTestCustom.cmake).
// Said, the note is gone: each run says its own, and a listing or another CTest meanwhile says
// nothing of it.
#include "tests/suite/ctest_run.h"
#include "tests/suite/left_behind.h"
#include "tests/suite/unchecked_note.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kSkipped = 77;

// This run's copies of the suite's folders given.
std::vector<std::string> ownFolders(int count, char** folders) {
    const std::string run = zel::test::ctestRunName();
    std::vector<std::string> own;
    for (int i = 0; i < count; ++i)
        own.push_back(zel::test::runFolder(folders[i], run));
    return own;
}

int prepare(int count, char** folders) {
    zel::test::clearUncheckedNote();
    zel::test::dropEndedRunFolders({folders, folders + count});
    std::error_code ec;
    for (const auto& folder : ownFolders(count, folders)) {
        fs::remove_all(folder, ec);
        if (!ec)
            fs::create_directories(folder, ec);
        if (!ec)
            fs::permissions(folder, fs::perms::owner_all, ec);
        if (ec) {
            std::fprintf(stderr, "%s cannot be made empty: %s\n", folder.c_str(), ec.message().c_str());
            return 1;
        }
    }
    return 0;
}

// Names on `to` what the tests left in the run's copies `own`; whether they left anything.
bool nameLeft(const std::vector<std::string>& own, std::ostream& to) {
    bool left = false;
    for (const auto& folder : own) {
        const auto entries = zel::test::entriesBelow(folder);
        if (entries.empty())
            continue;
        if (!left)
            to << "tests wrote outside their temporary folders:\n";
        left = true;
        to << zel::test::shownPath(folder) << ":\n";
        for (const auto& entry : entries)
            to << "  " << zel::test::shownPath(entry) << "\n";
    }
    return left;
}

// The run's copies go with it, and so do the folders that held them once nothing else is there.
void removeOwn(const std::vector<std::string>& own) {
    std::error_code ec;
    for (const auto& folder : own) {
        fs::remove_all(folder, ec);
        fs::remove(fs::path(folder).parent_path(), ec);
        fs::remove(fs::path(folder).parent_path().parent_path(), ec);
    }
}

int check(int count, char** folders) {
    const auto own = ownFolders(count, folders);
    if (nameLeft(own, std::cerr))
        return 1;
    removeOwn(own);
    const std::string unchecked = zel::test::uncheckedSummary();
    std::cout << unchecked;
    return unchecked.empty() ? 0 : kSkipped;
}

// Said where the user reads: CTest shows what its step after the tests writes on its output.
int finish(int count, char** folders) {
    const auto own = ownFolders(count, folders);
    const bool left = nameLeft(own, std::cout);
    removeOwn(own);
    zel::test::dropEndedRunFolders({folders, folders + count});
    std::cout << zel::test::uncheckedSummary() << std::flush;
    zel::test::clearUncheckedNote();
    return left ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare")
        return prepare(argc - 2, argv + 2);
    if (mode == "check")
        return check(argc - 2, argv + 2);
    if (mode == "finish")
        return finish(argc - 2, argv + 2);
    if (mode == "unchecked" && argc == 2) {
        std::cout << zel::test::uncheckedSummary() << std::flush;
        zel::test::clearUncheckedNote();
        return 0;
    }
    std::fprintf(stderr, "usage: zel_test_home prepare|check|finish FOLDER... | unchecked\n");
    return 2;
}
