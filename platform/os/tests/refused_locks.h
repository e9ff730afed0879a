#pragma once
// What can stand in the way of a program's lock in its machine root, so that the lock is refused
// for another reason than a running copy holding it: each way with the words its refusal says
// after the lock's name. Most are things the user's own hand can leave, and refuse the system as
// they refuse anyone; another user's folder of locks in a shared root only the system can plant
// for a test (the row says so, and is skipped for others).
#include "platform/os/object_name.h"
#include "platform/os/tests/other_users.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::os::test {

struct LockRefusal {
    const char* what;
    bool byAnotherUser; // planted by another user: only the system may play one
    // Puts it in the way of lock `name` in machine root `root`; the words of the refusal, or ""
    // when it could not be put there.
    std::function<std::string(const std::filesystem::path& root, const std::string& name)> plant;
};

// The lock's file in the root, as the locks name it.
inline std::filesystem::path lockFileOf(const std::filesystem::path& root, const std::string& name) {
    return root / "locks" / detail::objectFileName("instance", name, ".lock");
}

inline std::vector<LockRefusal> lockRefusals() {
    namespace fs = std::filesystem;
    return {
        {"a file where the folder of locks goes", false,
         [](const fs::path& root, const std::string&) -> std::string {
             fs::remove_all(root / "locks");
             std::ofstream(root / "locks") << "not a folder";
             return fs::is_regular_file(root / "locks") ? "the machine's folder \"locks\": not a folder" : "";
         }},
        {"a folder where the lock's file goes", false,
         [](const fs::path& root, const std::string& name) -> std::string {
             fs::remove_all(root / "locks");
             const fs::path file = lockFileOf(root, name);
             return fs::create_directories(file) ? file.string() + ": a folder stands there" : "";
         }},
        {"the lock's file open to other users", false,
         [](const fs::path& root, const std::string& name) -> std::string {
             fs::remove_all(root / "locks");
             const fs::path file = lockFileOf(root, name);
             fs::create_directories(file.parent_path());
             std::ofstream{file};
             return ::chmod(file.c_str(), 0644) == 0 ? file.string() + " is open to other users (mode 0644)"
                                                     : "";
         }},
        {"another user's folder of locks in a shared root", true,
         [](const fs::path& root, const std::string&) -> std::string {
             fs::remove_all(root / "locks");
             const fs::path folder = root / "locks";
             const bool made = ::chmod(root.c_str(), 01777) == 0 && ::mkdir(folder.c_str(), 0777) == 0 &&
                               ::chown(folder.c_str(), kPlanter, kPlanter) == 0 &&
                               ::chmod(folder.c_str(), 0777) == 0;
             return made ? folder.string() + " belongs to another user (uid " + std::to_string(kPlanter) +
                               ", mode 0777)"
                         : "";
         }},
    };
}

// The refusals this test can plant; the others are named on its output as not tried (not in the
// words that mark a whole test skipped: the test still tries the rest).
inline std::vector<LockRefusal> plantableLockRefusals() {
    std::vector<LockRefusal> rows;
    for (LockRefusal& r : lockRefusals())
        if (!r.byAnotherUser || mayBecomeOthers())
            rows.push_back(std::move(r));
        else
            std::printf("not tried: %s (only the system may play another user)\n", r.what);
    return rows;
}

// Takes what a LockRefusal planted away: the root is the user's alone again, without locks.
inline void clearLockRefusal(const std::filesystem::path& root) {
    std::filesystem::remove_all(root / "locks");
    ::chmod(root.c_str(), 0700);
}

} // namespace zel::os::test
