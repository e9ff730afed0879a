/*
 * Finds the home folder from HOME, or from the password database when HOME is unset or empty.
 */
#include "platform/os/user_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace zel::os {

namespace {

fs::path homeOfEffectiveUser() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit: the buffer doubles, from 16384 for instance, until it
    // has reached 1 MiB.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || !*found->pw_dir)
        return {};
    // The entry's strings lie in `buffer`, so the path must copy the text before both go.
    return found->pw_dir;
}

} // namespace

fs::path userHome(bool* fromPasswordDatabase) {
    const char* home = std::getenv("HOME");
    if (fromPasswordDatabase)
        *fromPasswordDatabase = !home || !*home;
    if (home && *home) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(home, ec);
        return ec ? fs::path(home) : absolute;
    }
    return homeOfEffectiveUser();
}

} // namespace zel::os
