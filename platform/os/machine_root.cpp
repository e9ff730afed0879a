#include "platform/os/machine_root.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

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
    const std::string prefix = detail::shmPrefix(root).substr(1);
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/dev/shm", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            ::shm_unlink(("/" + name).c_str());
    }
}

// Why another user could change what lies at `folder` (it is theirs, or they may write in it
// without the sticky bit that keeps them off our entries); empty when no one but the effective user
// (and the system) can. The folder's group counts as others unless it is the user's own group.
std::string whyNotPrivate(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return {}; // not made yet: the folders above it decide
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return folder.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (!sticky && (st.st_mode & S_IWOTH))
        return folder.string() + " may be written by every user";
    if (!sticky && (st.st_mode & S_IWGRP) && st.st_gid != ::getegid())
        return folder.string() + " may be written by its group (gid " + std::to_string(st.st_gid) + ")";
    return {};
}

// The default root is used only where each folder on its way, as it resolves, is private to the
// user: a folder planted by another user (a shared temporary folder, say) is refused, never used.
void requirePrivate(const fs::path& root) {
    fs::path prefix;
    for (const fs::path& part : root) {
        prefix /= part;
        if (const std::string why = whyNotPrivate(prefix); !why.empty())
            throw std::runtime_error("the default machine root " + root.string() + " is not private: " + why +
                                     "; set " + kMachineRootEnv + " to a folder of your own");
    }
}

} // namespace

fs::path defaultMachineRoot() {
    // XDG_DATA_HOME counts only as an absolute path, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return fs::path(xdg) / "zel" / "machine";
    const fs::path home = userHome();
    if (home.empty())
        throw std::runtime_error(std::string("this user has no home folder (HOME is not set and the password "
                                             "database names none): set ") +
                                 kMachineRootEnv + " to the machine's folder");
    return home / ".local" / "share" / "zel" / "machine";
}

fs::path machineRoot() {
    const char* env = std::getenv(kMachineRootEnv);
    const bool chosen = env && *env;
    const fs::path root = chosen ? fs::path(env) : defaultMachineRoot();
    if (!chosen)
        requirePrivate(root);
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        throw std::system_error(ec, "cannot create the machine root " + root.string());
    if (!chosen)
        requirePrivate(root); // as made, or as it stood already
    return root;
}

fs::path machineDir(const std::string& name) {
    fs::path dir = machineRoot() / name;
    // Made from the root without links: a link in its place is refused, never followed.
    if (!RootFolder::open(name, true))
        throw std::runtime_error("cannot create " + dir.string() + ": " + whyNotOpened(errno));
    return dir;
}

ScopedMachineRoot::ScopedMachineRoot() {
    if (const char* env = std::getenv(kMachineRootEnv)) {
        previous_ = env;
        hadPrevious_ = true;
    }
    std::string tmpl = (fs::temp_directory_path() / "zel-machine-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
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
