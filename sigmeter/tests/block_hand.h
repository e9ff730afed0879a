#pragma once
// Another process's hand on the shared memory "VIDDATA", as a hostile peer of either side uses it:
// the block cut to (or grown back to) a size by name, and a forked process doing one thing to the
// block over and over until it is stopped.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "common/VidDataHeader.h"
#include "platform/os/object_name.h"

namespace viddata_test {

// The block now under the name cut to (or grown back to) `bytes`, as another process may do with
// ftruncate; false when there is no such block.
inline bool CutBlock(size_t bytes) {
    const int fd = ::shm_open(zel::os::detail::shmName("mem", kVidDataName).c_str(), O_RDWR, 0);
    const bool cut = fd >= 0 && ::ftruncate(fd, off_t(bytes)) == 0;
    if (fd >= 0)
        ::close(fd);
    return cut;
}

// A second process doing one thing to the block over and over until it is stopped.
class BlockHand {
  public:
    explicit BlockHand(void (*act)(int fd, unsigned turn)) {
        const std::string name = zel::os::detail::shmName("mem", kVidDataName); // no allocation after fork
        pid_ = fork();
        if (pid_ != 0)
            return;
        prctl(PR_SET_PDEATHSIG, SIGKILL); // a test that dies leaves no hand behind
        const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
        if (fd < 0)
            _exit(3);
        for (unsigned turn = 0;; ++turn)
            act(fd, turn);
    }
    ~BlockHand() { Stop(); }
    BlockHand(const BlockHand&) = delete;
    BlockHand& operator=(const BlockHand&) = delete;
    // True when the hand ran until it was stopped.
    bool Stop() {
        if (pid_ <= 0)
            return true;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status);
    }

  private:
    pid_t pid_ = -1;
};

// The hand that toggles the block's size between 0 bytes and whole, a few hundred microseconds each.
inline void ToggleSize(int fd, unsigned turn) {
    ftruncate(fd, 0);
    usleep(100 + turn % 5 * 200);
    ftruncate(fd, off_t(kVidDataBytes));
    usleep(100 + turn % 3 * 300);
}

} // namespace viddata_test
