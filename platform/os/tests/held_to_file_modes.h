#pragma once
// Programs started by a test that are held to the modes of files as any user's are, so that a file
// of mode 000 is really unreadable to them. A user is held already; root passes over the modes by
// its capabilities, so while this lives the programs that the calling thread starts get none: the
// thread carries the secure bit NOROOT, under which running as root gives a program no
// capabilities (it keeps the user id 0, and owns what it owned). The thread itself keeps its own.
#include <gtest/gtest.h>

#include <linux/securebits.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zel::os::testing {

class ProgramsHeldToFileModes {
  public:
    ProgramsHeldToFileModes() {
        if (::geteuid() != 0)
            return;
        bits_ = ::prctl(PR_GET_SECUREBITS);
        set_ = bits_ >= 0 && ::prctl(PR_SET_SECUREBITS, bits_ | SECBIT_NOROOT) == 0;
        held_ = set_ || (bits_ >= 0 && (bits_ & SECBIT_NOROOT));
    }
    ~ProgramsHeldToFileModes() {
        if (set_)
            ::prctl(PR_SET_SECUREBITS, bits_);
    }
    ProgramsHeldToFileModes(const ProgramsHeldToFileModes&) = delete;
    ProgramsHeldToFileModes& operator=(const ProgramsHeldToFileModes&) = delete;

    // False for root that may not set the bit (without CAP_SETPCAP): its programs still read
    // every file, and a test of an unreadable file cannot be made.
    bool held() const { return held_; }

  private:
    int bits_ = -1;
    bool set_ = false;
    bool held_ = true;
};

// Skips the test where `held` (a ProgramsHeldToFileModes) could not hold the programs.
#define SKIP_UNLESS_HELD_TO_FILE_MODES(held)                                                                 \
    if (!(held).held())                                                                                      \
    GTEST_SKIP() << "running as root without CAP_SETPCAP, this test cannot start a program that a "          \
                    "file's mode holds back"

} // namespace zel::os::testing
