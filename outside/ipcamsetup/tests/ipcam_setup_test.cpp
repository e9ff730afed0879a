// The IP camera set-up program as ZelTest starts it: its exit code, what it says and what it wrote,
// read back by IpCamLink's own reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ipcamlink/IpCamSettings.h"
#include "platform/os/machine_root.h"
#include "platform/os/tests/held_to_file_modes.h"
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
    // The first `n` cameras as IpCamLink reads them.
    static std::vector<TCamRegParams> camerasRead(int n) {
        CIpCamSettings settings;
        settings.OpenGroup();
        std::vector<TCamRegParams> cameras(n);
        for (int i = 0; i < n; ++i)
            settings.ReadSlot(i, cameras[i]);
        return cameras;
    }
    // A good file made `size` bytes long (the rest a hole, so that it takes no room on the disk).
    void sizedFile(uintmax_t size) {
        setupFile("Count=5\n", fs::perms::owner_read | fs::perms::owner_write);
        fs::resize_file(file, size);
    }
    // A run with the set-up file as it stands is a failure told with `reason`, and writes nothing,
    // not even its arguments.
    void expectRefused(const std::string& reason) {
        const std::string before = zel::reg::exportRegText(kIpCamKey);
        const Outcome run = runSetup("Count=4");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.said, "IpCamLink.bin: " + file.string() + " " + reason + "\n");
        EXPECT_EQ(zel::reg::exportRegText(kIpCamKey), before);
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
    const auto cameras = camerasRead(2);
    const TCamRegParams &slot0 = cameras[0], &slot1 = cameras[1];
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

// Blanks around '=' (and around a line) belong to neither the name nor the value; within a value
// the text stays as typed. A slot is one of the cameras of the Count the run leaves, or of the
// stored Count when the run sets none.
TEST_F(IpCamSetupProgram, BlanksAroundTheEqualsSignAreNotPartOfTheNameOrTheValue) {
    zel::reg::Key::create(kIpCamKey).writeDword("Count", 2);
    setupFile("  Slot2\\IPAddress = 192.168.000.012 \r\n"
              "Count = 3\n"
              "Slot0\\Password\t=\t000123\t\n"
              "\t# a comment\n"
              "   \n"
              "Slot1\\Username =0001\n"
              "Slot1\\Password= pass word \n"
              "Slot2\\PortHTTP =  0080\n"
              "ModelDefaults\\1b0f7735\\password = 0000\n",
              fs::perms::owner_read | fs::perms::owner_write);
    const Outcome run = runSetup("' Log = 1 '");
    ASSERT_EQ(run.status, 0) << run.said;
    CIpCamSettings settings;
    settings.OpenGroup();
    EXPECT_EQ(settings.ReadInt("Count", -1), 3);
    EXPECT_TRUE(settings.ReadBool("Log", false));
    const auto cameras = camerasRead(3);
    const TCamRegParams &slot0 = cameras[0], &slot1 = cameras[1], &slot2 = cameras[2];
    EXPECT_EQ(slot0.Password, "000123");
    EXPECT_EQ(slot1.Username, "0001");
    EXPECT_EQ(slot1.Password, "pass word");
    EXPECT_EQ(slot2.IPAddress, "192.168.000.012");
    EXPECT_EQ(slot2.PortHTTP, 80);
    EXPECT_EQ(settings.ModelPassword(0x1B0F7735), "0000");
    // Nothing else was stored: no value under a name with blanks, none IpCamLink does not read.
    const auto key = zel::reg::Key::open(kIpCamKey);
    EXPECT_EQ(key->valueNames(), (std::vector<std::string>{"Count", "Log"}));
    EXPECT_EQ(key->subKeyNames(), (std::vector<std::string>{"ModelDefaults", "Slot0", "Slot1", "Slot2"}));
    EXPECT_EQ(key->openSubKey("Slot1")->valueNames(), (std::vector<std::string>{"Username", "Password"}));

    // Without Count in the run, the stored one says which cameras there are.
    setupFile("Slot2\\Password = 4567\n", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(runSetup().status, 0);
    EXPECT_EQ(camerasRead(3)[2].Password, "4567");
}

// A set-up file saved with a UTF-8 byte-order mark, as many editors on the system this suite came
// from save text, is stored as the same file without it: the mark is not part of the first line.
TEST_F(IpCamSetupProgram, AByteOrderMarkAtTheStartIsNotPartOfTheFirstLine) {
    const std::string text = "Count=2\r\nSlot1\\Password=000123\r\nLog=1\r\n";
    const std::string firstName = "Count=2\nLog=1\n", firstComment = "# cameras\nCount=2\n";
    for (const std::string& body : {firstName, firstComment, text}) {
        SCOPED_TRACE(body);
        zel::reg::deleteTree(kIpCamKey);
        setupFile(body, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ(runSetup().status, 0);
        const std::string without = zel::reg::exportRegText(kIpCamKey);
        zel::reg::deleteTree(kIpCamKey);
        setupFile("\xEF\xBB\xBF" + body, fs::perms::owner_read | fs::perms::owner_write);
        const Outcome run = runSetup();
        EXPECT_EQ(run.status, 0) << run.said;
        EXPECT_EQ(zel::reg::exportRegText(kIpCamKey), without);
    }
    EXPECT_EQ(camerasRead(2)[1].Password, "000123");
    // A file of the mark alone is an empty file.
    setupFile("\xEF\xBB\xBF", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(runSetup().status, 0);
}

// A set-up file that is there but cannot be taken is a failure told with its reason, not a run
// without a file: nothing is written, not even the arguments.
TEST_F(IpCamSetupProgram, ASetupFileThatCannotBeTakenIsRefusedWithItsReason) {
    const fs::path outside = root.path().string() + "-outside.txt";
    std::ofstream(outside) << "Count=5\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "is not a plain file (a FIFO, socket or device)"},
        {"link out of the root", [&] { fs::create_symlink(outside, file); },
         "is a link; it is taken only as a plain file in the machine root"},
        {"link within the root",
         [&] {
             std::ofstream(root.path() / "cameras.txt") << "Count=5\n";
             fs::create_symlink("cameras.txt", file);
         },
         "is a link; it is taken only as a plain file in the machine root"},
        {"2 MB", [&] { sizedFile(2 << 20); }, "is larger than 1 MB"},
        {"100 MB", [&] { sizedFile(100 << 20); }, "is larger than 1 MB"},
        {"folder", [&] { fs::create_directory(file); }, "is a folder, not a file"},
    };
    const auto key = zel::reg::Key::create(kIpCamKey);
    key.writeDword("Count", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        c.make();
        expectRefused(c.reason);
    }
    fs::remove_all(file);
    fs::remove(outside);
    // A file of 1 MB exactly is taken.
    setupFile("Count=2\n" + std::string((1 << 20) - 9, '#') + "\n",
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(fs::file_size(file), size_t(1) << 20);
    EXPECT_EQ(runSetup().status, 0);
    EXPECT_EQ(key.readDword("Count"), 2u);
}

// A set-up file the program may not read is refused as the others are, with the system's reason.
TEST_F(IpCamSetupProgram, AnUnreadableSetupFileIsRefusedWithItsReason) {
    zel::reg::Key::create(kIpCamKey).writeDword("Count", 1);
    setupFile("Count=5\n", fs::perms::none);
    const zel::os::testing::ProgramsHeldToFileModes held;
    SKIP_UNLESS_HELD_TO_FILE_MODES(held);
    expectRefused("cannot be read: Permission denied");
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
         "IpCamLink.bin: ipcam-setup.txt line 2: ModelID takes a decimal number\n"},
        {"Slot0\\ModelID=4294967296\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 1: ModelID takes a decimal number\n"},
        {"Count=-1\n", "", "IpCamLink.bin: ipcam-setup.txt line 1: Count takes a decimal number\n"},
        {"Slot0\\Password=new-secret\nwait=soon\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 2: wait takes a number of milliseconds\n"},
        {"Slot0\\=secret\n", "", "IpCamLink.bin: ipcam-setup.txt line 1 names no setting IpCamLink reads\n"},
        {"Count=3\n", "'Slot0\\Password=new-secret' 'Log=yes'",
         "IpCamLink.bin: argument 2: Log takes a decimal number\n"},
        {"Count=3\n# comment\nSlot0\\" + std::string(300, 'k') + "\\Password=new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 3 names no setting IpCamLink reads\n"},
        // A name IpCamLink does not read is a typo to be told, not a value to be stored.
        {"Count=3\nSlot0\\IPAdress=10.0.0.1\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 2 names no setting IpCamLink reads\n"},
        {"Cam1=rtsp://127.0.0.1/one\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 1 names no setting IpCamLink reads\n"},
        {"Count=3\nSlot01\\Password=new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 2 names no setting IpCamLink reads\n"},
        {"ModelDefaults\\1B0F773\\Password=new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 1 names no setting IpCamLink reads\n"},
        {"ModelDefaults\\1B0F7735\\Username=new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 1 names no setting IpCamLink reads\n"},
        {"Count = 3\nSlot0 \\ Password = new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 2 names no setting IpCamLink reads\n"},
        // A byte-order mark counts only at the file's start.
        {"Count=3\n\xEF\xBB\xBF"
         "Slot0\\Password=new-secret\n",
         "", "IpCamLink.bin: ipcam-setup.txt line 2 names no setting IpCamLink reads\n"},
        // A slot is one of the cameras Count sets up: the Count of the run, else the stored one (1).
        {"Count=3\nSlot-1\\Password=new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 2 names a slot outside Slot0 to Slot2 (Count=3)\n"},
        {"Count=3\nSlot99999999999999999999\\Password=new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 2 names a slot outside Slot0 to Slot2 (Count=3)\n"},
        {"Slot3\\IPAddress=10.0.0.1\nCount=3\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 1 names a slot outside Slot0 to Slot2 (Count=3)\n"},
        {"Slot1\\IPAddress=10.0.0.1\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 1 names a slot outside Slot0 to Slot0 (Count=1)\n"},
        {"Count=5\n", "'Slot5\\Password=new-secret'",
         "IpCamLink.bin: argument 1 names a slot outside Slot0 to Slot4 (Count=5)\n"},
        {"Slot0\\Password=new-secret\nCount=0\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 1 names a slot, but Count sets up no camera\n"},
        // IpCamLink opens no camera for a Count above 1024.
        {"Count=1025\n", "", "IpCamLink.bin: ipcam-setup.txt line 1: Count takes at most 1024 cameras\n"},
        {"Count=4294967295\nSlot0\\Password=new-secret\n", "",
         "IpCamLink.bin: ipcam-setup.txt line 1: Count takes at most 1024 cameras\n"},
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
