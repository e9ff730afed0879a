// The IP camera set-up program as ZelTest starts it: its exit code, what it says and what it wrote,
// read back by IpCamLink's own reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ipcamlink/IpCamSettings.h"
#include "platform/os/machine_root.h"
#include "platform/registry/reg_file.h"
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

constexpr const char* kIpCamKey = "HKLM\\Software\\qx\\zel\\ipcam";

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
    setupFile("# cameras\nCount=1\n\nSlot0\\Password secret-1234\n",
              fs::perms::owner_read | fs::perms::owner_write);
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
        const std::string warning =
            "IpCamLink.bin: warning: " + file.string() + " can be read by other users";
        EXPECT_EQ(run.said.starts_with(warning), c.warned) << run.said;
        auto slot = zel::reg::Key::open("HKLM\\Software\\qx\\zel\\ipcam\\Slot0");
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->readString("Password"), "secret-1234");
    }
}

// What the installer typed is what IpCamLink reads: texts stay texts whatever their characters
// (leading zeros kept), numbers are numbers wherever IpCamLink reads one, up to 32 bits.
TEST_F(IpCamSetupProgram, ValuesAreReadBackByIpCamLinkAsTyped) {
    setupFile("Count=0002\n"
              "Log=1\n"
              "Slot0\\ModelID=2147561447\n" // 0x80012FE7, ten digits
              "Slot0\\IPAddress=0192168000012\n"
              "Slot0\\Username=0001\n"
              "Slot0\\Password=000123\n"
              "Slot0\\Vendor=0\n"
              "Slot0\\Series=4294967296\n"
              "Slot0\\PortHTTP=0080\n"
              "Slot0\\PortRTSP=554\n"
              "Slot0\\KeepAliveNeededForRTSP=0\n"
              "Slot0\\H264Quality=3\n"
              "Slot1\\Username=12345678901234567890\n"
              "Slot1\\Password=123\n"
              "ModelDefaults\\1B0F7735\\Password=0000\n",
              fs::perms::owner_read | fs::perms::owner_write);
    const Outcome run = runSetup("Slot1\\\\Password=007");
    ASSERT_EQ(run.status, 0) << run.said;

    CIpCamSettings settings;
    settings.OpenGroup();
    EXPECT_EQ(settings.ReadInt("Count", -1), 2);
    EXPECT_TRUE(settings.ReadBool("Log", false));
    TCamRegParams slot0, slot1;
    settings.ReadSlot(0, slot0);
    settings.ReadSlot(1, slot1);
    EXPECT_EQ(uint32_t(slot0.ModelID), 0x80012FE7u);
    EXPECT_EQ(slot0.IPAddress, "0192168000012");
    EXPECT_EQ(slot0.Username, "0001");
    EXPECT_EQ(slot0.Password, "000123");
    EXPECT_EQ(slot0.Vendor, "0");
    EXPECT_EQ(slot0.Series, "4294967296");
    EXPECT_EQ(slot0.PortHTTP, 80);
    EXPECT_EQ(slot0.PortRTSP, 554);
    EXPECT_FALSE(slot0.KeepAliveNeededForRTSP);
    EXPECT_EQ(slot0.H264Quality, 3);
    EXPECT_EQ(slot1.Username, "12345678901234567890");
    // The file's line comes after the argument and takes its place.
    EXPECT_EQ(slot1.Password, "123");
    EXPECT_EQ(settings.ModelPassword(0x1B0F7735), "0000");
    // Stored as text, as the settings of a camera are on the system it came from.
    EXPECT_EQ(zel::reg::Key::open(std::string(kIpCamKey) + "\\Slot0")->value("Password")->type,
              zel::reg::REG_SZ);
}

// A faulty line anywhere, in the file or among the arguments, writes nothing: the settings stay
// as they were, and the fault is named by its place without its value.
TEST_F(IpCamSetupProgram, AFaultyEditWritesNothing) {
    struct Case {
        std::string file;
        const char* args;
        const char* said;
    };
    const Case cases[] = {
        {"Count=3\nSlot0\\IPAddress=10.0.0.1\nSlot0\\Password=new-secret\nSlot0\\Password new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 4 is not name=value\n"},
        {"Count=3\nSlot0\\PortHTTP=80secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 2: PortHTTP takes a decimal number\n"},
        {"Slot0\\Password=new-secret\nslot0\\modelid=\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 2: modelid takes a decimal number\n"},
        {"Slot0\\ModelID=4294967296\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 1: ModelID takes a decimal number\n"},
        {"Count=-1\n", "", "IpCamLink.bin: ipcam-setup.txt line 1: Count takes a decimal number\n"},
        {"Slot0\\Password=new-secret\nwait=soon\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 2: wait takes a number of milliseconds\n"},
        {"Slot0\\=secret\n", "", "IpCamLink.bin: ipcam-setup.txt line 1 has no value name\n"},
        {"Count=3\n", "'Slot0\\Password=new-secret' 'Log=yes'",
         "IpCamLink.bin: argument 2: Log takes a decimal number\n"},
        {"Count=3\n# comment\nSlot0\\" + std::string(300, 'k') + "\\Password=new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 3 names no registry value\n"},
    };
    const auto key = zel::reg::Key::create(kIpCamKey);
    key.writeDword("Count", 1);
    key.createSubKey("Slot0").writeString("Password", "old");
    const std::string before = zel::reg::exportRegText(kIpCamKey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        setupFile(c.file, fs::perms::owner_read | fs::perms::owner_write);
        const Outcome run = runSetup(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.said, c.said);
        EXPECT_EQ(zel::reg::exportRegText(kIpCamKey), before);
    }
}

} // namespace
