// A small disk under the machine root, for the real programs: preloaded into a program, it stands
// between the program and the C library's write, unlink and rename for files below the folder
// ZEL_FULL_DISK_ROOT names, and
//   ZEL_FULL_DISK_FAIL_AT=N   fails the N-th write (1, 2, ...) with ENOSPC, as a disk that was full
//                             for a moment would;
//   ZEL_FULL_DISK_FREE=BYTES  gives the disk that much room: a write past it fails with ENOSPC, a
//                             file's last name removed or replaced gives its room back;
//   ZEL_FULL_DISK_KILL_AT=N   kills the program (SIGKILL) instead of its N-th write;
//   ZEL_FULL_DISK_COUNT=FILE  writes the number of writes into FILE when the program ends.
// Only writes to plain files count; nothing else of the program changes.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

struct Settings {
    std::string root; // with a trailing '/'
    long failAt = 0, killAt = 0;
    long long free = -1;
    const char* countFile = nullptr;
};

const Settings& settings() {
    static const Settings s = [] {
        Settings out;
        if (const char* root = std::getenv("ZEL_FULL_DISK_ROOT"); root && *root)
            out.root = std::string(root) + "/";
        if (const char* v = std::getenv("ZEL_FULL_DISK_FAIL_AT"))
            out.failAt = std::atol(v);
        if (const char* v = std::getenv("ZEL_FULL_DISK_KILL_AT"))
            out.killAt = std::atol(v);
        if (const char* v = std::getenv("ZEL_FULL_DISK_FREE"))
            out.free = std::atoll(v);
        out.countFile = std::getenv("ZEL_FULL_DISK_COUNT");
        return out;
    }();
    return s;
}

std::atomic<long> writes{0};
std::atomic<long long> used{0};

template <typename F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool underRoot(const std::string& path) {
    const std::string& root = settings().root;
    return !root.empty() && path.compare(0, root.size(), root) == 0;
}

bool fdUnderRoot(int fd) {
    struct stat st {};
    if (settings().root.empty() || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 && underRoot(std::string(path, size_t(n)));
}

std::string pathAt(int dirFd, const char* name) {
    if (name[0] == '/' || dirFd == AT_FDCWD) {
        if (name[0] == '/')
            return name;
        char cwd[4096];
        return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + name : name;
    }
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) + "/" + name : name;
}

// The room a file's last name holds, given back when it goes: its bytes, as writes count them
// (counted in blocks, every file replaced in place would give back more than it took).
long long roomOf(int dirFd, const char* name) {
    struct stat st {};
    if (settings().free < 0 || fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1 || !underRoot(pathAt(dirFd, name)))
        return 0;
    return static_cast<long long>(st.st_size);
}

// Whether this write may go on: false with ENOSPC when the disk refuses it.
bool admit(int fd, size_t size) {
    if (!fdUnderRoot(fd))
        return true;
    const long n = ++writes;
    const Settings& s = settings();
    if (n == s.killAt)
        raise(SIGKILL);
    if (n == s.failAt) {
        errno = ENOSPC;
        return false;
    }
    if (s.free >= 0) {
        const long long after = used += static_cast<long long>(size);
        if (after > s.free) {
            used -= static_cast<long long>(size);
            errno = ENOSPC;
            return false;
        }
    }
    return true;
}

__attribute__((destructor)) void reportCount() {
    if (const char* file = settings().countFile)
        if (FILE* f = std::fopen(file, "w")) {
            std::fprintf(f, "%ld\n", writes.load());
            std::fclose(f);
        }
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return admit(fd, size) ? real(fd, buffer, size) : -1;
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    return admit(fd, size) ? real(fd, buffer, size, offset) : -1;
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += parts[i].iov_len;
    return admit(fd, size) ? real(fd, parts, count) : -1;
}

int unlinkat(int dirFd, const char* name, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    const long long room = (flags & AT_REMOVEDIR) ? 0 : roomOf(dirFd, name);
    const int r = real(dirFd, name, flags);
    if (r == 0)
        used -= room;
    return r;
}

int unlink(const char* name) {
    return unlinkat(AT_FDCWD, name, 0);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    const long long room = roomOf(toDir, to);
    const int r = real(fromDir, from, toDir, to);
    if (r == 0)
        used -= room;
    return r;
}

int rename(const char* from, const char* to) {
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

} // extern "C"
