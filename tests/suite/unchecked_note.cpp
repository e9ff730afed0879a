/*
 * Keeps one text file per run, each line a reason, a tab and a program. Launchers append to it,
 * the summary reads it back and groups it by reason, and clearing deletes it. Nothing is held in
 * memory between calls: the path is worked out anew each time from the environment and the run's
 * name.
 */
#include "tests/suite/unchecked_note.h"

#include "tests/suite/ctest_run.h"
#include "tests/suite/left_behind.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace zel::test {

namespace {

std::string notesFolder() {
    // A variable set to an empty string counts as unset, so the compiled-in folder is used.
    const char* own = std::getenv("ZEL_TEST_UNCHECKED_NOTES");
    return own && *own ? own : ZEL_TEST_UNCHECKED_NOTES;
}

} // namespace

std::string uncheckedNotePath() {
    return notesFolder() + "/" + ctestRunName();
}

void noteUnchecked(const std::string& why, const std::string& program) {
    const std::string path = uncheckedNotePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // One write of one short line: the launchers of parallel tests append to the note at once.
    std::ofstream note(path, std::ios::app);
    note << why + "\t" + program + "\n" << std::flush;
}

void clearUncheckedNote() {
    std::error_code ec;
    std::filesystem::remove(uncheckedNotePath(), ec);
    // If the folder cannot be opened, the iterator equals the end one and nothing is looped over.
    for (const auto& note : std::filesystem::directory_iterator(notesFolder(), ec))
        if (ctestRunEnded(note.path().filename().string()))
            std::filesystem::remove(note.path(), ec);
}

std::string uncheckedSummary() {
    std::ifstream note(uncheckedNotePath());
    // A vector keeps the reasons in the order they first appear. Lines "x\ta", "x\tb", "y\tc" give
    // x with 2 and a, then y with 1 and c.
    std::vector<std::pair<std::string, std::pair<int, std::string>>> reasons;
    for (std::string line; std::getline(note, line);) {
        const auto tab = line.find('\t');
        const std::string why = line.substr(0, tab);
        // A line without a tab is all reason, with an empty program.
        const std::string program = tab == std::string::npos ? "" : line.substr(tab + 1);
        auto at = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == why; });
        if (at == reasons.end())
            reasons.push_back({why, {1, program}});
        else
            ++at->second.first;
    }
    if (reasons.empty())
        return "";
    std::string text = "what the tests left in the machine's shared folders (/tmp, /var/tmp, /dev/shm) was not "
                       "checked: they ran without folders of their own there:\n";
    for (const auto& [why, seen] : reasons)
        text += "  " + why + " (" + std::to_string(seen.first) + " test program runs, the first " +
                shownPath(seen.second) + ")\n";
    return text;
}

} // namespace zel::test
