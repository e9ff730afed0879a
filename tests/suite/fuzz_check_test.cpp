// The check of a fuzz target's timed run (`make fuzz`, scripts/fuzz-leaves-nothing.cmake) blames the
// run for a shared memory block its own machine root left, and for none that any other program
// makes meanwhile: the user's own under another root, another user's (root's, or an ordinary
// user's) even under a root at the same place. Run on a stand-in target, as it needs no clang.
#include "platform/os/object_name.h"
#include "tests/suite/program_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the check said, its lines joined: CMake folds a long message at its spaces wherever the
// length of the fuzzer's path puts the fold.
std::string unfolded(const std::string& said) {
    std::string out;
    for (const char ch : said) {
        const bool space = ch == ' ' || ch == '\n' || ch == '\t';
        if (!space)
            out += ch;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

using zel::os::detail::shmFile;
using zel::os::detail::shmPrefix;

class FuzzCheck : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(scratch / "seeds"); }
    void TearDown() override {
        dropBlocks();
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }

    // The check's verdict on a run of the stand-in target.
    zel::test::Ran check(bool leavesItsBlock, bool othersMakeBlocks) {
        std::string othersNames;
        for (const auto& name : others)
            othersNames += name + " ";
        return zel::test::run({ZEL_CMAKE, "-D", "FUZZER=" ZEL_STAND_IN_FUZZER, "-D",
                               "SEEDS=" + (scratch / "seeds").string(), "-D", "WORK=" + work.string(), "-D",
                               "SHM_PREFIX_TOOL=" ZEL_SHM_PREFIX_TOOL, "-P", ZEL_FUZZ_CHECK},
                              nullptr, [&] {
                                  if (leavesItsBlock)
                                      ::setenv("ZEL_STAND_IN_LEAVES_ITS_BLOCK", "1", 1);
                                  if (othersMakeBlocks)
                                      ::setenv("ZEL_STAND_IN_OTHERS", othersNames.c_str(), 1);
                                  return 0;
                              });
    }

    void dropBlocks() {
        for (const auto& name : others)
            ::shm_unlink(name.c_str());
        ::shm_unlink(own.c_str());
    }

    const fs::path scratch = fs::path(std::getenv("TMPDIR")) / "fuzz-check";
    const fs::path work = scratch / "work";
    // The run's root is where the check keeps it, in the run's temporary folder.
    const fs::path runRoot = work / "tmp" / "machine";
    const std::string own = shmPrefix(runRoot, ::geteuid()) + "mem-VIDDATA";
    const uid_t anotherUser = ::geteuid() == 0 ? 65534 : 0;
    const std::vector<std::string> others = {shmPrefix(scratch / "another-root", ::geteuid()) + "mem-VIDDATA",
                                             shmPrefix(runRoot, anotherUser) + "mem-VIDDATA",
                                             shmPrefix(scratch / "another-root", anotherUser) +
                                                 "mem-VIDDATA"};
};

TEST_F(FuzzCheck, BlamesTheRunOnlyForWhatItsOwnRootLeft) {
    const struct {
        const char* what;
        bool leavesItsBlock, othersMakeBlocks;
    } cases[] = {
        {"a run that takes its block with it", false, false},
        {"the same beside other programs' blocks", false, true},
        {"a run that leaves its block", true, false},
        {"the same beside other programs' blocks", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const zel::test::Ran ran = check(c.leavesItsBlock, c.othersMakeBlocks);
        if (c.leavesItsBlock) {
            EXPECT_EQ(zel::test::exitCode(ran), 1) << ran.said;
            EXPECT_NE(unfolded(ran.said).find("left behind:"), std::string::npos) << ran.said;
            EXPECT_NE(unfolded(ran.said).find(shmFile(own).string()), std::string::npos) << ran.said;
        } else {
            EXPECT_EQ(zel::test::exitCode(ran), 0) << ran.said;
        }
        for (const auto& name : others)
            EXPECT_EQ(ran.said.find(shmFile(name).string()), std::string::npos) << ran.said;
        EXPECT_FALSE(fs::exists(runRoot)) << "the run's root stayed";
        dropBlocks();
    }
}

} // namespace
