#include "platform/os/root_folder.h"

#include "platform/os/machine_root.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace zel::os {

namespace {

// ASCII only, whatever the locale: the rule of Windows file names as the system uses them.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

// The errno of an entry of kind `mode` where a plain file is wanted (whyNotOpened).
int notPlainError(mode_t mode) {
    return S_ISLNK(mode) ? ELOOP : S_ISDIR(mode) ? EISDIR : EINVAL;
}

// Whether the entry is missing or a plain file: anything else (a device, a FIFO, a link) is never
// opened at all, as opening a device can act on it. Checked again on the open file.
bool missingOrPlain(int folderFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(st.st_mode))
        return true;
    errno = notPlainError(st.st_mode);
    return false;
}

// A descriptor that is a plain file, else closed and -1.
int plainFileOnly(int fd) {
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        if (st.st_mode)
            errno = notPlainError(st.st_mode);
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

// The last refusal of the default root in this thread, said by whyNotOpened for its errno: the
// errno alone cannot carry what another user could change, and a walk refused after one that
// passed (a folder changed in between) must still say it.
struct Refusal {
    int error = 0;
    std::string text;
};
thread_local Refusal lastRefusal;

} // namespace

void closeKeepingErrno(int fd) {
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
}

std::string temporaryName(const std::string& name) {
    static std::atomic<unsigned long> counter{0};
    return "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

std::string whyNotOpened(int error) {
    switch (error) {
    case ELOOP:
        return "a link stands there";
    case ENOTDIR:
        return "not a folder";
    case EISDIR:
        return "a folder stands there";
    case EINVAL:
        return "not a plain file";
    case kRootNotPrivate:
    case kRootNoHome:
        if (lastRefusal.error == error)
            return lastRefusal.text;
        return error == kRootNotPrivate ? std::string("the default machine root is not private: set ") +
                                              kMachineRootEnv + " to a folder of your own"
                                        : std::string("this user has no home folder: set ") +
                                              kMachineRootEnv + " to the machine's folder";
    default:
        return std::strerror(error);
    }
}

bool isPlainEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<std::string> readAll(int fd, size_t limit) {
    // What is left of a plain file is known before a byte of it is read: one past the limit is
    // refused at once, not after reading as much as the limit allows.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && st.st_size > at && uintmax_t(st.st_size - at) > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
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
        if (bytes.size() + size_t(n) > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
        bytes.append(buffer, size_t(n));
    }
}

bool copyAll(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!writeAll(to, buffer, size_t(n)))
            return false;
    }
}

bool writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::optional<RootFolder> RootFolder::root() {
    fs::path root;
    int held = -1;
    try {
        held = detail::openMachineRoot(&root);
    } catch (const RootRefused& e) { // no default root this user may use
        lastRefusal = {e.error(), e.what()};
        errno = e.error();
        return std::nullopt;
    } catch (const std::system_error& e) { // the root cannot be made: the system's reason
        errno = e.code().value();
        return std::nullopt;
    }
    // Opened for reading through the folder the walk to it checked, never by its path again.
    const int fd = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    closeKeepingErrno(held);
    if (fd < 0)
        return std::nullopt;
    return RootFolder(fd, root);
}

std::optional<RootFolder> RootFolder::openAnyCase(const std::vector<std::string>& parts, bool create,
                                                  bool* missing, std::vector<std::string>* stored) {
    if (missing)
        *missing = false;
    if (stored)
        stored->clear();
    auto folder = root();
    for (const std::string& part : parts) {
        if (!folder)
            return std::nullopt;
        const std::string name = folder->entryAnyCase(part).value_or(part);
        if (stored)
            stored->push_back(name);
        folder = folder->sub(name, create, missing);
    }
    return folder;
}

std::optional<RootFolder> RootFolder::openOutside(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return RootFolder(fd, folder);
}

std::optional<RootFolder> RootFolder::open(const std::vector<std::string>& parts, bool create, bool* missing,
                                           mode_t mode) {
    if (missing)
        *missing = false;
    return descend(root(), parts, create, missing, mode);
}

std::optional<RootFolder> RootFolder::descend(std::optional<RootFolder> folder,
                                              const std::vector<std::string>& parts, bool create,
                                              bool* missing, mode_t mode) {
    for (const std::string& part : parts) {
        if (!folder)
            return std::nullopt;
        folder = folder->sub(part, create, missing, mode);
    }
    return folder;
}

std::optional<RootFolder> RootFolder::open(const std::string& relativePath, bool create, bool* missing,
                                           mode_t mode) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= relativePath.size(); ++i)
        if (i == relativePath.size() || relativePath[i] == '/') {
            if (i > start)
                parts.push_back(relativePath.substr(start, i - start));
            start = i + 1;
        }
    return open(parts, create, missing, mode);
}

std::optional<RootFolder> RootFolder::openPath(const fs::path& folder, bool create, mode_t mode) {
    auto root = RootFolder::root();
    if (!root)
        return std::nullopt;
    const fs::path below = folder.lexically_normal().lexically_relative(root->path().lexically_normal());
    if (!below.empty() && *below.begin() != "..") {
        std::vector<std::string> parts;
        for (const fs::path& part : below)
            if (part != ".")
                parts.push_back(part.string());
        return descend(std::move(root), parts, create, nullptr, mode);
    }
    if (create) {
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    return openOutside(folder);
}

RootFolder::RootFolder(RootFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

RootFolder& RootFolder::operator=(RootFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            closeKeepingErrno(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

RootFolder::~RootFolder() {
    if (fd_ >= 0)
        closeKeepingErrno(fd_);
}

std::optional<RootFolder> RootFolder::sub(const std::string& name, bool create, bool* missing,
                                          mode_t mode) const {
    if (missing)
        *missing = false;
    if (!isPlainEntryName(name)) {
        errno = ENOENT; // no entry can have such a name
        return std::nullopt;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(fd_, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (!create) {
            if (missing)
                *missing = true;
            return std::nullopt;
        }
        if (::mkdirat(fd_, name.c_str(), mode) != 0 && errno != EEXIST)
            return std::nullopt;
        fd = ::openat(fd_, name.c_str(), flags);
    }
    if (fd < 0 && errno == ENOTDIR) {
        // A link is refused as "not a folder" by the open; it is said as what it is.
        struct stat st {};
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    if (fd < 0)
        return std::nullopt;
    return RootFolder(fd, path_ / name);
}

std::vector<std::string> RootFolder::entries() const {
    std::vector<std::string> names;
    // A descriptor of its own: the directory stream takes it over and reads from its own offset.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

std::optional<std::string> RootFolder::entryAnyCase(const std::string& name) const {
    const auto names = entries();
    for (const std::string& e : names)
        if (e == name)
            return e;
    for (const std::string& e : names)
        if (equalsIgnoringAsciiCase(e, name))
            return e;
    return std::nullopt;
}

bool RootFolder::isRegularFile(const std::string& name) const {
    struct stat st {};
    return isPlainEntryName(name) && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

int RootFolder::openFile(const std::string& name) const {
    if (!isPlainEntryName(name) || !missingOrPlain(fd_, name))
        return -1;
    return plainFileOnly(
        ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
}

std::optional<std::string> RootFolder::readFile(const std::string& name, size_t limit) const {
    const int fd = openFile(name);
    if (fd < 0)
        return std::nullopt;
    auto bytes = readAll(fd, limit);
    closeKeepingErrno(fd);
    return bytes;
}

int RootFolder::openShared(const std::string& name, mode_t mode, bool append, bool enforceMode) const {
    if (!isPlainEntryName(name) || !missingOrPlain(fd_, name))
        return -1;
    const int flags =
        O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    const int fd = plainFileOnly(::openat(fd_, name.c_str(), flags, mode));
    if (fd >= 0 && enforceMode && ::fchmod(fd, mode) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool RootFolder::writeFrom(const std::string& name, const std::function<bool(int)>& fill, mode_t mode,
                           bool durable) const {
    if (!isPlainEntryName(name))
        return false;
    // A leftover (or a link) of the temporary name is never written through.
    const std::string temp = temporaryName(name);
    ::unlinkat(fd_, temp.c_str(), 0);
    const int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool filled = ::fchmod(fd, mode) == 0 && fill(fd) && (!durable || ::fsync(fd) == 0);
    const bool ok = ::close(fd) == 0 && filled && ::renameat(fd_, temp.c_str(), fd_, name.c_str()) == 0;
    if (!ok)
        ::unlinkat(fd_, temp.c_str(), 0);
    else if (durable)
        ::fsync(fd_); // the rename itself reaches the disk with the folder
    return ok;
}

bool RootFolder::writeFile(const std::string& name, const std::string& bytes, mode_t mode,
                           bool durable) const {
    return writeFrom(
        name, [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()); }, mode, durable);
}

bool RootFolder::removeFile(const std::string& name) const {
    struct stat st {};
    if (!isPlainEntryName(name) || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(st.st_mode))
        return false;
    return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool RootFolder::setMode(mode_t mode) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return false;
    return (st.st_mode & 07777) == mode || ::fchmod(fd_, mode) == 0;
}

} // namespace zel::os
