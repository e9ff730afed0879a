/*
 * Walks a folder's tree and lists what stands in it, apart from two excused kinds: kept places
 * with the folders leading to them, and empty shared folders directly below the top. entriesBelow
 * asks the two helpers about each entry that is not itself kept. Read failures join the list as
 * text, so a caller expecting an empty list sees them.
 */
#include "tests/suite/left_behind.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zel::test {

namespace {

bool isSharedEmpty(const fs::path& entry, const fs::path& folder,
                   const std::vector<std::string>& sharedEmpty) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to an empty folder is still reported.
    return entry.parent_path() == folder &&
           std::find(sharedEmpty.begin(), sharedEmpty.end(), entry.filename().string()) !=
               sharedEmpty.end() &&
           fs::is_directory(fs::symlink_status(entry, ec)) && fs::is_empty(entry, ec) && !ec;
}

// Whether `entry` is one of `kept` or a folder on the way to one.
bool keptOrOnTheWay(const std::string& entry, const std::vector<std::string>& kept) {
    return std::any_of(kept.begin(), kept.end(), [&](const std::string& place) {
        // The slash check keeps siblings apart: for the kept place /a/bc, /a is on the way but
        // /a/b is not.
        return place == entry || (place.size() > entry.size() && place.compare(0, entry.size(), entry) == 0 &&
                                  place[entry.size()] == '/');
    });
}

} // namespace

std::vector<std::string> entriesBelow(const std::string& folder,
                                      const std::vector<std::string>& sharedEmpty,
                                      const std::vector<std::string>& kept) {
    std::vector<std::string> found;
    std::error_code ec;
    const fs::path top(folder);
    fs::recursive_directory_iterator it(top, fs::directory_options::none, ec), end;
    if (ec == std::errc::no_such_file_or_directory)
        return found;
    if (ec)
        found.push_back(folder + " (cannot be read: " + ec.message() + ")");
    for (; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().string();
        // Paths are compared as text, so kept places must be spelled with the same `folder`
        // prefix. Not descending is what excuses everything below them.
        if (std::find(kept.begin(), kept.end(), entry) != kept.end())
            it.disable_recursion_pending();
        else if (!keptOrOnTheWay(entry, kept) && !isSharedEmpty(it->path(), top, sharedEmpty))
            found.push_back(entry);
    }
    if (ec)
        found.push_back(folder + " (cannot be read to its end: " + ec.message() + ")");
    std::sort(found.begin(), found.end());
    return found;
}

std::string shownPath(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c >= 0x20 && c != 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Four characters and the terminating null: a newline becomes \x0A. The backslash is
            // escaped too, so a name that literally holds \x0A shows differently.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

} // namespace zel::test
