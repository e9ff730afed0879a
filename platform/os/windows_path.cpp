/*
 * Turns Windows drive paths and file names into host ones. hostPath and driveEntry both start from
 * driveParts, which settles the drive and has normalisedParts resolve ".." before anything is
 * joined to the root, so the text of a path cannot climb above its drive folder. hostPath then
 * only joins the parts, while driveEntry opens the folder that holds the last one. The file name
 * functions stand apart: they rewrite the last component and never look at the disk.
 */
#include "platform/os/windows_path.h"

#include "platform/os/machine_root.h"

#include <cctype>
#include <vector>

namespace zel::os {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool endsWithNoCase(const std::string& s, const std::string& tail) {
    // `tail` must come in lower case, since only `s` is folded. The size must be strictly greater,
    // so a bare ".dll" has no stem and does not match.
    return s.size() > tail.size() && lower(s.substr(s.size() - tail.size())) == tail;
}

// Splits on both separators; drops empty and "." parts and resolves "..". False when ".." climbs
// above the start.
bool normalisedParts(const std::string& path, std::vector<std::string>& parts) {
    std::string part;
    auto flush = [&]() {
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // With "\a\..\b.txt" the list goes {a}, {}, {b.txt}; a ".." that meets an empty list
            // would leave the drive.
            if (parts.empty())
                return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!flush())
                return false;
        } else {
            part += c;
        }
    }
    // The last component has no separator after it, so it is still pending here.
    return flush();
}

} // namespace

namespace {

// A drive path taken apart below the machine root: "c:\dir\file" -> {"drive_c", "dir", "file"}.
std::optional<std::vector<std::string>> driveParts(const std::string& windowsPath) {
    std::string rest;
    char drive = 'c';
    if (windowsPath.size() >= 2 && windowsPath[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(windowsPath[0]))) {
        drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
        rest = windowsPath.substr(2);
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/'))
            return std::nullopt; // "c:file" is relative to a per-drive folder we do not keep
    } else if (!windowsPath.empty() && (windowsPath[0] == '\\' || windowsPath[0] == '/') &&
               !(windowsPath.size() > 1 && (windowsPath[1] == '\\' || windowsPath[1] == '/'))) {
        rest = windowsPath; // rooted on the current drive, which is C:
    } else {
        return std::nullopt;
    }
    std::vector<std::string> below;
    if (!normalisedParts(rest, below))
        return std::nullopt;
    // A colon past the drive letter would name a stream ("a:stream"), and a NUL would cut the path
    // short in a system call.
    for (const auto& p : below)
        if (p.find(':') != std::string::npos || p.find('\0') != std::string::npos)
            return std::nullopt;
    // The drive letter is already lower case, so "C:" and "c:" share a folder; the names below
    // keep their case.
    std::vector<std::string> parts{std::string("drive_") + drive};
    parts.insert(parts.end(), below.begin(), below.end());
    return parts;
}

} // namespace

std::optional<std::filesystem::path> hostPath(const std::string& windowsPath) {
    const auto parts = driveParts(windowsPath);
    if (!parts)
        return std::nullopt;
    std::filesystem::path out = machineRoot();
    for (const auto& p : *parts)
        out /= p;
    return out;
}

std::optional<DriveEntry> driveEntry(const std::string& windowsPath, bool create) {
    auto parts = driveParts(windowsPath);
    // A single part is the drive folder itself, which leaves no name for an entry.
    if (!parts || parts->size() < 2)
        return std::nullopt;
    const std::string name = parts->back();
    parts->pop_back();
    auto folder = RootFolder::open(*parts, create);
    if (!folder)
        return std::nullopt;
    return DriveEntry{std::move(*folder), name};
}

std::string hostFileName(const std::string& windowsName) {
    std::string name = windowsName;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    // Backslashes are gone by now, so one search finds either separator: "wdreg\wdreg.exe" splits
    // into "wdreg/" and "wdreg.exe".
    const auto slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    if (endsWithNoCase(file, ".exe"))
        return dir + file.substr(0, file.size() - 4);
    if (endsWithNoCase(file, ".dll"))
        return dir + "lib" + file.substr(0, file.size() - 4) + ".so";
    if (endsWithNoCase(file, ".sys"))
        return dir + file.substr(0, file.size() - 4) + ".so";
    return dir + file;
}

std::string windowsImageName(const std::string& hostName) {
    const auto slash = hostName.rfind('/');
    const std::string file = slash == std::string::npos ? hostName : hostName.substr(slash + 1);
    // Any dot counts as an extension, so "libX.so" stays as it is and is not turned back into
    // "X.dll".
    if (file.find('.') != std::string::npos)
        return file;
    return file + ".exe";
}

} // namespace zel::os
