// zel_shm_prefix ROOT: what the files of the effective user's shared memory blocks in machine root
// ROOT start with ("/dev/shm/zel-<uid>-<root hash>-"), for the check of a fuzz target's timed run
// (scripts/fuzz-leaves-nothing.cmake), which so takes the platform's own names for them.
#include "platform/os/object_name.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || !*argv[1]) {
        std::fprintf(stderr, "usage: zel_shm_prefix ROOT\n");
        return 2;
    }
    const auto prefix = zel::os::detail::shmFile(zel::os::detail::shmPrefix(argv[1], ::geteuid()));
    std::printf("%s\n", prefix.c_str());
    return 0;
}
