// zel_test_home prepare|check FOLDER...: the folders every test of the suite runs with (its HOME,
// its temporary folder, its runtime folder). A test keeps to its own temporary folders and removes
// them, so these are empty after the suite: "prepare" makes them so (owner-only, as a runtime
// folder must be) before the first test, "check" fails after the last one naming what a test left
// there, at any depth.
//
// What tests leave in the machine's shared folders (/tmp, /var/tmp, /dev/shm) each test's launcher
// names itself; "check" says when the launcher could not look (see test_launcher.cpp), and ends
// then with kSkipped, which CTest shows as a skipped test.
#include "tests/suite/left_behind.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>
#include <vector>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kSkipped = 77;

int prepare(int count, char** folders) {
    std::error_code ec;
    fs::remove(ZEL_TEST_UNCHECKED_NOTE, ec);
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

// The launchers' note (a reason and a test program a line), each reason once with the number of
// test programs that ran so and the first of them.
std::string uncheckedReasons() {
    std::ifstream note(ZEL_TEST_UNCHECKED_NOTE);
    std::vector<std::pair<std::string, std::pair<int, std::string>>> reasons;
    for (std::string line; std::getline(note, line);) {
        const auto tab = line.find('\t');
        const std::string why = line.substr(0, tab);
        const std::string program = tab == std::string::npos ? "" : line.substr(tab + 1);
        auto at = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == why; });
        if (at == reasons.end())
            reasons.push_back({why, {1, program}});
        else
            ++at->second.first;
    }
    std::string text;
    for (const auto& [why, seen] : reasons)
        text += "  " + why + " (" + std::to_string(seen.first) + " test program runs, the first " +
                zel::test::shownPath(seen.second) + ")\n";
    return text;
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
    const std::string why = uncheckedReasons();
    if (why.empty())
        return 0;
    std::cout
        << "what the tests left in the machine's shared folders (/tmp, /var/tmp, /dev/shm) was not checked:"
           " they ran without folders of their own there:\n"
        << why;
    return kSkipped;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare")
        return prepare(argc - 2, argv + 2);
    if (mode == "check")
        return check(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: zel_test_home prepare|check FOLDER...\n");
    return 2;
}
