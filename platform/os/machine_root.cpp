#include "platform/os/machine_root.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/os/object_name.h"
#include "platform/os/root_folder.h"
#include "platform/os/user_home.h"

namespace fs = std::filesystem;

namespace zel::os {

namespace {

// The shared memory blocks (and events, which live in blocks) named in machine root `root`.
// A holder that outlives the root (a library's process-wide objects) can no longer reach the
// root's lock files to remove its block, so the root takes them with it; a holder keeps its
// mapping all the same.
void removeSharedObjects(const fs::path& root) {
    const std::string prefix = detail::shmPrefix(root, ::geteuid()).substr(1);
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/dev/shm", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            ::shm_unlink(("/" + name).c_str());
    }
}

// Whether an entry of `uid` is one that only the effective user or the system can change.
bool ownedByUserOrSystem(uid_t uid) {
    return uid == ::geteuid() || uid == 0;
}

// Why another user could change what lies at `at`, an entry of the walk with status `st`: a link is
// theirs, or a folder is theirs or they may write in it without the sticky bit that keeps them off
// our entries; empty when no one but the effective user (and the system) can. The folder's group
// counts as others unless it is the user's own group.
std::string whyNotPrivate(const struct stat& st, const fs::path& at) {
    const std::string uid = std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode))
        return ownedByUserOrSystem(st.st_uid) ? ""
                                              : at.string() + " is a link of another user (uid " + uid + ")";
    if (!ownedByUserOrSystem(st.st_uid))
        return at.string() + " belongs to another user (uid " + uid + ")";
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (!sticky && (st.st_mode & S_IWOTH))
        return at.string() + " may be written by every user";
    if (!sticky && (st.st_mode & S_IWGRP) && st.st_gid != ::getegid())
        return at.string() + " may be written by its group (gid " + std::to_string(st.st_gid) + ")";
    return {};
}

// What the walk does where an entry on the way is missing.
enum class IfMissing {
    Make,           // a folder of the root's own below the home, or a home the user named
    RefuseAsNoHome, // a part of the home the password database names: the system's to make
    Fail,           // a part of a link's target
};

struct Step {
    std::string name;
    IfMissing ifMissing;
};

// The default root and the steps of the walk to it from "/".
struct DefaultPlace {
    fs::path root;
    fs::path home; // the home named by the password database, for the refusal when it is missing
    std::vector<Step> steps;
};

// `base`, which is made when missing as `baseMissing` says, and the folders `below` it, made.
DefaultPlace placeBelow(const fs::path& base, IfMissing baseMissing, const fs::path& below) {
    DefaultPlace place{base / below, baseMissing == IfMissing::RefuseAsNoHome ? base : fs::path(), {}};
    for (const fs::path& part : base.relative_path())
        place.steps.push_back({part.string(), baseMissing});
    for (const fs::path& part : below)
        place.steps.push_back({part.string(), IfMissing::Make});
    return place;
}

DefaultPlace defaultPlace() {
    // XDG_DATA_HOME counts only as an absolute path, as the base-directory rules say, and is made
    // when missing, as they say too.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return placeBelow(xdg, IfMissing::Make, fs::path("zel") / "machine");
    bool fromPasswordDatabase = false;
    const fs::path home = userHome(&fromPasswordDatabase);
    if (home.empty())
        throw RootRefused(std::string("this user has no home folder (HOME is not set and the password "
                                      "database names none): set ") +
                              kMachineRootEnv + " to the machine's folder",
                          kRootNoHome);
    std::error_code ec;
    const fs::path absolute = fs::absolute(home, ec);
    return placeBelow(ec ? home : absolute,
                      fromPasswordDatabase ? IfMissing::RefuseAsNoHome : IfMissing::Make,
                      fs::path(".local") / "share" / "zel" / "machine");
}

// The folders the walk has opened from "/" to where it stands, each held (O_PATH, so a folder the
// user may only pass through is passed): ".." in a link's target goes back along them.
class Trail {
  public:
    Trail() = default;
    Trail(const Trail&) = delete;
    Trail& operator=(const Trail&) = delete;
    ~Trail() {
        while (!held_.empty())
            leave();
    }

    void enter(int fd, fs::path path) { held_.push_back({fd, std::move(path)}); }
    void leave() {
        ::close(held_.back().fd);
        held_.pop_back();
    }
    // Back to "/", or one folder up (never above "/").
    void toTop() {
        while (held_.size() > 1)
            leave();
    }
    void up() {
        if (held_.size() > 1)
            leave();
    }
    int fd() const { return held_.back().fd; }
    const fs::path& path() const { return held_.back().path; }
    // The folder where the walk stands, handed to the caller.
    int release() {
        const int fd = held_.back().fd;
        held_.pop_back();
        return fd;
    }

  private:
    struct Held {
        int fd;
        fs::path path;
    };
    std::vector<Held> held_;
};

constexpr int kMaxLinks = 40; // as the system's own path walk allows

[[noreturn]] void refuseNotPrivate(const fs::path& root, const std::string& why) {
    throw RootRefused("the default machine root " + root.string() + " is not private: " + why + "; set " +
                          kMachineRootEnv + " to a folder of your own",
                      kRootNotPrivate);
}

[[noreturn]] void cannotMake(const fs::path& root, int error) {
    throw std::system_error(error, std::generic_category(),
                            "cannot create the machine root " + root.string());
}

// The target of the link open as `link` (O_PATH, not followed); "" with errno when it cannot be read.
std::string linkTarget(int link) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
    if (n > 0 && size_t(n) >= target.size())
        errno = ENAMETOOLONG;
    target.resize(n > 0 && size_t(n) < target.size() ? size_t(n) : 0);
    return target;
}

// The default root by one walk from "/": each entry is opened from the folder before as it is,
// without following it, and looked at on what was opened, so that an entry swapped between a look
// and an open is never taken for what was looked at. A folder is checked and gone into; a link that
// only the user or the system can have made is taken by walking its target the same way.
int walkToDefaultRoot(const DefaultPlace& place) {
    std::deque<Step> steps(place.steps.begin(), place.steps.end());
    Trail trail;
    const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        cannotMake(place.root, errno);
    trail.enter(top, "/");
    struct stat st {};
    if (::fstat(top, &st) != 0)
        cannotMake(place.root, errno);
    if (const std::string why = whyNotPrivate(st, "/"); !why.empty())
        refuseNotPrivate(place.root, why);
    int links = 0;
    while (!steps.empty()) {
        const Step step = steps.front();
        steps.pop_front();
        if (step.name.empty() || step.name == ".")
            continue;
        if (step.name == "..") {
            trail.up();
            continue;
        }
        const int fd = ::openat(trail.fd(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT || step.ifMissing == IfMissing::Fail)
                cannotMake(place.root, errno);
            if (step.ifMissing == IfMissing::RefuseAsNoHome)
                throw RootRefused("the home folder of this user, " + place.home.string() +
                                      " in the password database, does not exist: set " + kMachineRootEnv +
                                      " to the machine's folder",
                                  kRootNoHome);
            if (::mkdirat(trail.fd(), step.name.c_str(), 0755) != 0 && errno != EEXIST)
                cannotMake(place.root, errno);
            steps.push_front(step); // opened again as it now stands, whoever made it
            continue;
        }
        const fs::path at = trail.path() / step.name;
        st = {};
        const bool looked = ::fstat(fd, &st) == 0;
        if (looked && S_ISDIR(st.st_mode)) {
            trail.enter(fd, at);
            if (const std::string why = whyNotPrivate(st, at); !why.empty())
                refuseNotPrivate(place.root, why);
            continue;
        }
        if (!looked || !S_ISLNK(st.st_mode)) {
            const int error = looked ? ENOTDIR : errno;
            ::close(fd);
            cannotMake(place.root, error);
        }
        const std::string why = whyNotPrivate(st, at);
        const std::string target = why.empty() ? linkTarget(fd) : "";
        closeKeepingErrno(fd);
        if (!why.empty())
            refuseNotPrivate(place.root, why);
        if (target.empty())
            cannotMake(place.root, errno);
        if (++links > kMaxLinks)
            cannotMake(place.root, ELOOP);
        if (fs::path(target).is_absolute())
            trail.toTop();
        std::vector<Step> parts;
        for (const fs::path& part : fs::path(target).relative_path())
            parts.push_back({part.string(), IfMissing::Fail});
        steps.insert(steps.begin(), parts.begin(), parts.end());
    }
    return trail.release();
}

// The root the variable names, made when missing and opened as it leads.
int openChosenRoot(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        throw std::system_error(ec, "cannot create the machine root " + root.string());
    const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(),
                                "cannot open the machine root " + root.string());
    return fd;
}

} // namespace

fs::path defaultMachineRoot() {
    return defaultPlace().root;
}

int detail::openMachineRoot(fs::path* path) {
    if (const char* env = std::getenv(kMachineRootEnv); env && *env) {
        *path = env;
        return openChosenRoot(*path);
    }
    const DefaultPlace place = defaultPlace();
    *path = place.root;
    return walkToDefaultRoot(place);
}

fs::path machineRoot() {
    fs::path root;
    ::close(detail::openMachineRoot(&root));
    return root;
}

fs::path machineDir(const std::string& name) {
    fs::path dir = machineRoot() / name;
    // Made from the root without links: a link in its place is refused, never followed.
    if (!RootFolder::open(name, true))
        throw std::runtime_error("cannot create " + dir.string() + ": " + whyNotOpened(errno));
    return dir;
}

ScopedMachineRoot::ScopedMachineRoot() : ScopedMachineRoot(fs::path()) {}

ScopedMachineRoot::ScopedMachineRoot(const fs::path& fresh) {
    if (fresh.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "zel-machine-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = tmpl;
    } else {
        if (::mkdir(fresh.c_str(), 0700) != 0)
            throw std::system_error(errno, std::generic_category(), "mkdir " + fresh.string());
        path_ = fresh;
    }
    if (const char* env = std::getenv(kMachineRootEnv)) {
        previous_ = env;
        hadPrevious_ = true;
    }
    setenv(kMachineRootEnv, path_.c_str(), 1);
}

ScopedMachineRoot::~ScopedMachineRoot() {
    try {
        removeSharedObjects(path_);
    } catch (const std::exception&) {
        // The root is going anyway; what is left in /dev/shm is only a leak.
    }
    if (hadPrevious_)
        setenv(kMachineRootEnv, previous_.c_str(), 1);
    else
        unsetenv(kMachineRootEnv);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

} // namespace zel::os
