// The exports as CapHub uses them: cameras made per the settings and the layout, and what each
// entry returns for good and bad indices.
#include "host_fixture.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t kDLinkDcs9xx = 0x1B0F7735; // HTTP picture stream, no resolution list
const std::string kTime = "\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})? *";

std::string today() {
    static const char* const kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto d = boost::posix_time::microsec_clock::local_time().date();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%s-%02d", int(d.year()), kMonth[d.month() - 1], int(d.day()));
    return buf;
}

std::vector<CameraSlot> slots(int n) {
    std::vector<CameraSlot> s(static_cast<size_t>(n));
    for (auto& c : s) {
        c.modelID = kDLinkDcs9xx;
        c.port = 1;
    }
    return s;
}

} // namespace

TEST_F(IpCamLinkHost, CamerasFollowTheLayoutAndIndicesAreChecked) {
    writeSettings(slots(5));
    load();
    EXPECT_EQ(count_(), 1);
    TIpCamLayout l = layout({2, 3});
    ASSERT_EQ(open_(1, 1, &l), 2);
    opened_ = true;
    EXPECT_EQ(digInit_(0, 100, 0, 8, 0, 0), 0);
    EXPECT_EQ(digInit_(1, 100, 0, 8, 0, 0), 0);
    for (int cam = 0; cam < 5; ++cam)
        EXPECT_EQ(getStatus_(cam), 0) << cam; // a video client, nothing reported yet
    EXPECT_EQ(getStatus_(5), 34);
    EXPECT_EQ(getStatus_(-1), 34);

    TVideoOut desc;
    std::vector<uint8_t> pixels(1024);
    for (int group : {0, 1, 2, -1, 99}) {
        std::memset(&desc, 0xCC, sizeof desc);
        EXPECT_EQ(getVideoOut_(group, &desc, pixels.data()), 0) << group;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&desc);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof desc, [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(digReq_(7, 0, nullptr, 0), 0);
    EXPECT_EQ(digReq_(1, 0, nullptr, 0), 0);
    EXPECT_EQ(close_(), 0);
    opened_ = false;

    const std::string main = readLog("Main.log");
    std::string expected = "\r\nDate: " + today() +
                           "\r\n\r\nTIME            \\|TYPE \\|DESCRIPTION\r\n"
                           "----------------\\+-----\\+--------------------------------------------------------\r\n" +
                           kTime + " \\|  OK \\|ZelIP v2\\.0\\.4\\.18 started\\.\r\n" + kTime +
                           " \\|CALL \\|_IpCamLinkCount - elapsed \\d+ microsec\r\n" + kTime +
                           " \\|INFO \\|Client application: \"ZelTest\"\r\n" + kTime +
                           " \\|INFO \\|Reading IPCam params from registry\\.\\.\\.\r\n" + kTime +
                           " \\|  OK \\|Params read successfully, IPCamCount=5\r\n" + kTime +
                           " \\|CALL \\|_IpCamLinkOpen - elapsed \\d+ microsec\r\n" + kTime +
                           " \\|INFO \\|BtNum=0, DDTType=100\r\n[\\s\\S]*" + kTime +
                           " \\| ERR \\|in _GetStatus\\(5\\) index out of range\r\n" + kTime +
                           " \\| ERR \\|in _GetStatus\\(-1\\) index out of range\r\n[\\s\\S]*" + kTime +
                           " \\| ERR \\|in _DigReq\\(7\\) group index out of range\r\n[\\s\\S]*" + kTime +
                           " \\|INFO \\|Deleting IPCam 4\\.\\.\\.\r\n" + kTime + " \\|  OK \\|Deleted\\.\r\n" + kTime +
                           " \\|CALL \\|_IpCamLinkClose - elapsed \\d+ microsec\r\n";
    EXPECT_TRUE(std::regex_match(main, std::regex(expected))) << main;

    const std::string cam3 = readLog("IPCam_3.log");
    EXPECT_TRUE(std::regex_search(cam3, std::regex("^\r\nDate: " + today() + "\r\n\r\nTIME            \\|TYPE \\|")));
    EXPECT_NE(cam3.find("|  OK |Camera is created\r\n"), std::string::npos);
    EXPECT_NE(cam3.find("|  OK |IPCam [D-Link (DCS-9xx) 127.0.0.1 HTTP:1 RTSP:554 CH-1] params are initialized.\r\n"),
              std::string::npos);
    EXPECT_NE(cam3.find("|  OK |Camera is destructed\r\n"), std::string::npos);
    unload();
    EXPECT_NE(readLog("Main.log").find("|  OK |ZelIP v2.0.4.18 finished\r\n"), std::string::npos);
}

// CapHub loads the library at every open and frees it at every close: a long-running host goes
// through many loads, and every one of them must still read its cameras from the registry.
TEST_F(IpCamLinkHost, EveryLoadOfALongRunningHostReadsItsSettings) {
    writeSettings(slots(2), false);
    for (int round = 0; round < 20; ++round) {
        load();
        EXPECT_EQ(count_(), 1);
        TIpCamLayout l = layout({2});
        ASSERT_EQ(open_(1, 1, &l), 1) << "load " << round + 1; // one group
        EXPECT_EQ(close_(), 0);
        unload();
    }
}

TEST_F(IpCamLinkHost, NoConfiguredCameraOpensNothing) {
    writeSettings({});
    load();
    TIpCamLayout l = layout({1});
    EXPECT_EQ(open_(1, 1, &l), 0);
    EXPECT_EQ(getStatus_(0), 34);
    TVideoOut desc{};
    uint8_t px[16];
    EXPECT_EQ(getVideoOut_(0, &desc, px), 0);
}

TEST_F(IpCamLinkHost, LayoutThatDisagreesWithCountIsReportedAndHarmless) {
    writeSettings(slots(2));
    load();
    TIpCamLayout l = layout({3});
    ASSERT_EQ(open_(1, 1, &l), 1);
    opened_ = true;
    TVideoOut desc{};
    std::vector<uint8_t> px(64);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(getVideoOut_(0, &desc, px.data()), 0);
    TDigReq items[2]{};
    items[0].Input = 2; // the position without a camera
    items[1].Input = 7; // no such position
    EXPECT_EQ(digReq_(0, 2, items, 0), 0);
    EXPECT_NE(readLog("Main.log").find("in _IpCamLinkOpen - the layout names 3 cameras, Count is 2"),
              std::string::npos);

    TIpCamLayout bad = layout({1});
    bad.Groups = 1000;
    EXPECT_EQ(open_(1, 1, &bad), 0);
    EXPECT_EQ(open_(1, 1, nullptr), 0);
}

TEST_F(IpCamLinkHost, LogOffWritesNoFile) {
    writeSettings(slots(1), false);
    load();
    TIpCamLayout l = layout({1});
    ASSERT_EQ(open_(1, 1, &l), 1);
    opened_ = true;
    EXPECT_EQ(getStatus_(3), 34);
    EXPECT_FALSE(std::filesystem::exists(logFolder()));
}

// Settings that cannot be read (the settings folder of the registry a file) read as their
// defaults, with a failure row that says why: no camera, and nothing ends.
TEST_F(IpCamLinkHost, SettingsThatCannotBeReadGiveTheirDefaultsAndARow) {
    writeSettings(slots(2));
    const std::filesystem::path qt = root_.path() / "registry" / "qt";
    std::filesystem::remove_all(qt);
    std::ofstream(qt) << "not a folder";
    testing::internal::CaptureStderr();
    load();
    EXPECT_EQ(count_(), 1);
    TIpCamLayout l = layout({2});
    EXPECT_EQ(open_(1, 1, &l), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("IpCamLink: in CIpCamSettings::OpenGroup - "), std::string::npos) << said;
    EXPECT_NE(readLog("Main.log").find("in CIpCamSettings::OpenGroup - "), std::string::npos);
    EXPECT_NE(readLog("Main.log").find("the defaults are used"), std::string::npos);
}

// Settings read while the process has no descriptor to spare say the system's reason, whichever
// of their opens runs out (the settings folder, the settings file, the registry's store), never a
// guess at a link or an unreadable store; the library carries on with the defaults. The read is
// the one an open makes: the library is made, and that read run while descriptors are free, once
// succeeding and once failing each way a missing descriptor can make it fail (the machine root
// cannot be opened, the settings cannot). The sanitizer build's type check reads an object's type
// through a pipe of its own, which a process without descriptors cannot make (a false "invalid
// vptr" that ends the child), and it asks only for the types it has not met yet.
TEST_F(IpCamLinkHost, SettingsReadWithoutDescriptorsSayTheSystemsReason) {
    writeSettings(slots(1));
    const std::filesystem::path qt = root_.path() / "registry" / "qt";
    const std::string root = root_.path().string(), blocked = root + "/said-0/root"; // below a file
    const auto readOnceEachWay = [&] {
        count_();
        std::filesystem::remove_all(qt);
        std::ofstream(qt) << "not a folder";
        open_(0, 1, nullptr);
        std::filesystem::remove(qt);
        ::setenv(zel::os::kMachineRootEnv, blocked.c_str(), 1);
        open_(0, 1, nullptr);
        ::setenv(zel::os::kMachineRootEnv, root.c_str(), 1);
        open_(0, 1, nullptr);
    };
    int rows = 0;
    for (int spare = 0; spare < 8; ++spare) {
        SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
        const std::filesystem::path output = root_.path() / ("said-" + std::to_string(spare));
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out, 2);
            load();
            readOnceEachWay();
            ::ftruncate(2, 0); // what it said is not this read's
            ::lseek(2, 0, SEEK_SET);
            // A limit of its own keeps the filling short.
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            std::vector<int> held;
            for (int fd; (fd = ::dup(2)) >= 0;)
                held.push_back(fd);
            for (int i = 0; i < spare && !held.empty(); ++i) {
                ::close(held.back());
                held.pop_back();
            }
            open_(0, 1, nullptr);
            ::_exit(0);
        }
        ::close(out);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::ifstream in(output);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
        const size_t row = said.find("in CIpCamSettings::OpenGroup - ");
        if (row == std::string::npos)
            continue; // the settings were read
        ++rows;
        EXPECT_NE(said.find(std::strerror(EMFILE), row), std::string::npos) << said;
    }
    EXPECT_GT(rows, 0);
}

// An exception inside an export (here the library cannot be made: its machine root cannot be)
// never reaches the caller: each entry answers its error result and says why on the error output,
// and the library is made at the next call that can.
TEST_F(IpCamLinkHost, ExceptionInsideAnExportBecomesItsErrorResult) {
    writeSettings(slots(1));
    load();
    const std::filesystem::path blocked = root_.path() / "a-file";
    std::ofstream(blocked) << "a file where the machine root's folder would be";
    setenv(zel::os::kMachineRootEnv, (blocked / "root").c_str(), 1);
    testing::internal::CaptureStderr();
    TIpCamLayout l = layout({1});
    TDigReq item = colourItem();
    TVideoOut desc{};
    std::vector<uint8_t> px(64);
    EXPECT_EQ(count_(), 1);
    EXPECT_EQ(open_(1, 1, &l), 0);
    EXPECT_EQ(digInit_(0, 100, 0, 0, 0, 0), 0);
    EXPECT_EQ(digReq_(0, 1, &item, 0), 0);
    EXPECT_EQ(getVideoOut_(0, &desc, px.data()), 0);
    EXPECT_EQ(getStatus_(0), 38);
    EXPECT_EQ(close_(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    for (const char* entry : {"_IpCamLinkCount", "_IpCamLinkOpen", "_IpCamLinkGetStatus", "_IpCamLinkClose"})
        EXPECT_NE(said.find(std::string("IpCamLink: in ") + entry + " - cannot create the machine root"),
                  std::string::npos)
            << said;
    setenv(zel::os::kMachineRootEnv, root_.path().c_str(), 1);
    ASSERT_EQ(open_(1, 1, &l), 1);
    opened_ = true;
}

TEST(IpCamModelDefaults, RegistryFileHoldsTheModelPasswords) {
    zel::os::ScopedMachineRoot root;
    std::ifstream f(std::filesystem::path(ZEL_BIN_DIR) / "IpCamModelDefaults.reg", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(f), {});
    ASSERT_FALSE(text.empty());
    zel::reg::importRegText(text);
    const auto key = zel::reg::Key::open("HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\IPCam\\ModelDefaults\\E90BA231");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->readString("Password"), "97068");
    EXPECT_EQ(zel::reg::Key::open("HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\IPCam\\ModelDefaults\\20C34D90")->readString("Password"),
              "qovtra");
}
