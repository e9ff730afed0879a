/*
 * Names a run by the id and start time of the parent process, and uses that name as a directory
 * level beside the suite's folders. useRunFolders rewrites the calling process's own environment,
 * so it must come before anything that reads or inherits those variables. dropEndedRunFolders goes
 * the other way, taking run names back from directory names and asking ctestRunEnded about each.
 */
#include "tests/suite/ctest_run.h"

#include "tests/process_table.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace zel::test {

namespace {

std::string nameOf(const ProcessState& run) {
    return std::to_string(run.pid) + "-" + std::to_string(run.started);
}

fs::path runsBeside(const std::string& folder) {
    return fs::path(folder).parent_path() / "test-runs";
}

} // namespace

std::string ctestRunName() {
    const pid_t starter = ::getppid();
    const auto run = processState(starter);
    return run ? nameOf(*run) : std::to_string(starter);
}

bool ctestRunEnded(const std::string& name) {
    // atoi stops at the dash, so "412-9001" looks up process 412; comparing the whole name then
    // tells a reused id from the same run.
    const auto run = processState(std::atoi(name.c_str()));
    return !run || !run->running() || nameOf(*run) != name;
}

std::vector<std::string> suiteFolders() {
    std::vector<std::string> folders;
    const char* list = std::getenv("ZEL_TEST_FOLDERS");
    for (std::string rest = list ? list : ""; !rest.empty();) {
        const size_t colon = rest.find(':');
        // Empty entries are skipped: an empty folder would match every absolute path in
        // useRunFolders.
        if (colon != 0)
            folders.push_back(rest.substr(0, colon));
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return folders;
}

std::string runFolder(const std::string& folder, const std::string& run) {
    return (runsBeside(folder) / run / fs::path(folder).filename()).string();
}

void useRunFolders() {
    const auto folders = suiteFolders();
    if (folders.empty())
        return;
    const std::string run = ctestRunName();
    // Changes are collected first because setenv may move or alter environ during the walk.
    std::vector<std::pair<std::string, std::string>> moved;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const size_t eq = text.find('=');
        const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
        // With folder /b/data, the value /b/data/x matches but /b/data2 does not.
        for (const auto& folder : folders)
            if (name != "ZEL_TEST_FOLDERS" && value.compare(0, folder.size(), folder) == 0 &&
                (value.size() == folder.size() || value[folder.size()] == '/')) {
                const std::string own = runFolder(folder, run);
                std::error_code ec;
                if (fs::create_directories(own, ec))
                    fs::permissions(own, fs::perms::owner_all, ec);
                moved.emplace_back(name, own + value.substr(folder.size()));
                break;
            }
    }
    for (const auto& [name, value] : moved)
        ::setenv(name.c_str(), value.c_str(), 1);
    if (!moved.empty())
        ::setenv("ZEL_TEST_RUN", run.c_str(), 1);
}

void dropEndedRunFolders(const std::vector<std::string>& folders) {
    // Folders with the same parent share one test-runs, scanned once.
    std::set<fs::path> places;
    for (const auto& folder : folders)
        places.insert(runsBeside(folder));
    // With an error code, a missing test-runs yields an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& place : places)
        for (const auto& run : fs::directory_iterator(place, ec))
            if (ctestRunEnded(run.path().filename().string()))
                fs::remove_all(run.path(), ec);
}

} // namespace zel::test
