#include "tests/shared_folders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zel::test {

namespace {

// `path` with every link and dot resolved, or "" when it does not name a folder.
std::string canonicalFolder(const std::string& path) {
    if (path.empty())
        return "";
    char real[PATH_MAX];
    struct stat st {};
    if (!::realpath(path.c_str(), real) || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    return real;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Where execvp finds `program`: itself when it names a path, else the first executable file of
// that name along PATH.
std::string programPath(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

bool below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A folder on the way from the covered folder to a kept place, as the machine has it.
struct WayFolder {
    std::string path;
    mode_t mode;
    uid_t owner;
    gid_t group;
};

// A place put back after the cover: the machine's tree there, held as a detached copy of its
// mounts while the cover goes up, or the link that stood there (a way into the place it names);
// and the way to it.
struct KeptPlace {
    std::string place;
    Fd tree;
    std::string linkTarget;
    uid_t linkOwner = 0;
    gid_t linkGroup = 0;
    std::vector<WayFolder> way;
};

std::string holdPlace(const std::string& folder, const std::string& place, std::vector<KeptPlace>& held) {
    KeptPlace kept{place, Fd(-1), "", 0, 0, {}};
    for (std::string at = folderOf(place); at != folder; at = folderOf(at)) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return errnoText(at);
        kept.way.push_back({at, mode_t(st.st_mode & 07777), st.st_uid, st.st_gid});
    }
    std::reverse(kept.way.begin(), kept.way.end());
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0)
        return errnoText(place);
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(place.c_str(), target, sizeof target - 1);
        if (n < 0)
            return errnoText(place);
        kept.linkTarget.assign(target, size_t(n));
        kept.linkOwner = st.st_uid;
        kept.linkGroup = st.st_gid;
    } else {
        kept.tree = Fd(::open_tree(AT_FDCWD, place.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
        if (kept.tree.get() < 0)
            return errnoText(place + " cannot be held to be kept");
    }
    held.push_back(std::move(kept));
    return "";
}

// Makes `f` in the cover as the machine has it (the mode as it is, not as the umask leaves it).
std::string makeWayFolder(const WayFolder& f) {
    if (::mkdir(f.path.c_str(), 0700) != 0)
        return errno == EEXIST ? "" : errnoText(f.path);
    if (::chown(f.path.c_str(), f.owner, f.group) != 0 || ::chmod(f.path.c_str(), f.mode) != 0)
        return errnoText(f.path + " cannot be given its owner and mode");
    return "";
}

std::string putBack(const KeptPlace& kept) {
    for (const WayFolder& f : kept.way)
        if (std::string why = makeWayFolder(f); !why.empty())
            return why;
    if (kept.tree.get() < 0) {
        if ((::symlink(kept.linkTarget.c_str(), kept.place.c_str()) != 0 && errno != EEXIST) ||
            ::lchown(kept.place.c_str(), kept.linkOwner, kept.linkGroup) != 0)
            return errnoText(kept.place + " cannot be linked again");
        return "";
    }
    if (::mkdir(kept.place.c_str(), 0700) != 0 && errno != EEXIST)
        return errnoText(kept.place);
    if (::move_mount(kept.tree.get(), "", AT_FDCWD, kept.place.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
        return errnoText(kept.place + " cannot be bound back");
    return "";
}

// The first link on the way from `top` down to `place` (a path below it as named), or "".
std::string firstLinkBelow(const std::string& top, const std::string& place) {
    for (size_t at = top.size() + 1; at <= place.size(); ++at) {
        at = std::min(place.find('/', at), place.size());
        const std::string prefix = place.substr(0, at);
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0)
            return "";
        if (S_ISLNK(st.st_mode))
            return prefix;
    }
    return "";
}

} // namespace

std::vector<std::string> givenPlaces(const std::string& program) {
    std::vector<std::string> candidates;
    if (const std::string path = programPath(program); !path.empty()) {
        candidates.push_back(folderOf(path));
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real)) // a program that is a link runs from where it leads
            candidates.push_back(folderOf(real));
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd))
        candidates.push_back(cwd);
    candidates.push_back(ZEL_SOURCE_DIR);
    candidates.push_back(ZEL_BINARY_DIR);
    for (const char* name : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name))
            candidates.push_back(value);
    // Each as named (its way may pass a link) and as it really stands.
    std::vector<std::string> places;
    auto add = [&](std::string place) {
        if (!place.empty() && std::find(places.begin(), places.end(), place) == places.end())
            places.push_back(std::move(place));
    };
    for (const auto& candidate : candidates)
        if (std::string real = canonicalFolder(candidate); !real.empty()) {
            if (candidate.front() == '/')
                add(std::filesystem::path(candidate).lexically_normal().string());
            add(std::move(real));
        }
    for (auto& place : places)
        if (place.size() > 1 && place.back() == '/')
            place.pop_back();
    return places;
}

std::vector<std::string> placesBelow(const std::string& folder, const std::vector<std::string>& places) {
    const std::string top = canonicalFolder(folder);
    std::vector<std::string> found;
    for (const auto& place : places) {
        if (top.empty() || !below(place, top))
            continue;
        // A place named through a link: the link is kept, and the place it leads to by its own
        // canonical name.
        std::string kept = place == canonicalFolder(place) ? place : firstLinkBelow(top, place);
        if (!kept.empty() && std::find(found.begin(), found.end(), kept) == found.end())
            found.push_back(std::move(kept));
    }
    std::vector<std::string> outermost;
    for (const auto& place : found)
        if (std::none_of(found.begin(), found.end(), [&](const std::string& other) { return below(place, other); }))
            outermost.push_back(place);
    std::sort(outermost.begin(), outermost.end());
    return outermost;
}

std::string coverKeeping(const std::string& folder, const std::string& cover,
                         const std::vector<std::string>& places) {
    const std::string top = canonicalFolder(folder);
    if (top.empty())
        return ""; // nothing of the machine's stands there to be shared
    std::vector<KeptPlace> held;
    for (const auto& place : placesBelow(top, places))
        if (std::string why = holdPlace(top, place, held); !why.empty())
            return why;
    const int covered = cover.empty()
                            ? ::mount("zel-test", top.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
                            : ::mount(cover.c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
    if (covered != 0)
        return errnoText("no folder of the test's own at " + top);
    for (const KeptPlace& kept : held)
        if (std::string why = putBack(kept); !why.empty()) {
            ::umount2(top.c_str(), MNT_DETACH); // the machine's folder again, nothing hidden
            return "in the test's own " + top + ", " + why;
        }
    return "";
}

} // namespace zel::test
