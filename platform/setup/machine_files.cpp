#include "platform/setup/machine_files.h"

#include "platform/os/machine_root.h"
#include "platform/setup/inf_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// A drive path taken apart: "C:\a\..\b\c" -> 'c', {"b", "c"}; nullopt when malformed or when it
// climbs above the drive.
struct DrivePath {
    char drive;
    std::vector<std::string> parts;
};

std::optional<DrivePath> splitDrivePath(const std::string& windowsPath) {
    if (windowsPath.size() < 3 || windowsPath[1] != ':' || !std::isalpha((unsigned char)windowsPath[0]) ||
        (windowsPath[2] != '\\' && windowsPath[2] != '/'))
        return std::nullopt;
    DrivePath out{char(std::tolower((unsigned char)windowsPath[0])), {}};
    const std::string rest = windowsPath.substr(3);
    std::string part;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
            if (part == "..") {
                if (out.parts.empty())
                    return std::nullopt;
                out.parts.pop_back();
            } else if (!part.empty() && part != ".") {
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

// Entries of an open folder, read through a descriptor of its own.
std::vector<std::string> entriesOf(int folderFd) {
    std::vector<std::string> names;
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

std::optional<std::string> entryOf(int folderFd, const std::string& name) {
    for (const std::string& e : entriesOf(folderFd))
        if (e == name)
            return e;
    for (const std::string& e : entriesOf(folderFd))
        if (equalsNoCase(e, name))
            return e;
    return std::nullopt;
}

// The sub-folder of an open folder, never through a link.
int openSubFolder(int folderFd, const std::string& name) {
    return ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::optional<std::string> readAll(int fd, size_t limit) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        if (bytes.size() + size_t(n) > limit)
            return std::nullopt;
        bytes.append(buffer, size_t(n));
    }
}

bool writeAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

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

bool sameDrivePath(const std::string& a, const std::string& b) {
    const auto x = splitDrivePath(a), y = splitDrivePath(b);
    return x && y && x->drive == y->drive && x->parts.size() == y->parts.size() &&
           std::equal(x->parts.begin(), x->parts.end(), y->parts.begin(), equalsNoCase);
}

// ---------------------------------------------------------------- MachineFolder

std::optional<MachineFolder> MachineFolder::open(const std::string& windowsPath, bool create, bool* missing) {
    if (missing)
        *missing = false;
    const auto split = splitDrivePath(windowsPath);
    if (!split)
        return std::nullopt;
    std::vector<std::string> parts{std::string("drive_") + split->drive};
    parts.insert(parts.end(), split->parts.begin(), split->parts.end());
    // The machine root itself is the configured one, wherever it leads.
    const fs::path root = os::machineRoot();
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::string& part : parts) {
        if (fd < 0)
            return std::nullopt;
        auto stored = entryOf(fd, part);
        if (!stored && create && ::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(fd);
            return std::nullopt;
        }
        if (!stored && !create) {
            if (missing)
                *missing = true;
            ::close(fd);
            return std::nullopt;
        }
        part = stored.value_or(part);
        const int next = openSubFolder(fd, part);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return std::nullopt;
    return MachineFolder(fd, std::move(parts));
}

MachineFolder::MachineFolder(MachineFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), parts_(std::move(other.parts_)) {}

MachineFolder& MachineFolder::operator=(MachineFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        parts_ = std::move(other.parts_);
    }
    return *this;
}

MachineFolder::~MachineFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool MachineFolder::inWindowsFolder() const {
    // Reached without links, the names on the way are where the folder is.
    return parts_.size() >= 2 && equalsNoCase(parts_[0], "drive_c") && equalsNoCase(parts_[1], "WINDOWS");
}

std::optional<std::string> MachineFolder::entry(const std::string& name) const {
    return entryOf(fd_, name);
}

std::vector<std::string> MachineFolder::matchingNames(const std::string& pattern) const {
    std::vector<std::string> names;
    for (std::string& e : entriesOf(fd_))
        if (wildcardMatch(pattern, e))
            names.push_back(std::move(e));
    std::sort(names.begin(), names.end());
    return names;
}

bool MachineFolder::isRegularFile(const std::string& name) const {
    const auto stored = entry(name);
    struct stat st {};
    return stored && ::fstatat(fd_, stored->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

int MachineFolder::openFile(const std::string& name) const {
    const auto stored = entry(name);
    if (!stored)
        return -1;
    const int fd = ::openat(fd_, stored->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> MachineFolder::readFile(const std::string& name, size_t limit) const {
    const int fd = openFile(name);
    if (fd < 0)
        return std::nullopt;
    auto bytes = readAll(fd, limit);
    ::close(fd);
    return bytes;
}

bool MachineFolder::writeFrom(const std::string& name, const std::function<bool(int)>& fill) const {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    const std::string target = entry(name).value_or(name);
    const std::string temp = "." + target + "." + std::to_string(getpid()) + ".tmp";
    ::unlinkat(fd_, temp.c_str(), 0); // a leftover (or a link) of that name is never written through
    const int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool filled = fill(fd);
    const bool ok = ::close(fd) == 0 && filled && ::renameat(fd_, temp.c_str(), fd_, target.c_str()) == 0;
    if (!ok)
        ::unlinkat(fd_, temp.c_str(), 0);
    return ok;
}

bool MachineFolder::writeFile(const std::string& name, const std::string& bytes) const {
    return writeFrom(name, [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
}

bool MachineFolder::copyFile(int sourceFd, const std::string& name) const {
    return writeFrom(name, [sourceFd](int fd) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(sourceFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            if (!writeAll(fd, buffer, size_t(n)))
                return false;
        }
    });
}

bool MachineFolder::removeFile(const std::string& name) const {
    const auto stored = entry(name);
    struct stat st {};
    if (!stored || ::fstatat(fd_, stored->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlinkat(fd_, stored->c_str(), 0) == 0;
}

int openPackageFile(const fs::path& folder, const std::string& name) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return kPackageFileMissing;
    const auto stored = entryOf(dir, name);
    const int fd =
        stored ? ::openat(dir, stored->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
    ::close(dir);
    if (!stored)
        return kPackageFileMissing;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return kPackageFileRefused;
    }
    return fd;
}

namespace {

// The whole of an open plain file (closed here); nullopt when it is longer than `limit`.
std::optional<std::string> readOpenFile(int fd, size_t limit, int* refusal) {
    struct stat st {};
    auto bytes = ::fstat(fd, &st) == 0 && uintmax_t(st.st_size) <= limit ? readAll(fd, limit) : std::nullopt;
    ::close(fd);
    if (!bytes && refusal)
        *refusal = kPackageFileTooLong;
    return bytes;
}

} // namespace

std::optional<std::string> readPackageFile(const std::string& path, size_t limit, int* refusal) {
    int ignored = 0;
    int& why = refusal ? *refusal : ignored;
    why = kPackageFileMissing;
    const size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut + 1 == path.size())
        return std::nullopt;
    const std::string name = path.substr(cut + 1);
    int fd = kPackageFileMissing;
    if (path[0] == '/') {
        fd = openPackageFile(cut == 0 ? fs::path("/") : fs::path(path.substr(0, cut)), name);
    } else if (const auto folder = MachineFolder::open(path.substr(0, cut))) {
        fd = folder->openFile(name);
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
    if (!fs::exists(p, ec) && fs::is_directory(p.parent_path(), ec))
        for (const auto& entry : fs::directory_iterator(p.parent_path(), ec))
            if (equalsNoCase(entry.path().filename().string(), p.filename().string()))
                return entry.path();
    return p;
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

} // namespace zel::setup
