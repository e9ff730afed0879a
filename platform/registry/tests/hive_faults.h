#pragma once
// What can make the machine's registry unreadable to the user who owns it, each with the words the
// registry says for it: its store file's mode taken away, or bytes of it overwritten.
//
// Root reads a file whatever its mode. A test that runs as root reads an owner-only store as its
// owner only without root's override of file modes: in the thread that reads it while an
// OwnerRightsOnly lives, and in the programs that startWithOwnerRightsOnly starts. Run as an
// ordinary user, both are the user's own rights already.
#include "platform/registry/hive_store.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <linux/capability.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel::reg::test {

struct HiveFault {
    const char* name;
    // Puts the fault on the store file; the words the registry says for it, "" when it could not.
    std::function<std::string(const std::filesystem::path& store)> plant;
    // Makes the store whole again, as it was before plant.
    std::function<void(const std::filesystem::path& store)> lift;
};

// The store file of HKEY_LOCAL_MACHINE under the current machine root.
inline std::filesystem::path machineStore() {
    return detail::storeFilePath(Hive::LocalMachine);
}

inline std::vector<HiveFault> hiveFaults() {
    namespace fs = std::filesystem;
    // What the damaged store held, for its lift.
    auto kept = std::make_shared<std::string>();
    return {
        {"Unreadable",
         [](const fs::path& store) -> std::string {
             return ::chmod(store.c_str(), 0) == 0
                        ? "cannot open " + store.string() + ": " + std::strerror(EACCES)
                        : "";
         },
         [](const fs::path& store) { ::chmod(store.c_str(), 0600); }},
        {"Damaged",
         [kept](const fs::path& store) -> std::string {
             std::ifstream in(store, std::ios::binary);
             *kept = std::string(std::istreambuf_iterator<char>(in), {});
             // 64 bytes near the end, inside the body: the header still stands, the checksum fails.
             if (kept->size() < 256)
                 return "";
             std::fstream out(store, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(std::streamoff(kept->size() - 80));
             out << std::string(64, '\x55');
             return out ? "registry store " + store.string() + " is damaged: checksum mismatch" : "";
         },
         [kept](const fs::path& store) {
             std::ofstream(store, std::ios::binary | std::ios::trunc) << *kept;
         }},
    };
}

inline std::string hiveFaultName(const ::testing::TestParamInfo<HiveFault>& info) {
    return info.param.name;
}

// While it lives, the calling thread reads and writes files with the rights their modes give their
// owner and others, never root's beyond them.
class OwnerRightsOnly {
  public:
    OwnerRightsOnly() {
        if (::geteuid() != 0)
            return;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct bound[2];
        std::memcpy(bound, saved_, sizeof bound);
        bound[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, bound) == 0;
        held_ = lowered_;
    }
    ~OwnerRightsOnly() {
        if (lowered_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    OwnerRightsOnly(const OwnerRightsOnly&) = delete;
    OwnerRightsOnly& operator=(const OwnerRightsOnly&) = delete;
    // False where the override could not be dropped (the case is then skipped).
    bool held() const { return held_; }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool held_ = ::geteuid() != 0;
    bool lowered_ = false;
};

// Runs `start` on a thread of its own, whose programs run without root's override of file modes
// (a program keeps the bounding set of the thread that started it). False, with nothing run, where
// it cannot be dropped.
inline bool startWithOwnerRightsOnly(const std::function<void()>& start) {
    bool dropped = true;
    std::thread([&] {
        if (::geteuid() == 0)
            dropped = ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
                      ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
        if (dropped)
            start();
    }).join();
    return dropped;
}

} // namespace zel::reg::test
