// Prints the machine root the programs take here, made when missing, or why there is none (exit 1):
// for the scripts that set a machine up (make run), so that they take the default root the way the
// programs do, through its checked walk, never a folder of their own reckoning.
#include "platform/os/machine_root.h"

#include <cstdio>
#include <exception>

int main() {
    try {
        std::printf("%s\n", zel::os::machineRoot().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
