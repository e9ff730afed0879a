#pragma once
// Programs started by a test that are held to the modes of files as any user's are, so that a file
// of mode 000 is really unreadable to them. A user is held already; root passes over the modes by
// its capabilities, so while this lives the programs that the calling thread starts get none: the
// thread carries the secure bit NOROOT, under which running as root gives a program no
// capabilities (it keeps the user id 0, and owns what it owned). The thread itself keeps its own.
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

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

// For a row of a table that `needs` it, holds the programs in `held` until it is reset; false
// (the row's skip said) where this test cannot.
inline bool holdForRow(std::optional<ProgramsHeldToFileModes>& held, bool needs, const char* row) {
    if (!needs || held.emplace().held())
        return true;
    std::printf("Row \"%s\" skipped: running as root without CAP_SETPCAP, this test cannot start a "
                "program that the file's mode holds back\n",
                row);
    return false;
}

} // namespace zel::os::testing
