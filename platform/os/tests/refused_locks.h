#pragma once
// What can stand in the way of a program's lock in its machine root, so that the lock is refused
// for another reason than a running copy holding it: each way with the words its refusal says
// after the lock's name. Most are things the user's own hand can leave, and refuse the system as
// they refuse anyone; another user's folder of locks in a shared root only the system can plant
// for a test. A test of the refusals is so one test for each planter (TEST_P over kPlanters), the
// one of another user's skipped, with its reason, where this process cannot play one.
#include "platform/os/object_name.h"
#include "platform/os/tests/other_users.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::os::test {

// Who leaves a refusal in the way.
enum class Planter { TheUser, AnotherUser };

inline const auto kPlanters = ::testing::Values(Planter::TheUser, Planter::AnotherUser);

// The name of a test's case for its planter.
inline std::string planterName(const ::testing::TestParamInfo<Planter>& info) {
    return info.param == Planter::TheUser ? "ByTheUser" : "ByAnotherUser";
}

// Skips a test of the refusals of `planter` that this process cannot plant.
#define SKIP_UNLESS_PLANTABLE(planter)                                                                       \
    if ((planter) == ::zel::os::test::Planter::AnotherUser && !::zel::os::test::mayBecomeOthers())           \
    GTEST_SKIP() << "only the system may play another user, who leaves these refusals"

struct LockRefusal {
    const char* what;
    Planter by; // another user: only the system may play one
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
        {"a file where the folder of locks goes", Planter::TheUser,
         [](const fs::path& root, const std::string&) -> std::string {
             fs::remove_all(root / "locks");
             std::ofstream(root / "locks") << "not a folder";
             return fs::is_regular_file(root / "locks") ? "the machine's folder \"locks\": not a folder" : "";
         }},
        {"a folder where the lock's file goes", Planter::TheUser,
         [](const fs::path& root, const std::string& name) -> std::string {
             fs::remove_all(root / "locks");
             const fs::path file = lockFileOf(root, name);
             return fs::create_directories(file) ? file.string() + ": a folder stands there" : "";
         }},
        {"the lock's file open to other users", Planter::TheUser,
         [](const fs::path& root, const std::string& name) -> std::string {
             fs::remove_all(root / "locks");
             const fs::path file = lockFileOf(root, name);
             fs::create_directories(file.parent_path());
             std::ofstream{file};
             return ::chmod(file.c_str(), 0644) == 0 ? file.string() + " is open to other users (mode 0644)"
                                                     : "";
         }},
        {"another user's folder of locks in a shared root", Planter::AnotherUser,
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

// The refusals `planter` leaves.
inline std::vector<LockRefusal> lockRefusalsBy(Planter planter) {
    std::vector<LockRefusal> rows;
    for (LockRefusal& r : lockRefusals())
        if (r.by == planter)
            rows.push_back(std::move(r));
    return rows;
}

// Takes what a LockRefusal planted away: the root is the user's alone again, without locks.
inline void clearLockRefusal(const std::filesystem::path& root) {
    std::filesystem::remove_all(root / "locks");
    ::chmod(root.c_str(), 0700);
}

} // namespace zel::os::test
