// Runs a program (argv[1], with the arguments after it) on a system without anonymous memory
// files: memfd_create fails with ENOSYS, as on an old kernel or in a sandbox that filters it.
#include <cstdio>
#include <unistd.h>

#include "platform/os/tests/refuse_memory_files.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s program [arguments]\n", argv[0]);
        return 127;
    }
    if (!zel::os::test::refuseMemoryFiles()) {
        std::perror("seccomp");
        return 127;
    }
    execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
