// A fuzz target in small, for the test of the check of a timed run (scripts/fuzz-leaves-nothing.cmake),
// which so needs no clang. It takes libFuzzer's arguments and does nothing with them, keeps its
// machine root where the fuzz targets keep theirs (tests/fuzz_machine_root.h), makes the meter's
// block there as the meter's target does, and ends taking both with it. Told so, it also
//   ZEL_STAND_IN_LEAVES_ITS_BLOCK=1  leaves a block of its root behind, as a holder that outlived
//                                    the root would;
//   ZEL_STAND_IN_OTHERS="/name ..."  makes these blocks meanwhile, as other programs of the machine
//                                    would (left for whoever named them).
#include "platform/os/machine_root.h"
#include "platform/os/object_name.h"
#include "platform/os/shared_memory.h"
#include "tests/fuzz_machine_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool makeBlock(const std::string& name) {
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "stand-in fuzzer: %s: %s\n", name.c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

int main() {
    std::filesystem::path root;
    {
        const zel::os::ScopedMachineRoot machine(zel::test::fuzzMachineRootPlace());
        root = machine.path();
        const auto block = zel::os::SharedMemory::create("VIDDATA", 4096);
        if (!block)
            return 1;
        const char* others = std::getenv("ZEL_STAND_IN_OTHERS");
        std::istringstream names(others ? others : "");
        for (std::string name; names >> name;)
            if (!makeBlock(name))
                return 1;
    }
    if (std::getenv("ZEL_STAND_IN_LEAVES_ITS_BLOCK") &&
        !makeBlock(zel::os::detail::shmPrefix(root, ::geteuid()) + "mem-VIDDATA"))
        return 1;
    return 0;
}
