// zel_test_home prepare|check FOLDER... | unchecked: the folders every test of the suite runs with
// (its HOME, its temporary folder, its runtime folder). A test keeps to its own temporary folders
// and removes them, so these are empty after the suite: "prepare" makes them so (owner-only, as a
// runtime folder must be) before the first test, "check" fails after the last one naming what a
// test left there, at any depth.
//
// What tests leave in the machine's shared folders (/tmp, /var/tmp, /dev/shm) each test's launcher
// names itself; when a launcher could not look (see test_launcher.cpp) it says so in its run's note
// (unchecked_note.h), which "prepare" empties. "check" then ends with kSkipped, which CTest shows as
// a skipped test, and "unchecked" says what the run did not check and why, once, after the run,
// where the user reads: CTest keeps a skipped test's output only in its log, and runs "unchecked"
// at the end of every run in any folder of the build (CTestCustom.cmake). Said, the note is gone:
// each run says its own, and a listing or another CTest meanwhile says nothing of it.
#include "tests/suite/left_behind.h"
#include "tests/suite/unchecked_note.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kSkipped = 77;

int prepare(int count, char** folders) {
    zel::test::clearUncheckedNote();
    std::error_code ec;
    for (int i = 0; i < count; ++i) {
        fs::remove_all(folders[i], ec);
        if (!ec)
            fs::create_directories(folders[i], ec);
        if (!ec)
            fs::permissions(folders[i], fs::perms::owner_all, ec);
        if (ec) {
            std::fprintf(stderr, "%s cannot be made empty: %s\n", folders[i], ec.message().c_str());
            return 1;
        }
    }
    return 0;
}

int check(int count, char** folders) {
    bool left = false;
    for (int i = 0; i < count; ++i) {
        const auto entries = zel::test::entriesBelow(folders[i]);
        if (entries.empty())
            continue;
        if (!left)
            std::cerr << "tests wrote outside their temporary folders:\n";
        left = true;
        std::cerr << zel::test::shownPath(folders[i]) << ":\n";
        for (const auto& entry : entries)
            std::cerr << "  " << zel::test::shownPath(entry) << "\n";
    }
    if (left)
        return 1;
    const std::string unchecked = zel::test::uncheckedSummary();
    std::cout << unchecked;
    return unchecked.empty() ? 0 : kSkipped;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare")
        return prepare(argc - 2, argv + 2);
    if (mode == "check")
        return check(argc - 2, argv + 2);
    if (mode == "unchecked" && argc == 2) {
        std::cout << zel::test::uncheckedSummary() << std::flush;
        zel::test::clearUncheckedNote();
        return 0;
    }
    std::fprintf(stderr, "usage: zel_test_home prepare|check FOLDER... | unchecked\n");
    return 2;
}
