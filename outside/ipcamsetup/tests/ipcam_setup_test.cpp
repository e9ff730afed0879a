// The IP camera set-up program as ZelTest starts it: its exit code, what it says and what it wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string said; // stderr
};

// The program in the current machine root, which it inherits; `args` are quoted by the caller.
Outcome runSetup(const std::string& args = "") {
    const std::string program = (fs::path(ZEL_BIN_DIR) / "IpCamLink.bin").string();
    FILE* out = popen(("'" + program + "' " + args + " 2>&1 >/dev/null").c_str(), "r");
    Outcome run;
    if (!out)
        return run;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;)
        run.said.append(buf, n);
    const int status = pclose(out);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class IpCamSetupProgram : public ::testing::Test {
  protected:
    void setupFile(const std::string& text, fs::perms mode) {
        std::ofstream(file) << text;
        fs::permissions(file, mode);
    }
    zel::os::ScopedMachineRoot root;
    const fs::path file = root.path() / "ipcam-setup.txt";
};

// A line that is not name=value may be a password typed on the wrong line: the program names its
// place and keeps its text to itself.
TEST_F(IpCamSetupProgram, AFaultyLineIsNamedByItsNumberAndNotShown) {
    setupFile("# cameras\nCount=1\n\nSlot0\\Password secret-1234\n", fs::perms::owner_read | fs::perms::owner_write);
    const Outcome run = runSetup();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.said, "IpCamLink.bin: ipcam-setup.txt line 4 is not name=value\n");

    const Outcome arg = runSetup("Count=2 'secret-5678'");
    EXPECT_EQ(arg.status, 2);
    EXPECT_EQ(arg.said, "IpCamLink.bin: argument 2 is not name=value\n");
}

// The file is taken either way, with a warning when others can read it.
TEST_F(IpCamSetupProgram, ASetupFileOthersCanReadIsTakenWithAWarning) {
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        fs::perms mode;
        bool warned;
    };
    for (const Case& c : {Case{ownerOnly, false}, Case{ownerOnly | fs::perms::others_read, true},
                          Case{ownerOnly | fs::perms::group_read, true}}) {
        SCOPED_TRACE(int(c.mode));
        setupFile("Count=1\nSlot0\\Password=secret-1234\n", c.mode);
        const Outcome run = runSetup();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.said.find("secret"), std::string::npos) << run.said;
        const std::string warning = "IpCamLink.bin: warning: " + file.string() + " can be read by other users";
        EXPECT_EQ(run.said.starts_with(warning), c.warned) << run.said;
        auto slot = zel::reg::Key::open("HKLM\\Software\\qx\\zel\\ipcam\\Slot0");
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->readString("Password"), "secret-1234");
    }
}

} // namespace
