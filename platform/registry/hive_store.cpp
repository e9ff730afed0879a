#include "platform/registry/hive_store.h"

#include "platform/os/machine_root.h"
#include "platform/os/root_folder.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zel::reg::detail {
namespace {

[[noreturn]] void ioError(const std::string& what, const fs::path& file, int err = errno) {
    throw Error(Errc::Io, what + " " + file.string() + ": " + std::strerror(err), file);
}

// A file of the store folder that an open of the machine root's layer refused, with what stood
// in the way or the system's reason.
[[noreturn]] void openError(const std::string& what, const fs::path& file, int err = errno) {
    throw Error(Errc::Io, what + " " + file.string() + ": " + os::whyNotOpened(err), file);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void writeAll(int fd, std::string_view bytes, const fs::path& file) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ioError("cannot write", file);
        }
        bytes.remove_prefix(size_t(n));
    }
}

[[noreturn]] void tooLarge(const fs::path& file, uint64_t size) {
    throw Error(Errc::Damaged,
                "registry store " + file.string() + " is damaged: " + std::to_string(size) +
                    " bytes, more than a store may hold (" + std::to_string(kMaxStoreBytes >> 20) + " MB)",
                file);
}

// The whole store file, refused by its size before a byte is read (and again should it grow while
// it is read).
std::string readAll(int fd, const fs::path& file) {
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) != 0) ioError("cannot look at", file);
    if (uint64_t(st.st_size) > kMaxStoreBytes) tooLarge(file, uint64_t(st.st_size));
    out.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ioError("cannot read", file);
        }
        if (n == 0) return out;
        if (out.size() + size_t(n) > kMaxStoreBytes) tooLarge(file, out.size() + size_t(n));
        out.append(buf, size_t(n));
    }
}

std::string hiveFileName(Hive hive) { return std::string(hiveName(hive)) + ".hive"; }

// The store folder, owner-only: the registry holds passwords. It is reached from the machine root
// without links, and every file in it is made and read relative to it: a registry folder, store
// file, lock or temporary file that is a link leads nowhere outside.
os::RootFolder storeFolder() {
    auto dir = os::RootFolder::open("registry", true, nullptr, 0700);
    if (!dir) {
        const int error = errno;
        // The root itself may be what cannot be made: the failure is still the registry's.
        fs::path path = "registry";
        try {
            path = os::machineRoot() / "registry";
        } catch (const std::exception& e) {
            throw Error(Errc::Io, std::string("cannot open the registry folder: ") + e.what(), path);
        }
        throw Error(Errc::Io,
                    "cannot open the registry folder " + path.string() + ": " + os::whyNotOpened(error),
                    path);
    }
    dir->setMode(0700);
    return std::move(*dir);
}

// Size and times as well, so that a file changed in place (by hand, or damaged) is read again.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// One per store file path. The tree last read stays cached together with an open descriptor of
// the file it came from: while the descriptor is open the inode cannot be reused, so a path that
// still names the same inode still holds the same content (files are only ever replaced whole).
class HiveFile {
public:
    explicit HiveFile(fs::path file) : file_(std::move(file)), lockFile_(file_.string() + ".lock") {}

    std::shared_ptr<const Node> read() {
        const os::RootFolder dir = storeFolder();
        std::lock_guard lock(cacheMutex_);
        return readLocked(dir);
    }

    void modify(const std::function<bool(Node&)>& change) {
        std::lock_guard writeLock(writeMutex_);
        const os::RootFolder dir = storeFolder();
        Fd lockFd(dir.openShared(lockFile_.filename().string(), 0600));
        if (lockFd.get() < 0)
            openError("cannot open the lock file", lockFile_);
        while (::flock(lockFd.get(), LOCK_EX) != 0)
            if (errno != EINTR) ioError("cannot lock", lockFile_);

        removeStaleTemporaries(dir);
        std::shared_ptr<const Node> current;
        {
            std::lock_guard lock(cacheMutex_);
            current = readLocked(dir);
        }
        auto next = std::make_shared<Node>(*current);
        if (!change(*next)) return;
        const std::string bytes = encodeHive(*next);
        if (bytes.size() > kMaxStoreBytes)
            throw Error(Errc::Io,
                        "cannot write " + file_.string() + ": the store would grow to " +
                            std::to_string(bytes.size()) + " bytes, more than it may hold (" +
                            std::to_string(kMaxStoreBytes >> 20) + " MB)",
                        file_);
        replaceFile(dir, bytes, std::move(next));
    }

private:
    std::string name() const { return file_.filename().string(); }

    std::shared_ptr<const Node> readLocked(const os::RootFolder& dir) {
        struct stat st {};
        if (::fstatat(dir.fd(), name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) ioError("cannot look at", file_);
            cacheFd_.reset();
            if (!emptyTree_) emptyTree_ = std::make_shared<const Node>();
            return emptyTree_;
        }
        if (cached_ && cacheFd_.get() >= 0 && sameFile(st, cachedStat_)) return cached_;
        if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > kMaxStoreBytes) tooLarge(file_, uint64_t(st.st_size));

        Fd fd(dir.openFile(name()));
        if (fd.get() < 0)
            openError("cannot open", file_);
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) ioError("cannot look at", file_);
        auto tree = std::make_shared<const Node>(decodeHive(readAll(fd.get(), file_), file_));
        remember(std::move(fd), opened, tree);
        return tree;
    }

    void remember(Fd fd, const struct stat& st, std::shared_ptr<const Node> tree) {
        cacheFd_ = std::move(fd);
        cachedStat_ = st;
        cached_ = std::move(tree);
    }

    // Only the lock holder writes temporaries, so any found while holding the lock were left by a
    // writer that died before its rename.
    void removeStaleTemporaries(const os::RootFolder& dir) {
        const std::string prefix = name() + ".tmp.";
        for (const std::string& entry : dir.entries())
            if (entry.starts_with(prefix)) dir.removeFile(entry);
    }

    void replaceFile(const os::RootFolder& dir, const std::string& bytes, std::shared_ptr<const Node> tree) {
        const std::string tmpName =
            name() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++tmpCounter_);
        const fs::path tmp = dir.path() / tmpName;
        Fd fd(::openat(dir.fd(), tmpName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) ioError("cannot create", tmp);
        try {
            if (::fchmod(fd.get(), 0600) != 0) ioError("cannot set the mode of", tmp);
            writeAll(fd.get(), bytes, tmp);
            if (::fsync(fd.get()) != 0) ioError("cannot flush", tmp);
            if (::renameat(dir.fd(), tmpName.c_str(), dir.fd(), name().c_str()) != 0)
                ioError("cannot replace", file_);
        } catch (...) {
            ::unlinkat(dir.fd(), tmpName.c_str(), 0);
            throw;
        }
        // The rename itself reaches the disk with the folder.
        ::fsync(dir.fd());

        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) ioError("cannot look at", file_);
        std::lock_guard lock(cacheMutex_);
        remember(std::move(fd), st, std::move(tree));
    }

    const fs::path file_;
    const fs::path lockFile_;
    std::mutex writeMutex_;  // one writer per process at a time; flock orders the processes
    std::mutex cacheMutex_;
    Fd cacheFd_;
    struct stat cachedStat_ {};
    std::shared_ptr<const Node> cached_;
    std::shared_ptr<const Node> emptyTree_;
    unsigned long tmpCounter_ = 0;
};

// Store files are looked up by path, so a test that switches the machine root gets fresh ones.
HiveFile& hiveFile(Hive hive) {
    static std::mutex mutex;
    static std::map<fs::path, std::unique_ptr<HiveFile>> files;
    fs::path path = storeFilePath(hive);
    std::lock_guard lock(mutex);
    auto& slot = files[path];
    if (!slot) slot = std::make_unique<HiveFile>(std::move(path));
    return *slot;
}

}  // namespace

fs::path storeFilePath(Hive hive) { return storeFolder().path() / hiveFileName(hive); }

std::shared_ptr<const Node> readHive(Hive hive) { return hiveFile(hive).read(); }

void modifyHive(Hive hive, const std::function<bool(Node& root)>& change) { hiveFile(hive).modify(change); }

}  // namespace zel::reg::detail
