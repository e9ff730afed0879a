#include "platform/os/machine_root.h"

#include <sys/mman.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/os/object_name.h"
#include "platform/os/root_folder.h"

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

} // namespace

fs::path defaultMachineRoot() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fs::path(xdg) / "zel" / "machine";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "share" / "zel" / "machine";
}

fs::path machineRoot() {
    fs::path root;
    if (const char* env = std::getenv(kMachineRootEnv); env && *env)
        root = env;
    else
        root = defaultMachineRoot();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        throw std::runtime_error("cannot create the machine root " + root.string() + ": " + ec.message());
    return root;
}

fs::path machineDir(const std::string& name) {
    fs::path dir = machineRoot() / name;
    // Made from the root without links: a link in its place is refused, never followed.
    if (!RootFolder::open(name, true))
        throw std::runtime_error("cannot create " + dir.string() + ": a link or no folder stands there");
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
