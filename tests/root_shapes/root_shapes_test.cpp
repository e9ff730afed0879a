// The real programs (a capture program on CapHub, ZelTest, DrvRefresh "-i" and "/u") on a machine
// of one installed capture board, in shapes of the machine root and of the environment that a
// user, another program or the system can leave: the registry or only its Qt settings folder a
// link, a file or a device; the folder of locks a link, a file or another user's in a shared root;
// the temporary folder noexec, full, missing or a file; no anonymous memory files, and the
// machine's own module folder in the way too. Whatever the shape, no program ends by a signal; a
// failure is said where the user looks (the error output, ZelTest's message box) and the program
// exits non-zero; the drivers load wherever the temporary folder stands.
#include "platform/hw/machine.h"
#include "platform/os/machine_root.h"
#include "platform/os/process.h"
#include "platform/os/tests/other_users.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

const char* kOneBoard =
    R"({"cameras": [{"id": "c1"}], "pci": [{"type": "bt878", "bus": 3, "slot": 1, "inputs": ["c1"]}]})";

std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How a program ended and what it wrote.
struct Ended {
    bool exited = false; // false: ended by a signal
    int code = -1;       // the exit code, or the signal
    std::string out, err;
};

std::ostream& operator<<(std::ostream& os, const Ended& e) {
    return os << (e.exited ? "exit " : "signal ") << e.code << "\n--- output:\n"
              << e.out << "--- errors:\n"
              << e.err;
}

// What the machine root or the environment looks like to the programs.
// AnotherUsers: a folder another user made first, open to all, in a root every user may write in.
enum class Entry { None, Link, File, Device, AnotherUsers };
enum class TempFolder { Usual, Noexec, Full, Missing, File };

// What the programs make of a shape.
enum class Outcome {
    Works,            // every program works: the board opens, ZelTest starts, -i and /u succeed
    SettingsDefaults, // the same, IpCamLink reading its defaults and saying why
    RegistryUnread,   // nothing can work: each program says the registry cannot be read, exit 1
    DriverNotLoaded,  // the driver cannot be loaded from anywhere: named by each program, exit 1
    LocksRefused,     // the board opens; ZelTest says why it has no lock, and it and -i and /u exit 1
};

struct Shape {
    const char* name;
    const char* entry; // below the machine root, put in the way as `kind`
    Entry kind;
    TempFolder temp;
    bool memoryFiles; // false: memfd_create is refused to the programs
    Outcome outcome;
};

void PrintTo(const Shape& shape, std::ostream* out) {
    *out << shape.name;
}

const Shape kShapes[] = {
    {"RegistryLink", "registry", Entry::Link, TempFolder::Usual, true, Outcome::RegistryUnread},
    {"RegistryFile", "registry", Entry::File, TempFolder::Usual, true, Outcome::RegistryUnread},
    {"RegistryDevice", "registry", Entry::Device, TempFolder::Usual, true, Outcome::RegistryUnread},
    {"QtSettingsLink", "registry/qt", Entry::Link, TempFolder::Usual, true, Outcome::SettingsDefaults},
    {"QtSettingsFile", "registry/qt", Entry::File, TempFolder::Usual, true, Outcome::SettingsDefaults},
    {"QtSettingsDevice", "registry/qt", Entry::Device, TempFolder::Usual, true, Outcome::SettingsDefaults},
    {"TempNoexec", nullptr, Entry::None, TempFolder::Noexec, true, Outcome::Works},
    {"TempFull", nullptr, Entry::None, TempFolder::Full, true, Outcome::Works},
    {"TempMissing", nullptr, Entry::None, TempFolder::Missing, true, Outcome::Works},
    {"TempAFile", nullptr, Entry::None, TempFolder::File, true, Outcome::Works},
    {"NoMemoryFilesTempNoexec", nullptr, Entry::None, TempFolder::Noexec, false, Outcome::Works},
    {"NoMemoryFilesTempMissing", nullptr, Entry::None, TempFolder::Missing, false, Outcome::Works},
    {"NowhereToLoadFrom", "modules", Entry::File, TempFolder::Missing, false, Outcome::DriverNotLoaded},
    {"LocksLink", "locks", Entry::Link, TempFolder::Usual, true, Outcome::LocksRefused},
    {"LocksFile", "locks", Entry::File, TempFolder::Usual, true, Outcome::LocksRefused},
    {"LocksOfAnotherUser", "locks", Entry::AnotherUsers, TempFolder::Usual, true, Outcome::LocksRefused},
};

class RootShapes : public ::testing::TestWithParam<Shape> {
  protected:
    void SetUp() override {
        scratch_ = root_.path().parent_path() / ("shape-" + root_.path().filename().string());
        fs::create_directories(scratch_);
        fs::create_directories(root_.path() / "hardware");
        std::ofstream(root_.path() / "hardware/machine.json") << kOneBoard;
        zel::hw::Machine::load(root_.path() / "hardware/machine.json")->writePnpEntries();
        package_ = packageFolder();
        const Ended installed = drvRefresh("-i");
        ASSERT_TRUE(installed.exited && installed.code == 0) << installed;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(mounted_->c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    // DrvRefresh with its package: the program, the library it needs and the driver's files.
    fs::path packageFolder() {
        const fs::path folder = root_.path() / "package";
        fs::create_directories(folder);
        for (const char* file : {"DrvRefresh", "libzel_os.so", "Bt878cap.so", "Bt878cap.inf"}) {
            std::error_code ec;
            fs::create_hard_link(zel::os::programFolder() / file, folder / file, ec);
            if (ec)
                fs::copy_file(zel::os::programFolder() / file, folder / file);
        }
        return folder;
    }

    // Puts `kind` in the place of the root's entry: a link to a folder outside the root (holding
    // what the entry held), a file, a character device (a link to one without the right to make
    // it), or another user's folder; false when it cannot be put there.
    bool putInTheWay(const std::string& entry, Entry kind) {
        const fs::path inside = root_.path() / entry, outside = scratch_ / "outside";
        std::error_code ec;
        switch (kind) {
        case Entry::None:
            return true;
        case Entry::Link:
            fs::create_directories(outside);
            if (fs::exists(inside))
                fs::rename(inside, outside / inside.filename());
            else
                fs::create_directories(outside / inside.filename());
            fs::create_directory_symlink(outside / inside.filename(), inside);
            return true;
        case Entry::File:
            fs::remove_all(inside, ec);
            std::ofstream(inside) << "not a folder";
            return true;
        case Entry::Device:
            fs::remove_all(inside, ec);
            if (::mknod(inside.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                fs::create_symlink("/dev/null", inside);
            return true;
        case Entry::AnotherUsers:
            fs::remove_all(inside, ec);
            return ::chmod(root_.path().c_str(), 01777) == 0 && ::mkdir(inside.c_str(), 0777) == 0 &&
                   ::chown(inside.c_str(), zel::os::test::kPlanter, zel::os::test::kPlanter) == 0 &&
                   ::chmod(inside.c_str(), 0777) == 0;
        }
        return false;
    }

    // The temporary folder the programs are given: nullopt when they have none. A noexec or a full
    // one is a small file system mounted for the test; without the right to mount, the test of that
    // shape is skipped.
    std::optional<std::string> temporaryFolder(TempFolder temp) {
        const fs::path folder = scratch_ / "tmp";
        switch (temp) {
        case TempFolder::Usual:
            fs::create_directories(folder);
            return folder.string();
        case TempFolder::Missing:
            return (scratch_ / "no-such-folder").string();
        case TempFolder::File:
            std::ofstream(folder) << "a file where the temporary folder should be";
            return folder.string();
        case TempFolder::Noexec:
        case TempFolder::Full:
            fs::create_directories(folder);
            if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV,
                        temp == TempFolder::Full ? "size=64k" : "size=16m") != 0)
                return std::nullopt;
            mounted_ = folder;
            if (temp == TempFolder::Full) {
                std::ofstream fill(folder / "fill", std::ios::binary);
                const std::string block(4096, 'x');
                while (fill.write(block.data(), block.size()) && fill.flush()) {
                }
            }
            return folder.string();
        }
        return std::nullopt;
    }

    // Runs a program in the shape's environment and waits for it.
    Ended run(const fs::path& program, const std::vector<std::string>& args) {
        std::vector<std::string> words;
        if (shaped_ && !GetParam().memoryFiles)
            words.push_back((zel::os::programFolder() / "no_memory_files").string());
        words.push_back(program.string());
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                env.push_back(*e);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("TMPDIR=" + temp_);
        std::vector<char*> argv, envp;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const fs::path out = scratch_ / "out", err = scratch_ / "err";
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(outFd);
        ::close(errFd);
        Ended ended;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
            ended.exited = WIFEXITED(status);
            ended.code = ended.exited ? WEXITSTATUS(status) : WTERMSIG(status);
        }
        ended.out = textOf(out);
        ended.err = textOf(err);
        return ended;
    }
    Ended captureClient() { return run(zel::os::programFolder() / "capture_client", {}); }
    Ended zelTest() { return run(zel::os::programFolder() / "zeltest_offscreen", {}); }
    Ended drvRefresh(const std::string& flag) { return run(package_ / "DrvRefresh", {flag}); }

    zel::os::ScopedMachineRoot root_;
    fs::path scratch_, package_;
    std::optional<fs::path> mounted_;
    bool shaped_ = false; // the programs run in the shape (else as usual, to set the machine up)
    std::string temp_ = fs::temp_directory_path().string();
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_P(RootShapes, NoProgramEndsBySignalAndEveryFailureIsSaid) {
    const Shape& shape = GetParam();
    const auto temp = temporaryFolder(shape.temp);
    if (!temp)
        GTEST_SKIP() << "no right to mount the temporary folder of this shape";
    temp_ = *temp;
    if (shape.entry && !putInTheWay(shape.entry, shape.kind))
        GTEST_SKIP() << "no right to put this shape in the way (another user's folder needs root)";
    shaped_ = true;

    const Ended client = captureClient(), zeltest = zelTest(), install = drvRefresh("-i"),
                removal = drvRefresh("/u");
    for (const Ended* e : {&client, &zeltest, &install, &removal})
        ASSERT_TRUE(e->exited) << *e;

    switch (shape.outcome) {
    case Outcome::Works:
    case Outcome::SettingsDefaults:
        EXPECT_EQ(client.code, 0) << client;
        EXPECT_TRUE(has(client.out, "capture boards found 1, opened 1")) << client;
        EXPECT_EQ(zeltest.code, 0) << zeltest;
        EXPECT_EQ(zeltest.out, "capture boards opened 1\n") << zeltest;
        EXPECT_EQ(install.code, 0) << install;
        EXPECT_EQ(removal.code, 0) << removal;
        if (shape.outcome == Outcome::SettingsDefaults) {
            EXPECT_TRUE(has(client.err, "IpCamLink: in CIpCamSettings::OpenGroup - ") &&
                        has(client.err, "the defaults are used"))
                << client;
        }
        break;
    case Outcome::RegistryUnread:
        EXPECT_EQ(client.code, 1) << client;
        EXPECT_TRUE(has(client.err, "the installed drivers cannot be read: ")) << client;
        EXPECT_EQ(zeltest.code, 1) << zeltest;
        EXPECT_TRUE(has(zeltest.out, "[Ошибка] Ошибка чтения конфигурации из реестра\n")) << zeltest;
        EXPECT_EQ(install.code, 1) << install;
        EXPECT_EQ(removal.code, 1) << removal;
        break;
    case Outcome::DriverNotLoaded:
        EXPECT_EQ(client.code, 1) << client;
        EXPECT_TRUE(has(client.err, "Bt878cap: ") && has(client.err, "cannot load the module: ")) << client;
        EXPECT_EQ(zeltest.code, 1) << zeltest;
        EXPECT_TRUE(has(zeltest.out, "[Ошибка] Не загружены драйверы видеобластеров:\nBt878cap: "))
            << zeltest;
        EXPECT_EQ(install.code, 1) << install;
        EXPECT_EQ(removal.code, 0) << removal;
        break;
    case Outcome::LocksRefused:
        EXPECT_EQ(client.code, 0) << client;
        EXPECT_TRUE(has(client.out, "capture boards found 1, opened 1")) << client;
        EXPECT_EQ(zeltest.code, 1) << zeltest;
        EXPECT_TRUE(
            has(zeltest.out, "[Ошибка] Ошибка проверки запущенной копии программы\nlock \"ZelTest\": "))
            << zeltest;
        EXPECT_EQ(install.code, 1) << install;
        EXPECT_EQ(removal.code, 1) << removal;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RootShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });
