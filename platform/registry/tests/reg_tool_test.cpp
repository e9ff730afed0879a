// The reg command-line tool, run as a separate program on a fresh machine root.
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"

#include "platform/os/machine_root.h"
#include "platform/registry/tests/case_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zel::reg;

namespace {

struct ToolRun {
    int code;
    std::string out;
};

// The tool sits beside the test program in the bin folder.
fs::path regTool() { return fs::read_symlink("/proc/self/exe").parent_path() / "reg"; }

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The tool's exit code and output. `bound` runs it without the rights to read and search what its
// owner has not opened to others (root's override of them dropped); a run that cannot drop them
// exits with kCannotBind.
constexpr int kCannotBind = 125;
ToolRun reg(const std::vector<std::string>& args, bool bound = false) {
    std::string cmd = shellQuote(regTool().string());
    for (const auto& a : args) cmd += " " + shellQuote(a);
    cmd += " </dev/null 2>&1";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {-1, std::strerror(errno)};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls here.
        ::dup2(out[1], 1);
        if (bound && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                      ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
            ::_exit(kCannotBind);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    std::array<char, 4096> buf{};
    for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) != 0;) {
        if (n > 0)
            said.append(buf.data(), size_t(n));
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

// Counts the writes of hives' store files while it lives: each write replaces the file by a rename.
// The temporary files' events come between those of the store file, so that the kernel, which
// merges an event with an identical one still unread, keeps each write.
class StoreWrites {
  public:
    StoreWrites() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, storeFile(Hive::LocalMachine).parent_path().c_str(),
                                      IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO),
                  0);
    }
    ~StoreWrites() { ::close(fd_); }

    // Writes of the hive's store file so far; -1 when so many happened that events were lost.
    int of(Hive hive) {
        alignas(inotify_event) char buf[65536];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->mask & IN_Q_OVERFLOW)
                    overflowed_ = true;
                if ((e->mask & IN_MOVED_TO) && e->len > 0)
                    ++writes_[e->name];
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return overflowed_ ? -1 : writes_[storeFile(hive).filename().string()];
    }

  private:
    int fd_;
    bool overflowed_ = false;
    std::map<std::string, int> writes_;
};

class RegTool : public ::testing::Test {
protected:
    zel::os::ScopedMachineRoot root;
    const std::string key = "HKLM\\Software\\qx\\zel";
};

TEST_F(RegTool, AddQueryExportDeleteImportRoundTrip) {
    ASSERT_EQ(reg({"add", key + "\\ipcam", "/v", "Count", "/t", "REG_DWORD", "/d", "5", "/f"}).code, 0);
    ASSERT_EQ(reg({"add", key, "/v", "AutoRun", "/t", "REG_BINARY", "/d", "00ff7f", "/f"}).code, 0);
    ASSERT_EQ(reg({"add", key, "/v", "Title", "/t", "REG_SZ", "/d", "Ошибка \"в\" C:\\path", "/f"}).code, 0);
    ASSERT_EQ(reg({"add", key, "/v", "Big", "/t", "REG_QWORD", "/d", "0x123456789", "/f"}).code, 0);
    ASSERT_EQ(reg({"add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"}).code, 0);
    ASSERT_EQ(reg({"add", key, "/ve", "/d", "default", "/f"}).code, 0);

    // What the tool wrote is what the API reads.
    const Key k = *Key::open(key);
    EXPECT_EQ(Key::open(key + "\\IPCAM")->readDword("Count"), 5u);
    EXPECT_EQ(k.readBinary("AutoRun"), (Bytes{0x00, 0xFF, 0x7F}));
    EXPECT_EQ(k.readString("Title"), "Ошибка \"в\" C:\\path");
    EXPECT_EQ(k.readQword("Big"), 0x123456789ull);
    EXPECT_EQ(k.readMultiString("List"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(k.readString(""), "default");

    ToolRun q = reg({"query", key + "\\ipcam", "/v", "count"});
    EXPECT_EQ(q.code, 0);
    EXPECT_NE(q.out.find("Count    REG_DWORD    0x5"), std::string::npos) << q.out;
    q = reg({"query", key, "/s"});
    EXPECT_NE(q.out.find("AutoRun    REG_BINARY    00FF7F"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\ipcam"), std::string::npos) << q.out;
    EXPECT_EQ(reg({"query", key, "/v", "Missing"}).code, 1);

    // Binary data with every byte and odd types go out and come back exactly.
    Bytes all(300);
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 13);
    k.writeBinary("Channels", all);
    k.setValue("Odd", 0x99, Bytes{1, 2});
    k.writeString("Path", "%SystemRoot%\\x", REG_EXPAND_SZ);
    k.writeString("Lines", "two\nlines");
    k.writeBinary("Empty", {});
    const std::vector<Value> before = k.values();

    const fs::path file = root.path() / "zel.reg";
    ASSERT_EQ(reg({"export", key, file.string(), "/y"}).code, 0);
    ASSERT_EQ(reg({"delete", key, "/f"}).code, 0);
    EXPECT_FALSE(keyExists(key));
    const ToolRun imp = reg({"import", file.string()});
    ASSERT_EQ(imp.code, 0) << imp.out;
    EXPECT_EQ(Key::open(key)->values(), before);
    EXPECT_EQ(Key::open(key + "\\ipcam")->readDword("Count"), 5u);
}

// An export carries the IP cameras' passwords: owner-only, also over a file others could read.
TEST_F(RegTool, ExportIsOwnerOnly) {
    ASSERT_EQ(reg({"add", key + "\\ipcam\\1", "/v", "Password", "/d", "secret", "/f"}).code, 0);
    const fs::path fresh = root.path() / "fresh.reg", old = root.path() / "old.reg";
    std::ofstream(old) << "stale";
    fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    for (const fs::path& file : {fresh, old}) {
        ASSERT_EQ(reg({"export", key, file.string(), "/y"}).code, 0) << file;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << file;
    }
}

TEST_F(RegTool, RefusesWithoutForceAndReportsErrors) {
    ASSERT_EQ(reg({"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "1", "/f"}).code, 0);
    // No answer on standard input: nothing is replaced or deleted.
    EXPECT_EQ(reg({"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "2"}).code, 1);
    EXPECT_EQ(reg({"delete", key}).code, 1);
    EXPECT_EQ(Key::open(key)->readDword("Count"), 1u);

    EXPECT_EQ(reg({"add", key, "/v", "N", "/t", "REG_DWORD", "/d", "12x", "/f"}).code, 1);
    EXPECT_EQ(reg({"add", key, "/v", "N", "/t", "REG_DWORD", "/d", "0x100000000", "/f"}).code, 1);
    EXPECT_EQ(reg({"add", key, "/v", "N", "/t", "REG_BINARY", "/d", "0g", "/f"}).code, 1);
    EXPECT_EQ(reg({"add", key, "/v", "N", "/t", "REG_WHAT", "/d", "1", "/f"}).code, 1);
    EXPECT_EQ(reg({"add", "Software\\NoHive", "/f"}).code, 1);
    EXPECT_FALSE(Key::open(key)->hasValue("N"));

    EXPECT_EQ(reg({"delete", key, "/v", "Count", "/f"}).code, 0);
    EXPECT_FALSE(Key::open(key)->hasValue("Count"));
}

namespace {

// The registry folder in a shape that cannot be opened, and what the tool must say of it.
struct UnopenedFolder {
    const char* name;
    void (*make)(const fs::path& registry);
    bool ofAnotherUser; // the folder is another user's, the tool may not read it
    const char* said;
};

void PrintTo(const UnopenedFolder& f, std::ostream* out) {
    *out << f.name;
}

const UnopenedFolder kUnopenedFolders[] = {
    {"ALink",
     [](const fs::path& registry) {
         fs::rename(registry, registry.string() + ".moved");
         fs::create_directory_symlink(registry.string() + ".moved", registry);
     },
     false, "a link stands there"},
    {"AFile",
     [](const fs::path& registry) {
         fs::remove_all(registry);
         std::ofstream(registry) << "not a folder";
     },
     false, "not a folder"},
    {"AnotherUsersFolder",
     [](const fs::path& registry) {
         ASSERT_EQ(::chown(registry.c_str(), 65534, 65534), 0) << std::strerror(errno);
     },
     true, std::strerror(EACCES)},
};

class RegistryFolderNotOpened : public RegTool, public ::testing::WithParamInterface<UnopenedFolder> {};

} // namespace

// A registry folder that cannot be opened is said as it is: what stands in its place, or the
// system's reason (a folder the caller may not read), never a guess.
TEST_P(RegistryFolderNotOpened, IsSaidWithItsReason) {
    const UnopenedFolder& shape = GetParam();
    ASSERT_EQ(reg({"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "1", "/f"}).code, 0);
    // The folder is given to another user (nobody) and the tool runs as root without its override
    // of the folder's owner-only mode: only root may give a folder away.
    if (shape.ofAnotherUser && ::geteuid() != 0)
        GTEST_SKIP() << "giving the registry folder to another user needs root";
    const fs::path registry = root.path() / "registry";
    shape.make(registry);
    const ToolRun run = reg({"query", key}, shape.ofAnotherUser);
    if (run.code == kCannotBind)
        GTEST_SKIP() << "cannot drop root's override of owner-only folders";
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("cannot open the registry folder " + registry.string() + ": " + shape.said),
              std::string::npos)
        << run.out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, RegistryFolderNotOpened, ::testing::ValuesIn(kUnopenedFolders),
                         [](const auto& info) { return std::string(info.param.name); });

// Deleting every value of a key is one store write, however many values it holds (one write per
// value made 16,000 values take minutes; the time is measured in bench/registry).
TEST_F(RegTool, DeletingEveryValueOfABigKeyIsOneStoreWrite) {
    std::vector<Value> many;
    for (uint32_t i = 0; i < 16000; ++i)
        many.push_back(Value::dword("Camera" + std::to_string(i), i));
    const Key big = Key::create(key + "\\Big");
    big.setValues(many);
    big.createSubKey("Slot0").writeDword("Kept", 1);
    Key::create(key).writeString("Title", "stays");
    Key::create("HKCU\\Software\\Other").writeDword("Camera1", 1);

    StoreWrites writes;
    const ToolRun run = reg({"delete", key + "\\BIG", "/va", "/f"});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(writes.of(Hive::LocalMachine), 1);
    EXPECT_TRUE(big.values().empty());
    EXPECT_EQ(big.subKeyNames(), std::vector<std::string>{"Slot0"});
    EXPECT_EQ(Key::open(key + "\\Big\\Slot0")->readDword("Kept"), 1u);
    EXPECT_EQ(Key::open(key)->readString("Title"), "stays");
    EXPECT_EQ(Key::open("HKCU\\Software\\Other")->readDword("camera1"), 1u);
}

// An import into a key of 100,000 values: its 200 delete lines, its sets in between, the deletion
// of many subkeys and a section of another hive are one write of each hive, and they take effect
// in the order of the file.
TEST_F(RegTool, ImportOfManyDeleteLinesIntoABigKeyIsOneWriteOfEachHive) {
    constexpr uint32_t kValues = 100000, kDeleted = 200, kStep = kValues / kDeleted;
    std::vector<Value> many;
    for (uint32_t i = 0; i < kValues; ++i)
        many.push_back(Value::dword("Camera" + std::to_string(i), i));
    Key::create(key + "\\Big").setValues(many);
    Key::create("HKCU\\Software\\Other");
    constexpr int kSubKeys = 2000;
    Batch subKeys;
    for (int i = 0; i < kSubKeys; ++i)
        subKeys.createKey(key + "\\Big\\Sub" + std::to_string(i));
    subKeys.commit();

    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\Big]\r\n";
    for (uint32_t i = 0; i < kValues; i += kStep)
        text += "\"CAMERA" + std::to_string(i) + "\"=-\r\n";
    text += "\"Added\"=dword:00000001\r\n\"Added\"=-\r\n\"Back\"=-\r\n\"Back\"=dword:00000002\r\n";
    text += "\"Camera1\"=dword:00000007\r\n\"Missing\"=-\r\n";
    for (int i = 0; i < kSubKeys; i += 2)
        text += "[-HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\Big\\SUB" + std::to_string(i) + "]\r\n";
    text += "\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"x\"=dword:00000003\r\n";
    const fs::path file = root.path() / "deletes.reg";
    std::ofstream(file, std::ios::binary) << text;

    StoreWrites writes;
    const ToolRun run = reg({"import", file.string()});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(writes.of(Hive::LocalMachine), 1);
    EXPECT_EQ(writes.of(Hive::CurrentUser), 1);

    std::vector<std::string> expected;
    for (uint32_t i = 0; i < kValues; ++i)
        if (i % kStep != 0)
            expected.push_back("Camera" + std::to_string(i));
    expected.push_back("Back");
    const Key big = *Key::open(key + "\\Big");
    EXPECT_EQ(big.valueNames(), expected);
    EXPECT_EQ(big.readDword("camera1"), 7u);
    EXPECT_EQ(big.readDword("camera2"), 2u);
    EXPECT_EQ(big.readDword("back"), 2u);
    EXPECT_EQ(Key::open("HKCU\\Software\\Other")->readDword("X"), 3u);
    std::vector<std::string> subKeysLeft;
    for (int i = 1; i < kSubKeys; i += 2)
        subKeysLeft.push_back("Sub" + std::to_string(i));
    std::sort(subKeysLeft.begin(), subKeysLeft.end());
    EXPECT_EQ(big.subKeyNames(), subKeysLeft);
}

// Key and value names in two spellings, written by two runs of the tool: one key and one value
// in the first spelling holding the second run's data where the spellings fold alike, two of each
// where they do not.
TEST_F(RegTool, NamesOfEveryScriptCompareWithoutCase) {
    for (size_t i = 0; i < test::kCasePairs.size(); ++i) {
        const auto& pair = test::kCasePairs[i];
        SCOPED_TRACE(pair.stored);
        const std::string base = key + "\\Pairs" + std::to_string(i);
        ASSERT_EQ(reg({"add", base + "\\" + pair.stored, "/v", pair.stored, "/d", "first", "/f"}).code, 0);
        ASSERT_EQ(reg({"add", base + "\\" + pair.other, "/v", pair.other, "/d", "second", "/f"}).code, 0);
        const ToolRun q = reg({"query", base + "\\" + pair.other, "/v", pair.other});
        EXPECT_EQ(q.code, 0);
        EXPECT_NE(q.out.find("    REG_SZ    second"), std::string::npos) << q.out;

        const Key keys = *Key::open(base);
        const Key stored = *keys.openSubKey(pair.stored);
        if (pair.same) {
            EXPECT_EQ(keys.subKeyNames(), std::vector<std::string>{pair.stored});
            EXPECT_EQ(stored.valueNames(), std::vector<std::string>{pair.stored});
            EXPECT_EQ(stored.readString(pair.other), "second");
        } else {
            EXPECT_EQ(keys.subKeyNames().size(), 2u);
            EXPECT_EQ(stored.valueNames(), std::vector<std::string>{pair.stored});
            EXPECT_EQ(stored.readString(pair.stored), "first");
            EXPECT_EQ(keys.openSubKey(pair.other)->readString(pair.other), "second");
        }
    }
}

TEST(RegText, HandWrittenFilesImportAndBadOnesChangeNothing) {
    zel::os::ScopedMachineRoot root;
    Key::create("HKLM\\System\\Old").writeDword("x", 1);
    Key::create("HKLM\\Software\\qx\\zel").writeDword("Gone", 1);
    importRegText(
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; the driver's service key\r\n"
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Bt878cap]\r\n"
        "\"ImagePath\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,\\\r\n"
        "  5c,78\r\n"
        "\"Start\"=dword:00000003\r\n"
        "@=\"svc\"\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Bt878cap\\Parameters]\r\n"
        "\"BreakOnEntry\"=dword:0\r\n"
        "\r\n"
        "[-HKEY_LOCAL_MACHINE\\System\\Old]\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\qx\\zel]\r\n"
        "\"Gone\"=-\r\n");
    const auto svc = Key::open("HKLM\\System\\CurrentControlSet\\Services\\Bt878cap");
    ASSERT_TRUE(svc);
    EXPECT_EQ(svc->value("ImagePath")->type, REG_EXPAND_SZ);
    EXPECT_EQ(svc->readString("ImagePath"), "%SystemRoot%\\x");
    EXPECT_EQ(svc->readDword("Start"), 3u);
    EXPECT_EQ(svc->readString(""), "svc");
    EXPECT_EQ(svc->openSubKey("Parameters")->readDword("BreakOnEntry"), 0u);
    EXPECT_FALSE(keyExists("HKLM\\System\\Old"));
    EXPECT_FALSE(Key::open("HKLM\\Software\\qx\\zel")->hasValue("Gone"));

    const char* bad[] = {
        "REGEDIT5\n",
        "[HKLM\\A]\n\"x\"=dword:123456789\n",
        "[HKLM\\A]\n\"x\"=hex:1,zz\n",
        "[NOHIVE\\A]\n",
        "[-HKLM\\A]\n\"x\"=dword:1\n",
        "[HKLM\\A]\n\"x=dword:1\n",
        "[HKLM\\A]\n\"x\"=text\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        try {
            importRegText(std::string("Windows Registry Editor Version 5.00\n[HKLM\\Before]\n\"y\"=dword:1\n") + text);
            FAIL() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::Syntax);
        }
        EXPECT_FALSE(keyExists("HKLM\\Before"));
    }
    EXPECT_THROW(importRegText("REGEDIT5\n[HKLM\\Before]\n"), Error);
    EXPECT_FALSE(keyExists("HKLM\\Before"));
}

}  // namespace
