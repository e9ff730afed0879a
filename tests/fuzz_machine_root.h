#pragma once
// Where a fuzz target's run keeps its machine root. The check of a timed run (`make fuzz`, see
// scripts/fuzz-leaves-nothing.cmake) names the folder in ZEL_FUZZ_MACHINE_ROOT: knowing the root,
// it knows the names of the run's shared memory blocks, and tells them from the blocks any other
// program of the machine makes meanwhile. Run by hand, a target takes a fresh temporary folder.
#include <cstdlib>
#include <filesystem>

namespace zel::test {

inline constexpr const char* kFuzzMachineRootEnv = "ZEL_FUZZ_MACHINE_ROOT";

// The place to give ScopedMachineRoot: the named folder (made fresh there), or empty.
inline std::filesystem::path fuzzMachineRootPlace() {
    const char* named = std::getenv(kFuzzMachineRootEnv);
    return named && *named ? std::filesystem::path(named) : std::filesystem::path();
}

} // namespace zel::test
