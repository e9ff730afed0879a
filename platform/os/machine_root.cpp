#include "platform/os/machine_root.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace zel::os {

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
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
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
    if (hadPrevious_)
        setenv(kMachineRootEnv, previous_.c_str(), 1);
    else
        unsetenv(kMachineRootEnv);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

} // namespace zel::os
