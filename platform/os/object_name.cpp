/*
 * Builds the host names of shared objects and opens their folders and files under one ownership
 * rule. A name passes through escapedName, and shared memory names also get the user id and a hash
 * of the machine root. Opening goes the other way round: objectFolder or openObjectFile first gets
 * a descriptor, then refusalOf puts its status to whyNotOwn, where an empty string means accepted.
 * Failures come back as text through the optional why pointer.
 */
#include "platform/os/object_name.h"

#include "platform/os/machine_root.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zel::os::detail {

namespace {

// Names must agree between processes, so the hash has to give the same value everywhere; changing
// it changes the names. The multiplication wraps modulo 2^64.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex(uint64_t v) {
    // Sixteen digits and the terminating null.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string rootHash(const std::filesystem::path& root) {
    std::error_code ec;
    // Different spellings of one root, through links or "..", must hash alike; if resolving fails,
    // the path is hashed as given.
    auto canonical = std::filesystem::weakly_canonical(root, ec);
    return hex(fnv1a(ec ? root.string() : canonical.string()));
}

} // namespace

std::string escapedName(const std::string& fullName) {
    // One session here: "Local\X" and "Global\X" name the same object as "X".
    std::string name = fullName;
    for (const char* prefix : {"Local\\", "Global\\"})
        if (name.rfind(prefix, 0) == 0)
            name = name.substr(std::char_traits<char>::length(prefix));
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            // A backslash becomes "%5C"; the buffer holds just those three characters and the
            // null.
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    if (out.empty() || out[0] == '.')
        out.insert(0, "%"); // never "", "." or ".."
    // The shortened form has 100 + 1 + 16 = 117 characters. The hash covers the whole name after
    // prefix removal, so long names that share their first 100 characters still differ.
    if (out.size() > 120)
        out = out.substr(0, 100) + "~" + hex(fnv1a(name));
    return out;
}

std::string shmPrefix(const std::filesystem::path& root, uid_t uid) {
    return "/zel-" + std::to_string(uid) + "-" + rootHash(root) + "-";
}

std::string shmName(const std::string& kind, const std::string& name) {
    return shmPrefix(machineRoot(), ::geteuid()) + kind + "-" + escapedName(name);
}

std::filesystem::path shmFile(const std::string& shmName) {
    return "/dev/shm" + shmName;
}

std::string objectFileName(const std::string& kind, const std::string& name, const std::string& suffix) {
    return kind + "-" + escapedName(name) + suffix;
}

std::string whyNotOwn(const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    if (st.st_uid != ::geteuid())
        return "belongs to another user (uid " + std::to_string(st.st_uid) + ", mode " + mode + ")";
    // Closing it to others now would not do: one who opened it meanwhile keeps what they opened.
    // A folder is looked at as each entry is made or opened, so only writing in it counts there.
    if (S_ISDIR(st.st_mode))
        return st.st_mode & 022 ? std::string("may be changed by other users (mode ") + mode + ")" : "";
    // For anything else a single group or other bit is enough: 0600 passes, 0640 is refused.
    if (st.st_mode & 077)
        return std::string("is open to other users (mode ") + mode + ")";
    return S_ISREG(st.st_mode) ? "" : "is not a plain file";
}

std::string refusalOf(int fd, const std::string& what) {
    struct stat st {};
    // A status that can't be read counts as a refusal, since the result is not empty.
    if (::fstat(fd, &st) != 0)
        return what + ": " + std::strerror(errno);
    const std::string notOwn = whyNotOwn(st);
    return notOwn.empty() ? "" : what + " " + notOwn;
}

std::string whyNotOpenedObject(int error, int folderFd, const std::string& name, const std::string& what) {
    struct stat st {};
    // There is no descriptor to look at here, so the entry is examined by name, and only to word
    // the message. A link is judged itself, not its target.
    if (error == EACCES && ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        if (const std::string notOwn = whyNotOwn(st); !notOwn.empty())
            return what + " " + notOwn;
    return what + ": " + whyNotOpened(error);
}

std::optional<RootFolder> objectFolder(const std::string& name, std::string* why) {
    auto folder = RootFolder::open(name, true);
    if (!folder) {
        if (why)
            *why = "the machine's folder \"" + name + "\": " + whyNotOpened(errno);
        return std::nullopt;
    }
    // Checking the open descriptor judges the very folder that is returned, even if the path is
    // renamed meanwhile.
    if (std::string refusal = refusalOf(folder->fd(), folder->path().string()); !refusal.empty()) {
        if (why)
            *why = std::move(refusal);
        return std::nullopt;
    }
    return folder;
}

int openObjectFile(const RootFolder& folder, const std::string& name, std::string* why) {
    const std::string what = (folder.path() / name).string();
    const int fd = folder.openShared(name, 0600);
    if (fd < 0) {
        if (why)
            *why = whyNotOpenedObject(errno, folder.fd(), name, what);
        return -1;
    }
    // A refused file is closed here, so the caller owns a descriptor only when the result is not
    // -1.
    if (std::string refusal = refusalOf(fd, what); !refusal.empty()) {
        ::close(fd);
        if (why)
            *why = std::move(refusal);
        return -1;
    }
    return fd;
}

// Returns 0, or -1 with errno from flock; with LOCK_NB in op, a lock held elsewhere therefore
// returns at once with EWOULDBLOCK.
int lockFile(int fd, int op) {
    int r;
    do {
        r = ::flock(fd, op);
    } while (r != 0 && errno == EINTR);
    return r;
}

} // namespace zel::os::detail
