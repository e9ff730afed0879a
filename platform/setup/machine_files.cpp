#include "platform/setup/machine_files.h"

#include "platform/os/machine_root.h"
#include "platform/setup/inf_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zel::setup {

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
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec)
        return false;
    const std::string r = real.string(), b = base.string();
    return r == b || (r.size() > b.size() && r.compare(0, b.size(), b) == 0 && r[b.size()] == '/');
}

} // namespace

std::optional<fs::path> machinePath(const std::string& windowsPath) {
    std::string rest;
    char drive = 'c';
    if (windowsPath.size() >= 3 && windowsPath[1] == ':' && std::isalpha((unsigned char)windowsPath[0]) &&
        (windowsPath[2] == '\\' || windowsPath[2] == '/')) {
        drive = char(std::tolower((unsigned char)windowsPath[0]));
        rest = windowsPath.substr(3);
    } else {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
            if (part == "..") {
                if (parts.empty())
                    return std::nullopt;
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                if (part.find(':') != std::string::npos || part.find('\0') != std::string::npos)
                    return std::nullopt;
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += rest[i];
        }
    }
    const fs::path driveFolder = os::machineRoot() / (std::string("drive_") + drive);
    fs::path out = driveFolder;
    for (const std::string& p : parts) {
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

std::optional<fs::path> anyPath(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return machinePath(path);
    // A host folder is taken as it is; the file in it is matched without case, as Windows would.
    const fs::path p(path);
    std::error_code ec;
    if (!fs::exists(p, ec) && fs::is_directory(p.parent_path(), ec))
        for (const auto& entry : fs::directory_iterator(p.parent_path(), ec))
            if (equalsNoCase(entry.path().filename().string(), p.filename().string()))
                return entry.path();
    return p;
}

bool inWindowsFolder(const fs::path& hostPath) {
    const auto windows = machinePath(windowsFolder());
    return windows && resolvesInside(hostPath, *windows);
}

bool wildcardMatch(const std::string& pattern, const std::string& name) {
    const std::string p = asciiLower(pattern), n = asciiLower(name);
    size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi, ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++, mark = ni;
        } else if (star != std::string::npos) {
            pi = star + 1, ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

std::vector<std::string> matchingNames(const fs::path& folder, const std::string& pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return names;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (wildcardMatch(pattern, entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool copyFileAtomically(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    const fs::path temp =
        to.parent_path() / ("." + to.filename().string() + "." + std::to_string(getpid()) + ".tmp");
    fs::remove(temp, ec); // a leftover (or a link) of that name is never written through
    if (!fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec)) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, to, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

bool writeFileAtomically(const fs::path& file, const std::string& bytes) {
    // A new file renamed over the old name: a link standing there is replaced, never written through.
    const fs::path temp =
        file.parent_path() / ("." + file.filename().string() + "." + std::to_string(getpid()) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0 && errno != EINTR)
            break;
        done += n > 0 ? size_t(n) : 0;
    }
    const bool ok = ::close(fd) == 0 && done == bytes.size();
    std::error_code ec;
    if (ok)
        fs::rename(temp, file, ec);
    if (!ok || ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

std::optional<std::string> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return s.str();
}

} // namespace zel::setup
