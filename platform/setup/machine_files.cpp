/*
 * Turns Windows drive paths into places below the machine root, and finds, reads, writes and
 * removes files there or in host folders that hold packages. A drive path is first taken apart by
 * splitDrivePath. Then machinePath builds a host path from the parts, while MachineFolder::open
 * opens the folder itself and its methods work on entries of that open folder. Names match without
 * regard to case, so a lookup for the stored spelling comes before most file operations. Package
 * reads choose between the two worlds by a leading '/', and report a failure as a negative code in
 * place of a descriptor.
 */
#include "platform/setup/machine_files.h"

#include "platform/os/machine_root.h"
#include "platform/setup/inf_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace zel::setup {

// The other folder names build on this one. MachineFolder::inWindowsFolder spells out "drive_c"
// and "WINDOWS" itself, so a change here must be made there too.
std::string windowsFolder() {
    return "C:\\WINDOWS";
}
std::string systemFolder() {
    return windowsFolder() + "\\system32";
}
std::string driversFolder() {
    return systemFolder() + "\\drivers";
}
std::string infFolder() {
    return windowsFolder() + "\\inf";
}

namespace {

// Whether `path`, its links resolved as far as it exists, lies in `folder` (or is it).
bool resolvesInside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist yet, so a file about to be
    // created can be tested as well.
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec)
        return false;
    const std::string r = real.string(), b = base.string();
    // The character after the common prefix must be a '/': with the base "/m/drive_c",
    // "/m/drive_c/a" is inside but "/m/drive_cx" is not.
    return r == b || (r.size() > b.size() && r.compare(0, b.size(), b) == 0 && r[b.size()] == '/');
}

// A drive path taken apart: "C:\a\..\b\c" -> 'c', {"b", "c"}; nullopt when malformed or when it
// climbs above the drive.
struct DrivePath {
    char drive;
    std::vector<std::string> parts;
};

std::optional<DrivePath> splitDrivePath(const std::string& windowsPath) {
    // A separator must follow the colon, so neither "C:" nor the drive-relative "C:a" is accepted.
    if (windowsPath.size() < 3 || windowsPath[1] != ':' || !std::isalpha((unsigned char)windowsPath[0]) ||
        (windowsPath[2] != '\\' && windowsPath[2] != '/'))
        return std::nullopt;
    DrivePath out{char(std::tolower((unsigned char)windowsPath[0])), {}};
    const std::string rest = windowsPath.substr(3);
    std::string part;
    // Runs one step past the end, so that the last part is handled as if a separator followed it.
    // Empty parts are dropped: "C:\a\\b\" gives {"a", "b"}.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
            // ".." is resolved on the text alone, before any folder or link is looked at.
            if (part == "..") {
                if (out.parts.empty())
                    return std::nullopt;
                out.parts.pop_back();
            } else if (!part.empty() && part != ".") {
                // A NUL inside a part would cut the name short once it is passed on as a C string.
                if (part.find(':') != std::string::npos || part.find('\0') != std::string::npos)
                    return std::nullopt;
                out.parts.push_back(part);
            }
            part.clear();
        } else {
            part += rest[i];
        }
    }
    return out;
}

} // namespace

// Follows the stored spelling part by part: "c:\windows\INF\x.inf" becomes
// drive_c/WINDOWS/inf/x.inf below the machine root when the folders are stored that way. A part
// that matches nothing keeps the caller's spelling, so the path of a file yet to be made is
// returned too.
std::optional<fs::path> machinePath(const std::string& windowsPath) {
    const auto split = splitDrivePath(windowsPath);
    if (!split)
        return std::nullopt;
    const fs::path driveFolder = os::machineRoot() / (std::string("drive_") + split->drive);
    fs::path out = driveFolder;
    for (const std::string& p : split->parts) {
        std::string name = p;
        std::error_code ec;
        if (fs::is_directory(out, ec))
            for (const auto& entry : fs::directory_iterator(out, ec))
                if (equalsNoCase(entry.path().filename().string(), p)) {
                    name = entry.path().filename().string();
                    break;
                }
        out /= name;
    }
    // A link on the way (a folder or the file itself) counts only where it leads into the drive.
    if (!resolvesInside(out, driveFolder))
        return std::nullopt;
    return out;
}

// Compares the text only and touches no disk: "C:\a\..\b" and "c:/B" are the same. A malformed
// path equals nothing, not even itself.
bool sameDrivePath(const std::string& a, const std::string& b) {
    const auto x = splitDrivePath(a), y = splitDrivePath(b);
    // The sizes are compared before std::equal, which reads as many parts of y as x has.
    return x && y && x->drive == y->drive && x->parts.size() == y->parts.size() &&
           std::equal(x->parts.begin(), x->parts.end(), y->parts.begin(), equalsNoCase);
}

// ---------------------------------------------------------------- MachineFolder

std::optional<MachineFolder> MachineFolder::open(const std::string& windowsPath, bool create, bool* missing) {
    // Cleared first, so that a malformed path is not taken for a missing folder.
    if (missing)
        *missing = false;
    const auto split = splitDrivePath(windowsPath);
    if (!split)
        return std::nullopt;
    std::vector<std::string> parts{std::string("drive_") + split->drive};
    parts.insert(parts.end(), split->parts.begin(), split->parts.end());
    std::vector<std::string> stored;
    // `stored` receives the names met on the way; inWindowsFolder later judges by them, not by the
    // caller's path.
    auto folder = os::RootFolder::openAnyCase(parts, create, missing, &stored);
    if (!folder)
        return std::nullopt;
    return MachineFolder(std::move(*folder), std::move(stored));
}

bool MachineFolder::inWindowsFolder() const {
    // Reached without links, the names on the way are where the folder is.
    return parts_.size() >= 2 && equalsNoCase(parts_[0], "drive_c") && equalsNoCase(parts_[1], "WINDOWS");
}

std::optional<std::string> MachineFolder::entry(const std::string& name) const {
    return folder_.entryAnyCase(name);
}

std::vector<std::string> MachineFolder::matchingNames(const std::string& pattern) const {
    std::vector<std::string> names;
    for (std::string& e : folder_.entries())
        if (wildcardMatch(pattern, e))
            names.push_back(std::move(e));
    // Folder order is arbitrary; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool MachineFolder::isRegularFile(const std::string& name) const {
    return folder_.isRegularFile(entry(name).value_or(name));
}

int MachineFolder::openFile(const std::string& name) const {
    const auto stored = entry(name);
    return stored ? folder_.openFile(*stored) : -1;
}

std::optional<std::string> MachineFolder::readFile(const std::string& name, size_t limit) const {
    const auto stored = entry(name);
    return stored ? folder_.readFile(*stored, limit) : std::nullopt;
}

bool MachineFolder::writeFile(const std::string& name, const std::string& bytes) const {
    // An entry that differs only in case is written under its stored name, so "A.SYS" replaces
    // "a.sys" instead of standing beside it.
    return folder_.writeFile(entry(name).value_or(name), bytes);
}

bool MachineFolder::copyFile(int sourceFd, const std::string& name) const {
    return folder_.writeFrom(entry(name).value_or(name),
                             [sourceFd](int fd) { return os::copyAll(sourceFd, fd); });
}

bool MachineFolder::removeFile(const std::string& name) const {
    const auto stored = entry(name);
    return stored && folder_.removeFile(*stored);
}

// Returns a descriptor the caller closes, or one of two codes: missing when the folder does not
// open or has no such entry, refused when the entry is there but does not open. Callers test for a
// negative value, so both codes must stay below zero.
int openPackageFile(const fs::path& folder, const std::string& name) {
    const auto dir = os::RootFolder::openOutside(folder);
    const auto stored = dir ? dir->entryAnyCase(name) : std::nullopt;
    if (!stored)
        return kPackageFileMissing;
    const int fd = dir->openFile(*stored);
    return fd >= 0 ? fd : kPackageFileRefused;
}

namespace {

// The whole of an open plain file (closed here); nullopt when it is longer than `limit`.
std::optional<std::string> readOpenFile(int fd, size_t limit, int* refusal) {
    auto bytes = os::readAll(fd, limit);
    ::close(fd);
    if (!bytes && refusal)
        *refusal = kPackageFileTooLong;
    return bytes;
}

} // namespace

std::optional<std::string> readPackageFile(const std::string& path, size_t limit, int* refusal) {
    int ignored = 0;
    int& why = refusal ? *refusal : ignored;
    // Set before anything is tried and not reset on success, so the code means something only when
    // nullopt is returned.
    why = kPackageFileMissing;
    const size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut + 1 == path.size())
        return std::nullopt;
    const std::string name = path.substr(cut + 1);
    int fd = kPackageFileMissing;
    if (path[0] == '/') {
        // For "/a.inf" the cut is at 0 and the text before it is empty, so the root folder is
        // named outright.
        fd = openPackageFile(cut == 0 ? fs::path("/") : fs::path(path.substr(0, cut)), name);
    } else if (const auto folder = MachineFolder::open(path.substr(0, cut))) {
        fd = folder->openFile(name);
        // An entry that is listed but did not open counts as refused, not as missing.
        if (fd < 0 && folder->entry(name))
            fd = kPackageFileRefused;
    }
    if (fd < 0) {
        why = fd;
        return std::nullopt;
    }
    return readOpenFile(fd, limit, &why);
}

std::optional<std::string> readFile(const fs::path& file, size_t limit) {
    const int fd = openPackageFile(file.parent_path(), file.filename().string());
    return fd < 0 ? std::nullopt : readOpenFile(fd, limit, nullptr);
}

std::optional<fs::path> anyPath(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return machinePath(path);
    // A host folder is taken as it is; the file in it is matched without case, as Windows would.
    const fs::path p(path);
    std::error_code ec;
    // Only the last name is matched without case, and only when the exact spelling does not exist.
    // With no match the path comes back as given.
    if (!fs::exists(p, ec) && fs::is_directory(p.parent_path(), ec))
        for (const auto& entry : fs::directory_iterator(p.parent_path(), ec))
            if (equalsNoCase(entry.path().filename().string(), p.filename().string()))
                return entry.path();
    return p;
}

// Matches '?' to one character and '*' to any run, even an empty one, going back only to the
// latest '*'. A dot is an ordinary character, so "*.*" does not match a name without one.
bool wildcardMatch(const std::string& pattern, const std::string& name) {
    const std::string p = asciiLower(pattern), n = asciiLower(name);
    size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi, ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            // `star` remembers where the '*' stands and `mark` where the text after its run
            // begins; the run starts out empty.
            star = pi++, mark = ni;
        } else if (star != std::string::npos) {
            // On a mismatch the latest '*' takes one more character and the rest is tried again.
            // With "*ab" and "aab", 'b' fails against the second 'a', `mark` goes from 0 to 1, and
            // "ab" then matches.
            pi = star + 1, ni = ++mark;
        } else {
            return false;
        }
    }
    // The name is used up, so only '*' may remain in the pattern: "a*" matches "a".
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

std::vector<std::string> matchingNames(const fs::path& folder, const std::string& pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    // A path that is not a folder gives an empty list, not an error. Subfolders whose names match
    // are listed along with files.
    if (!fs::is_directory(folder, ec))
        return names;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (wildcardMatch(pattern, entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace zel::setup
