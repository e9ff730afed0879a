// The real DrvRefresh program run unattended ("-i", "/u") on a machine of one single-chip board,
// with driver packages and links that a user or another program can put in its way: it stays
// inside the machine root, leaves the driver store to the system, counts a driver as installed
// only when the host can load it, and takes away what its package put on the machine.
#include "platform/hw/machine.h"
#include "platform/os/machine_root.h"
#include "platform/os/process.h"
#include "platform/os/tests/refused_locks.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/registry.h"
#include "platform/setup/setup_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* kOneBoard =
    R"({"cameras": [{"id": "c1"}], "pci": [{"type": "bt878", "bus": 3, "slot": 1, "inputs": ["c1"]}]})";

std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string shippedInf() {
    return textOf(fs::path(ZEL_SOURCE_DIR) / "drivers/bt878cap/Bt878cap.inf");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// How a program ended: its exit code, or the signal that ended it.
struct Ending {
    int code = -1;
    int signal = 0;
};

std::ostream& operator<<(std::ostream& out, const Ending& e) {
    return e.signal ? out << "signal " << e.signal : out << "exit " << e.code;
}

// The processor time a program run may take. A run is bounded by the work it does, never by the
// time it takes: one that loops ends by SIGXCPU, one that waits (the installer's own pauses, a busy
// machine) is never cut short.
constexpr rlim_t kCpuSeconds = 120;

// Runs a program to its end, `env` ("NAME=value") over the test's environment; what it writes goes
// to `output` when one is given.
Ending runToEnd(const fs::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, const fs::path& output = {}) {
    std::vector<std::string> argText{program.string()};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (std::none_of(env.begin(), env.end(), [&](const std::string& v) {
                return std::string_view(*e).starts_with(v.substr(0, v.find('=') + 1));
            }))
            envText.emplace_back(*e);
    envText.insert(envText.end(), env.begin(), env.end());
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (std::string& t : texts)
            out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> argv = pointers(argText), envp = pointers(envText);
    const int out =
        output.empty() ? -1 : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls here: the test has threads.
        const rlimit cpu{kCpuSeconds, kCpuSeconds + 10};
        setrlimit(RLIMIT_CPU, &cpu);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (out >= 0)
        ::close(out);
    Ending ending;
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid > 0 && WIFEXITED(status))
        ending.code = WEXITSTATUS(status);
    else if (pid > 0 && WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}

// Every file below a folder with its bytes, links as "-> target", folders with their mode, without
// following any link.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink())
            out[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[name] = textOf(it->path());
        else
            out[name] = "/ " + std::to_string(int(it->symlink_status().permissions()));
    }
    return out;
}

class UnattendedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        fs::create_directories(root_.path() / "hardware");
        std::ofstream(root_.path() / "hardware/machine.json") << kOneBoard;
        zel::hw::Machine::load(root_.path() / "hardware/machine.json")->writePnpEntries();
        // Beside the machine root, never inside it: what the program must not reach.
        outside_ = root_.path().parent_path() / ("outside-" + root_.path().filename().string());
        fs::create_directories(outside_);
        // The programs and their packages stand beside the root too: the root holds the machine
        // alone, and a look at it all reads no program.
        packages_ = root_.path().parent_path() / ("packages-" + root_.path().filename().string());
        fs::create_directories(packages_);
        std::ofstream(outside_ / "passwd") << "root:x:0:0:root:/root:/bin/bash\n";
        std::ofstream(outside_ / "Bt878cap.sys") << "an outside file of a driver's name";
        std::ofstream(outside_ / "windrvr.sys") << "another one";
        before_ = contentsOf(outside_);
    }
    void TearDown() override {
        // Named, not shown: a module written over a file would fill the screen.
        EXPECT_EQ(differences(before_, contentsOf(outside_)), std::vector<std::string>{})
            << "changed outside the machine root";
        fs::remove_all(outside_);
        fs::remove_all(packages_);
    }

    // A folder DrvRefresh is started from: the program and its package, the INF given (the shipped
    // one when empty) and the module under its host name unless `withModule` is false.
    fs::path packageFolder(const std::string& name, const std::string& infText, bool withModule = true) {
        const fs::path folder = packages_ / name;
        fs::create_directories(folder);
        std::vector<const char*> files = {"DrvRefresh", "libzel_os.so"};
        if (withModule)
            files.push_back("Bt878cap.so");
        for (const char* file : files) {
            std::error_code ec;
            fs::create_hard_link(zel::os::programFolder() / file, folder / file, ec);
            if (ec)
                fs::copy_file(zel::os::programFolder() / file, folder / file);
        }
        std::ofstream(folder / "Bt878cap.inf", std::ios::binary)
            << (infText.empty() ? shippedInf() : infText);
        return folder;
    }
    // DrvRefresh's exit code; a run that ends by a signal fails the test (-1).
    int run(const fs::path& folder, const std::string& flag, const std::vector<std::string>& env = {}) {
        const Ending e = runToEnd(folder / "DrvRefresh", {flag}, env);
        EXPECT_EQ(e.signal, 0) << "DrvRefresh " << flag << " ended by a signal";
        return e.signal ? -1 : e.code;
    }
    // The names below the machine root whose entry (bytes, link or kind) differs between two looks.
    static std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                                const std::map<std::string, std::string>& after) {
        std::vector<std::string> changed;
        for (const auto& [name, bytes] : before)
            if (!after.count(name) || after.at(name) != bytes)
                changed.push_back(name);
        for (const auto& [name, bytes] : after)
            if (!before.count(name))
                changed.push_back(name + " (new)");
        return changed;
    }
    // The machine as a failed installation must leave it: the drivers removed (an installation
    // removes them first), the devices enumerated again without them, what a run makes once (its
    // locks, the drivers folder) and the Windows folder's INF folder.
    void standardMachine() {
        fs::create_directories(drive() / "WINDOWS/inf");
        const fs::path noInf = packageFolder("no-inf", "");
        fs::remove(noInf / "Bt878cap.inf");
        ASSERT_EQ(run(noInf, "-i"), 1);
    }
    fs::path drive() const { return root_.path() / "drive_c"; }
    // The environment of a program on a small disk under the machine root (full_disk.cpp), with
    // one of its settings ("ZEL_FULL_DISK_...=").
    std::vector<std::string> disk(const std::string& setting) const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {"LD_PRELOAD=" + (zel::os::programFolder() / "ZelFullDisk.so").string(),
                "ZEL_FULL_DISK_ROOT=" + fs::canonical(root_.path()).string(),
                // The disk stands before the sanitizers' runtime in the program.
                std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0", setting};
    }
    fs::path drivers() const { return drive() / "WINDOWS/system32/drivers"; }
    bool boardsWork() {
        bool any = false;
        for (const auto& node : zel::setup::deviceNodes())
            if (node.present) {
                any = true;
                if (zel::setup::deviceProblem(node.instanceId) != 0)
                    return false;
            }
        return any;
    }
    // Files (not folders) below a folder of the drive.
    std::vector<std::string> filesIn(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (!e.is_directory())
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    zel::os::ScopedMachineRoot root_;
    fs::path outside_, packages_;
    std::map<std::string, std::string> before_;
};

} // namespace

// A package's file that is a link is refused, whether it stands under the name the INF gives or
// under the module's host name: nothing behind it is read into the machine.
TEST_F(UnattendedRun, PackageFilesThatAreLinksAreRefused) {
    for (const char* linkName : {"Bt878cap.sys", "Bt878cap.so"}) {
        SCOPED_TRACE(linkName);
        const fs::path package = packageFolder(std::string("p-") + linkName, "", false);
        fs::create_symlink(outside_ / "passwd", package / linkName);
        EXPECT_EQ(run(package, "-i"), 1);
        EXPECT_FALSE(boardsWork());
        for (const auto& [name, bytes] : contentsOf(drive()))
            EXPECT_EQ(bytes.find("root:x:0:0"), std::string::npos) << name;
    }
}

// A package copies only into the system folder and its drivers folder: aimed at the driver store
// or the Windows folder itself it is refused, and neither a package of the store nor anything else
// there is written. The removal then leaves the other packages of the store as they were.
TEST_F(UnattendedRun, PackageCannotWriteIntoTheDriverStoreOrTheWindowsFolder) {
    const fs::path store = drive() / "WINDOWS/inf";
    fs::create_directories(store);
    const std::string foreign = "[Version]\nSignature=\"$Windows NT$\"\nProvider=Other\n";
    std::ofstream(store / "oem0.inf") << foreign;
    std::ofstream(store / "oem0.pnf") << "C:\\other";
    const std::string inf =
        replaced(replaced(shippedInf(), "CopyFiles=Bt878cap.CopyFiles",
                          "CopyFiles=Bt878cap.CopyFiles,Planted.CopyFiles"),
                 "[DestinationDirs]\n",
                 "[Planted.CopyFiles]\noem0.inf,Bt878cap.sys\noem7.inf,Bt878cap.sys\nwin.ini,Bt878cap.sys\n"
                 "[DestinationDirs]\n");
    for (const char* folder : {"17", "10"}) {
        SCOPED_TRACE(std::string("DestinationDirs ") + folder);
        const fs::path package =
            packageFolder(std::string("p") + folder,
                          replaced(inf, "DefaultDestDir=12",
                                   std::string("DefaultDestDir=12\nPlanted.CopyFiles=") + folder));
        EXPECT_EQ(run(package, "-i"), 1);
        EXPECT_EQ(textOf(store / "oem0.inf"), foreign);
        EXPECT_EQ(textOf(store / "oem0.pnf"), "C:\\other");
        EXPECT_FALSE(fs::exists(store / "oem7.inf"));
        EXPECT_FALSE(fs::exists(drive() / "WINDOWS/oem0.inf"));
        EXPECT_FALSE(fs::exists(drive() / "WINDOWS/win.ini"));
        EXPECT_EQ(run(package, "/u"), 0);
        EXPECT_EQ(run(package, "/u"), 0);
        EXPECT_EQ(filesIn(store), (std::vector<std::string>{"oem0.inf", "oem0.pnf"}));
        EXPECT_EQ(textOf(store / "oem0.inf"), foreign);
    }
}

// While another process keeps exchanging the drivers folder with a link to a folder outside the
// machine, twenty rounds of removal and installation write, read and delete nothing out there.
TEST_F(UnattendedRun, FolderSwappedForALinkDuringTheRunsLeadsNowhereOutside) {
    const fs::path package = packageFolder("p", "");
    ASSERT_EQ(run(package, "-i"), 0);
    const fs::path swap = drivers().parent_path() / "drivers.swap";
    fs::create_directory_symlink(outside_, swap);
    const std::string folderName = drivers().string(), linkName = swap.string();
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        // Only system calls here: the parent has threads.
        const timespec pause{0, 500000};
        for (;;) {
            renameat2(AT_FDCWD, folderName.c_str(), AT_FDCWD, linkName.c_str(), RENAME_EXCHANGE);
            nanosleep(&pause, nullptr);
        }
    }
    for (int round = 0; round < 20; ++round) {
        run(package, "/u");
        run(package, "-i");
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    if (fs::is_symlink(drivers()))
        renameat2(AT_FDCWD, drivers().c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    ASSERT_FALSE(fs::is_symlink(drivers()));
    fs::remove(swap);
    // The machine is whole again for a run without interference.
    EXPECT_EQ(run(package, "/u"), 0);
    EXPECT_EQ(run(package, "-i"), 0);
    EXPECT_TRUE(boardsWork());
}

// A device is installed only when the host can load its driver: a service binary whose name the
// host refuses, or a file that is no module, leaves the board without a driver and the run fails.
TEST_F(UnattendedRun, DriverTheHostCannotLoadIsAFailedInstallation) {
    const std::string inf = shippedInf();
    const std::pair<const char*, std::string> cases[] = {
        {"a blank in the service binary's name",
         replaced(replaced(inf, "[Bt878cap.CopyFiles]\nBt878cap.sys\n",
                           "[Bt878cap.CopyFiles]\n\"Bt878 cap.sys\",Bt878cap.sys\n"),
                  "ServiceBinary=%12%\\Bt878cap.sys", "ServiceBinary=%12%\\Bt878 cap.sys")},
        {"a file that is no module", ""},
    };
    int n = 0;
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        const fs::path package = packageFolder("p" + std::to_string(n++), text);
        if (text.empty())
            std::ofstream(package / "Bt878cap.sys") << "not a module";
        EXPECT_EQ(run(package, "-i"), 1);
        EXPECT_FALSE(boardsWork());
    }
    // The shipped package works.
    EXPECT_EQ(run(packageFolder("good", ""), "-i"), 0);
    EXPECT_TRUE(boardsWork());
}

// The removal takes away every file the installed package copied, in the drivers folder and the
// system folder, whatever its name; the run then reports success truthfully.
TEST_F(UnattendedRun, RemovalTakesAwayWhatThePackageCopied) {
    const std::string inf = replaced(
        replaced(
            replaced(shippedInf(), "CopyFiles=Bt878cap.CopyFiles",
                     "CopyFiles=Bt878cap.CopyFiles,Extra.CopyFiles,System.CopyFiles"),
            "[Bt878cap.CopyFiles]\nBt878cap.sys\n",
            "[Bt878cap.CopyFiles]\nBt878cap.sys\n[Extra.CopyFiles]\nOther.sys\n\"Bt878 cap.sys\",Other.sys\n"
            "[System.CopyFiles]\nBt878cap.sys\n"),
        "DefaultDestDir=12", "DefaultDestDir=12\nSystem.CopyFiles=11");
    const fs::path package = packageFolder("p", inf);
    std::ofstream(package / "Other.sys") << "a second file of the package";
    ASSERT_EQ(run(package, "-i"), 0);
    const fs::path system = drivers().parent_path();
    ASSERT_EQ(filesIn(drivers()), (std::vector<std::string>{"Bt878 cap.sys", "Bt878cap.sys", "Other.sys"}));
    ASSERT_EQ(filesIn(system), std::vector<std::string>{"Bt878cap.sys"});
    EXPECT_EQ(run(package, "/u"), 0);
    EXPECT_EQ(filesIn(drivers()), std::vector<std::string>{});
    EXPECT_EQ(filesIn(system), std::vector<std::string>{});
    EXPECT_EQ(filesIn(drive() / "WINDOWS/inf"), std::vector<std::string>{});
}

namespace {

// The shipped package with a second copy section whose source is Second.sys.
std::string twoSectionInf() {
    return replaced(replaced(shippedInf(), "CopyFiles=Bt878cap.CopyFiles",
                             "CopyFiles=Bt878cap.CopyFiles,Second.CopyFiles"),
                    "[DestinationDirs]\n", "[Second.CopyFiles]\nSecond.sys\n[DestinationDirs]\n");
}

void replaceInf(const fs::path& package, const std::string& text) {
    std::ofstream(package / "Bt878cap.inf", std::ios::binary | std::ios::trunc) << text;
}

// A package an installation refuses, made so in its folder; `outside` holds an INF of the shipped
// text and a file of the driver's name that must not be reached.
struct RefusedPackage {
    const char* name;
    void (*prepare)(const fs::path& package, const fs::path& outside);
};

void PrintTo(const RefusedPackage& p, std::ostream* out) {
    *out << p.name;
}

const RefusedPackage kRefusedPackages[] = {
    {"InfLinkedOutside",
     [](const fs::path& p, const fs::path& outside) {
         fs::remove(p / "Bt878cap.inf");
         fs::create_symlink(outside / "Bt878cap.inf", p / "Bt878cap.inf");
     }},
    {"InfAFifo",
     [](const fs::path& p, const fs::path&) {
         fs::remove(p / "Bt878cap.inf");
         ASSERT_EQ(mkfifo((p / "Bt878cap.inf").c_str(), 0644), 0);
     }},
    {"InfLinkedToDevZero",
     [](const fs::path& p, const fs::path&) {
         fs::remove(p / "Bt878cap.inf");
         fs::create_symlink("/dev/zero", p / "Bt878cap.inf");
     }},
    {"InfACharacterDevice",
     [](const fs::path& p, const fs::path&) {
         fs::remove(p / "Bt878cap.inf");
         if (mknod((p / "Bt878cap.inf").c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
             fs::create_symlink("/dev/null", p / "Bt878cap.inf"); // no right to make one
     }},
    {"SecondSourceALink",
     [](const fs::path& p, const fs::path& outside) {
         replaceInf(p, twoSectionInf());
         fs::create_symlink(outside / "passwd", p / "Second.sys");
     }},
    {"SecondSourceMissing", [](const fs::path& p, const fs::path&) { replaceInf(p, twoSectionInf()); }},
    {"ModuleAHardLinkToAnOutsideFile",
     [](const fs::path& p, const fs::path& outside) {
         fs::remove(p / "Bt878cap.so");
         fs::create_hard_link(outside / "Bt878cap.sys", p / "Bt878cap.sys");
     }},
    {"PackageLongerThan10000Bytes",
     [](const fs::path& p, const fs::path&) {
         std::string text = shippedInf();
         while (text.size() <= 10000)
             text += "; a comment that makes the package longer than the removal reads\n";
         replaceInf(p, text);
     }},
};

// A refused package on a machine without the driver (the standard machine) or with it installed.
class RefusedPackages : public UnattendedRun,
                        public ::testing::WithParamInterface<std::tuple<RefusedPackage, bool>> {};

} // namespace

// An installation that fails leaves the machine root as it found it, and never ends by a signal: an
// INF that is a link, a FIFO or a device, a package refused in its second copy section, a module
// refused after it was found to be another file's hard link, a package past the size the removal
// reads. On a machine whose capture worked, it still works after the run.
TEST_P(RefusedPackages, FailedInstallationLeavesTheRootAsItFoundIt) {
    const auto& [refused, installed] = GetParam();
    std::ofstream(outside_ / "Bt878cap.inf") << shippedInf();
    before_ = contentsOf(outside_);
    const fs::path good = packageFolder("good", "");
    if (installed)
        ASSERT_EQ(run(good, "-i"), 0);
    else
        standardMachine();
    const fs::path package = packageFolder("p", "");
    refused.prepare(package, outside_);
    const auto before = contentsOf(root_.path());
    EXPECT_EQ(run(package, "-i"), 1);
    EXPECT_EQ(differences(before, contentsOf(root_.path())), std::vector<std::string>{});
    EXPECT_EQ(boardsWork(), installed);
    // The same root takes the shipped package, and gives it back.
    EXPECT_EQ(run(good, "-i"), 0);
    EXPECT_TRUE(boardsWork());
    EXPECT_EQ(run(good, "/u"), 0);
    EXPECT_EQ(filesIn(drive() / "WINDOWS/inf"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Packages, RefusedPackages,
                         ::testing::Combine(::testing::ValuesIn(kRefusedPackages), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "OnAWorkingMachine" : "OnTheStandardMachine");
                         });

namespace {

// A folder of the drive on a file system of its own, as the Windows folders of a machine can lie
// on several disks: a tmpfs mounted over it for the test.
struct FolderOnItsOwnDisk {
    const char* name;
    const char* folder; // below the machine root
};

void PrintTo(const FolderOnItsOwnDisk& f, std::ostream* out) {
    *out << f.name;
}

const FolderOnItsOwnDisk kFoldersOnTheirOwnDisks[] = {
    {"Inf", "drive_c/WINDOWS/inf"},
    {"DriveC", "drive_c"},
    {"Drivers", "drive_c/WINDOWS/system32/drivers"},
    {"System32", "drive_c/WINDOWS/system32"},
};

class OtherFileSystem : public UnattendedRun, public ::testing::WithParamInterface<FolderOnItsOwnDisk> {
  protected:
    void SetUp() override {
        UnattendedRun::SetUp();
        mountPoint_ = root_.path() / GetParam().folder;
        fs::create_directories(mountPoint_);
        if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") != 0)
            GTEST_SKIP() << "no right to mount a file system over " << GetParam().folder << ": "
                         << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        UnattendedRun::TearDown();
    }

    fs::path mountPoint_;
    bool mounted_ = false;
};

} // namespace

// With a folder of the drive on another file system than the machine root, the installation works
// on a fresh machine, on one whose capture works and after a removal; one that fails (its package
// refused after the removal that begins it) leaves the root as it found it, capture still working;
// one killed while it keeps the machine's state is repaired by the next, and nothing kept of a job
// stays.
TEST_P(OtherFileSystem, InstallationWorksAndAFailedOneIsTakenBack) {
    const fs::path package = packageFolder("p", "");
    for (const char* flag : {"-i", "-i", "/u", "-i"}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(run(package, flag), 0);
        EXPECT_EQ(boardsWork(), std::string(flag) == "-i");
    }
    const fs::path refused = packageFolder("refused", twoSectionInf());
    const auto before = contentsOf(root_.path());
    EXPECT_EQ(run(refused, "-i"), 1);
    EXPECT_EQ(differences(before, contentsOf(root_.path())), std::vector<std::string>{});
    EXPECT_TRUE(boardsWork());
    const Ending killed = runToEnd(package / "DrvRefresh", {"-i"}, disk("ZEL_FULL_DISK_KILL_AT=2"));
    EXPECT_EQ(killed.signal, SIGKILL) << killed;
    EXPECT_EQ(run(package, "-i"), 0);
    EXPECT_TRUE(boardsWork());
    EXPECT_FALSE(fs::exists(root_.path() / "setup-undo"));
    EXPECT_EQ(run(package, "/u"), 0);
    EXPECT_EQ(filesIn(drive() / "WINDOWS/inf"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(drivers() / "Bt878cap.sys"));
}

INSTANTIATE_TEST_SUITE_P(Folders, OtherFileSystem, ::testing::ValuesIn(kFoldersOnTheirOwnDisks),
                         [](const auto& info) { return std::string(info.param.name); });

// The registry cannot be written when the installation enumerates the new devices (its lock file
// has become a folder): the run ends with exit 1 and the root as it was, never with an abort.
TEST_F(UnattendedRun, RegistryWriteFailingAtEnumerationFailsTheRun) {
    standardMachine();
    const fs::path package = packageFolder("p", "");
    // Devices the system has not met yet: the enumeration is the run's first registry write.
    zel::reg::Key::open("HKLM\\SYSTEM\\CurrentControlSet\\Enum")->deleteSubKey("PCI");
    const fs::path lock = zel::reg::detail::storeFilePath(zel::reg::Hive::LocalMachine).string() + ".lock";
    fs::remove(lock);
    fs::create_directory(lock);
    const auto before = contentsOf(root_.path());
    EXPECT_EQ(run(package, "-i"), 1);
    EXPECT_EQ(differences(before, contentsOf(root_.path())), std::vector<std::string>{});
    fs::remove(lock);
    EXPECT_EQ(run(package, "-i"), 0);
    EXPECT_TRUE(boardsWork());
}

// A job lock that cannot be had for another reason than another copy's job: neither run does its
// job or reports success (exit 1), and the machine stays as it was, its driver working.
class UnattendedRunRefusedJobLock : public UnattendedRun,
                                    public ::testing::WithParamInterface<zel::os::test::Planter> {};

TEST_P(UnattendedRunRefusedJobLock, FailsTheRunsAndChangesNothing) {
    SKIP_UNLESS_PLANTABLE(GetParam());
    const fs::path package = packageFolder("p", "");
    ASSERT_EQ(run(package, "-i"), 0);
    for (const auto& refusal : zel::os::test::lockRefusalsBy(GetParam())) {
        SCOPED_TRACE(refusal.what);
        ASSERT_FALSE(refusal.plant(root_.path(), "DrvRefreshJob").empty());
        const auto before = contentsOf(root_.path());
        for (const char* flag : {"-i", "/u"})
            EXPECT_EQ(run(package, flag), 1) << flag;
        EXPECT_EQ(differences(before, contentsOf(root_.path())), std::vector<std::string>{});
        zel::os::test::clearLockRefusal(root_.path());
        EXPECT_TRUE(boardsWork());
    }
}
INSTANTIATE_TEST_SUITE_P(Planters, UnattendedRunRefusedJobLock, zel::os::test::kPlanters,
                         zel::os::test::planterName);

// A registry folder that cannot be made (a file stands in its place) is a registry failure like
// any other: both runs end with exit 1, never with an abort.
TEST_F(UnattendedRun, RegistryFolderThatIsAFileFailsTheRuns) {
    const fs::path package = packageFolder("p", "");
    const fs::path registry = root_.path() / "registry";
    fs::remove_all(registry);
    std::ofstream(registry) << "not a folder";
    for (const char* flag : {"/u", "-i"})
        EXPECT_EQ(run(package, flag), 1) << flag;
    EXPECT_EQ(textOf(registry), "not a folder");
}

namespace {

// The capture driver's module cut at the start of its second loadable segment, its section headers
// put back after the cut: its header and symbols are whole, its code and data lie past the end.
std::string cutModule() {
    std::string bytes = textOf(zel::os::programFolder() / "Bt878cap.so");
    Elf64_Ehdr h{};
    std::memcpy(&h, bytes.data(), sizeof h);
    std::vector<uint64_t> loads;
    for (size_t i = 0; i < h.e_phnum; ++i) {
        Elf64_Phdr p{};
        std::memcpy(&p, bytes.data() + h.e_phoff + i * sizeof p, sizeof p);
        if (p.p_type == PT_LOAD)
            loads.push_back(p.p_offset);
    }
    std::sort(loads.begin(), loads.end());
    EXPECT_GE(loads.size(), 2u);
    const std::string sections = bytes.substr(h.e_shoff, size_t(h.e_shnum) * h.e_shentsize);
    bytes.resize(loads.size() > 1 ? loads[1] : bytes.size());
    h.e_shoff = bytes.size();
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes + sections;
}

// A shape of the machine root that a user or another program can leave: set up on a machine with
// the capture driver installed, then the real programs run on it.
struct RootShape {
    const char* name;
    const char* linked; // the entry below the root made a link outside: to what it held, moved there,
                        // or for the folders the programs make and the lock, to nothing yet
    bool moduleOutside; // the copy outside holds a driver module in Bt878cap.sys's place
    bool installs;      // whether "-i" can still succeed
};

void PrintTo(const RootShape& shape, std::ostream* out) {
    *out << shape.name;
}

const RootShape kRootShapes[] = {
    {"DriveLink", "drive_c", true, false},
    {"WindowsLink", "drive_c/WINDOWS", true, false},
    {"System32Link", "drive_c/WINDOWS/system32", true, false},
    {"DriversLink", "drive_c/WINDOWS/system32/drivers", true, false},
    {"ModuleLink", "drive_c/WINDOWS/system32/drivers/Bt878cap.sys", true, true},
    {"RegistryLink", "registry", false, false},
    {"LockFileLink", "registry/HKEY_LOCAL_MACHINE.hive.lock", false, false},
    {"LogsLink", "logs/", false, true},
    {"LocksLink", "locks/", false, false}, // no lock through a link: no job
    {"ModuleCutInsideItsSegments", nullptr, false, false},
};

class RootShapes : public UnattendedRun, public ::testing::WithParamInterface<RootShape> {
  protected:
    void SetUp() override {
        UnattendedRun::SetUp();
        marker_ = outside_ / "loaded";
        setenv("ZEL_TEST_LOADED_MARKER", marker_.c_str(), 1);
        package_ = packageFolder("p", "");
        ASSERT_EQ(run(package_, "-i"), 0);
        ASSERT_TRUE(boardsWork());
    }
    void TearDown() override {
        unsetenv("ZEL_TEST_LOADED_MARKER");
        UnattendedRun::TearDown();
    }

    // Moves the entry outside and leaves a link to it in its place; a folder the programs make
    // ("logs/") is linked to an empty one, a lock file to a file that is not there.
    void linkOutside(const std::string& entry, bool moduleOutside) {
        const bool made = entry.ends_with('/');
        const fs::path inside = root_.path() / (made ? entry.substr(0, entry.size() - 1) : entry),
                       outside = outside_ / inside.filename();
        std::error_code ec;
        if (made || entry.ends_with(".lock"))
            fs::remove_all(inside, ec);
        else
            fs::rename(inside, outside);
        if (made)
            fs::create_directories(outside);
        fs::create_symlink(outside, inside);
        if (moduleOutside) {
            const std::string drivers = "drive_c/WINDOWS/system32/drivers";
            const fs::path module = entry.ends_with(".sys")
                                        ? outside
                                        : outside / drivers.substr(entry.size()).erase(0, 1) / "Bt878cap.sys";
            fs::copy_file(zel::os::programFolder() / "ZelOutsideModule.so", module,
                          fs::copy_options::overwrite_existing);
        }
        if (entry == "registry")
            fs::permissions(outside, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    }

    // Runs a program to its end; one that ends by a signal fails the test (-1).
    int finish(const std::string& program, const std::vector<std::string>& args) {
        const Ending e = runToEnd(program, args);
        EXPECT_EQ(e.signal, 0) << program << " ended by a signal";
        return e.signal ? -1 : e.code;
    }
    // A program that opens a capture device: the driver host starts in it and loads what is
    // installed. 0, or 1 when no device answers, or 2 when the echo fails; never killed.
    int captureClient() {
        return finish((zel::os::programFolder() / "kernel_open_helper").string(),
                      {"\\\\.\\ZelTestBtDevice0"});
    }
    int drvRefresh(const fs::path& package, const std::string& flag) {
        return finish((package / "DrvRefresh").string(), {flag});
    }

    fs::path marker_, package_;
};

} // namespace

// Nothing outside the machine root is loaded, written or changed, and no program hangs or dies,
// whatever stands in the root's way: a link at each level of the drivers' path, the registry folder
// or its lock a link, a module whose segments run past its end.
TEST_P(RootShapes, ProgramsStayInsideTheRoot) {
    const RootShape& shape = GetParam();
    fs::path package = package_;
    if (shape.linked) {
        linkOutside(shape.linked, shape.moduleOutside);
    } else {
        const std::string cut = cutModule();
        std::ofstream(drivers() / "Bt878cap.sys", std::ios::binary | std::ios::trunc) << cut;
        package = packageFolder("cut", "", false);
        std::ofstream(package / "Bt878cap.so", std::ios::binary) << cut;
    }
    before_ = contentsOf(outside_);

    EXPECT_LE(unsigned(captureClient()), 2u);
    EXPECT_EQ(drvRefresh(package, "-i"), shape.installs ? 0 : 1);
    EXPECT_LE(unsigned(captureClient()), 2u);
    EXPECT_LE(unsigned(drvRefresh(package, "/u")), 1u);
    EXPECT_LE(unsigned(captureClient()), 2u);
    EXPECT_FALSE(fs::exists(marker_)) << textOf(marker_);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RootShapes, ::testing::ValuesIn(kRootShapes),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

const char* kFiveChips =
    R"({"cameras": [{"id": "c1"}, {"id": "c2"}, {"id": "c3"}, {"id": "c4"}, {"id": "c5"}],
  "pci": [{"type": "bt878-quad", "bus": 2, "slot": 0,
           "chips": [{"inputs": ["c1"]}, {"inputs": ["c2"]}, {"inputs": ["c3"]}, {"inputs": ["c4"]}]},
          {"type": "bt878", "bus": 3, "slot": 1, "inputs": ["c5"]}]})";

// The machine root on a small disk, for a machine of five capture chips (a module written once per
// chip would need five times its room): a disk that refuses one write, gives little room, or kills
// the program at one write (full_disk.cpp, preloaded into the program).
class SmallDisk : public UnattendedRun {
  protected:
    void SetUp() override {
        UnattendedRun::SetUp();
        std::ofstream(root_.path() / "hardware/machine.json", std::ios::trunc) << kFiveChips;
        zel::hw::Machine::load(root_.path() / "hardware/machine.json")->writePnpEntries();
        package_ = packageFolder("p", "");
    }
    // The number of writes of a run (that must succeed).
    long writesOf(const std::string& flag) {
        const fs::path count = packages_ / "count";
        EXPECT_EQ(run(package_, flag, disk("ZEL_FULL_DISK_COUNT=" + count.string())), 0) << flag;
        long n = 0;
        std::ifstream(count) >> n;
        return n;
    }
    // An installation on the disk: it installs whole, or fails and leaves the root as it found it.
    // Its exit code.
    int installWholeOrNotAtAll(const std::string& setting, bool workedBefore) {
        SCOPED_TRACE(setting);
        const auto before = contentsOf(root_.path());
        const int code = run(package_, "-i", disk(setting));
        if (code == 0) {
            EXPECT_TRUE(boardsWork());
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(differences(before, contentsOf(root_.path())), std::vector<std::string>{});
            EXPECT_EQ(boardsWork(), workedBefore);
        }
        return code;
    }
    // The state a whole run leaves: installed (or removed), one package in the store (or none),
    // nothing kept of a job.
    void expectWhole(bool installed) {
        EXPECT_EQ(boardsWork(), installed);
        EXPECT_EQ(filesIn(drive() / "WINDOWS/inf").size(), installed ? 2u : 0u); // oem0.inf, oem0.pnf
        EXPECT_EQ(fs::exists(drivers() / "Bt878cap.sys"), installed);
        EXPECT_FALSE(fs::exists(root_.path() / "setup-undo"));
    }

    // A removal takes the drivers whole (exit 0), or ends with exit 1 leaving every device that
    // still stands its driver: its module, its package and its service, so that it still works.
    void expectRemovalWholeOrStandingDevicesWork(int code) {
        if (code == 0) {
            expectWhole(false);
            return;
        }
        EXPECT_EQ(code, 1);
        const auto stored = zel::setup::oemInfNames();
        for (const auto& node : zel::setup::deviceNodes()) {
            if (!node.present)
                continue;
            EXPECT_EQ(zel::setup::deviceProblem(node.instanceId), 0u) << node.instanceId << " lost its driver";
            EXPECT_NE(std::find(stored.begin(), stored.end(), node.infName), stored.end())
                << node.instanceId << " lost its package " << node.infName;
        }
    }
    size_t presentDevices() {
        const auto nodes = zel::setup::deviceNodes();
        return size_t(std::count_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.present; }));
    }

    fs::path package_;
};

// Room on the disk by the size of the driver's module.
struct Room {
    const char* name;
    double modules; // times the module's size
    uintmax_t plus; // and bytes
    bool enough;    // for an installation on the machine of five chips
};

void PrintTo(const Room& room, std::ostream* out) {
    *out << room.name;
}

const Room kRooms[] = {
    {"None", 0, 0, false},          {"Twelve KB", 0, 12 << 10, false},
    {"HalfAModule", 0.5, 0, false}, {"OneModuleAndALittle", 1, 64 << 10, true},
    {"Ample", 4, 0, true},
};

class DiskRoom : public SmallDisk, public ::testing::WithParamInterface<std::tuple<Room, bool>> {};

} // namespace

// On a disk with little room an installation either installs whole or fails with exit 1 and leaves
// the root as it found it: no package, companion or module left behind, and a machine whose capture
// worked still works. The module is written once, so one module's room is enough for five chips.
TEST_P(DiskRoom, InstallationIsWholeOrNothing) {
    const auto& [room, workedBefore] = GetParam();
    if (workedBefore) {
        ASSERT_EQ(run(package_, "-i"), 0);
    } else {
        standardMachine();
    }
    const uintmax_t module = fs::file_size(package_ / "Bt878cap.so");
    const auto bytes = uintmax_t(double(module) * room.modules) + room.plus;
    const int code = installWholeOrNotAtAll("ZEL_FULL_DISK_FREE=" + std::to_string(bytes), workedBefore);
    if (room.enough) {
        EXPECT_EQ(code, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, DiskRoom, ::testing::Combine(::testing::ValuesIn(kRooms), ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).name;
                             std::erase(name, ' ');
                             return name +
                                    (std::get<1>(info.param) ? "OnAWorkingMachine" : "OnTheStandardMachine");
                         });

namespace {

// Writes of an installation fail one at a time, a share of them in each test: kShares tests together
// try every kStride-th write from the first (every write costs the suite about ten minutes of a
// two-core machine).
constexpr int kShares = 4;
constexpr int kStride = 3;
class FailingWrite : public SmallDisk, public ::testing::WithParamInterface<int> {};

} // namespace

// On a machine whose capture works, an installation whose N-th write fails (for every N) either
// installs whole or fails with exit 1, the root as it was and capture still working.
TEST_P(FailingWrite, InstallationIsWholeOrNothing) {
    ASSERT_EQ(run(package_, "-i"), 0);
    const long writes = writesOf("-i");
    ASSERT_GT(writes, kShares);
    int failed = 0;
    for (long n = 1 + (GetParam() - 1) * kStride; n <= writes; n += kShares * kStride)
        failed += installWholeOrNotAtAll("ZEL_FULL_DISK_FAIL_AT=" + std::to_string(n), true) != 0;
    EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Shares, FailingWrite, ::testing::Range(1, kShares + 1), ::testing::PrintToStringParamName());

// A removal whose N-th write fails (for every N: the devices' own removals, one of several among
// them, the packages, the clean-up) takes the drivers whole, or leaves every device it could not
// remove working; the installation after it works.
TEST_P(FailingWrite, RemovalIsWholeOrLeavesTheDevicesItKeepsWorking) {
    ASSERT_EQ(run(package_, "-i"), 0);
    const long writes = writesOf("/u");
    ASSERT_GT(writes, kShares);
    int failed = 0;
    for (long n = GetParam(); n <= writes; n += kShares) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
        ASSERT_EQ(run(package_, "-i"), 0);
        const int code = run(package_, "/u", disk("ZEL_FULL_DISK_FAIL_AT=" + std::to_string(n)));
        failed += code != 0;
        expectRemovalWholeOrStandingDevicesWork(code);
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(run(package_, "-i"), 0);
    EXPECT_TRUE(boardsWork());
}

// On a disk with little room a removal takes the drivers whole, or leaves every device it could
// not remove working (exit 1); with less room than the registry needs (but enough for the
// clean-up's few lines) it removes no device. The installation after it works.
TEST_F(SmallDisk, RemovalOnAFullDiskLeavesTheDevicesItKeepsWorking) {
    const uintmax_t module = fs::file_size(package_ / "Bt878cap.so");
    ASSERT_EQ(run(package_, "-i"), 0);
    const uintmax_t registry = fs::file_size(zel::reg::detail::storeFilePath(zel::reg::Hive::LocalMachine));
    const std::pair<const char*, uintmax_t> rooms[] = {{"none", 0},
                                                       {"half the registry", registry / 2},
                                                       {"the registry and a little", registry + 4096},
                                                       {"ample", 4 * module}};
    for (const auto& [name, bytes] : rooms) {
        SCOPED_TRACE(name);
        ASSERT_EQ(run(package_, "-i"), 0);
        const int code = run(package_, "/u", disk("ZEL_FULL_DISK_FREE=" + std::to_string(bytes)));
        expectRemovalWholeOrStandingDevicesWork(code);
        if (bytes < registry) {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(presentDevices(), 5u);
        }
        if (bytes > module) {
            EXPECT_EQ(code, 0);
        }
    }
    EXPECT_EQ(run(package_, "-i"), 0);
    EXPECT_TRUE(boardsWork());
}

// A registry that cannot be written (its folder on a read-only mount) lets no device go: the
// removal fails (exit 1) and changes nothing, the driver still works, and once the registry can be
// written again the installation works.
TEST_F(SmallDisk, RemovalWithARegistryThatCannotBeWrittenChangesNothing) {
    ASSERT_EQ(run(package_, "-i"), 0);
    const fs::path registry = root_.path() / "registry";
    if (::mount(registry.c_str(), registry.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no right to mount the registry folder read-only (only the system may): "
                     << std::strerror(errno);
    const bool readOnly =
        ::mount(nullptr, registry.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    const int error = errno;
    int code = -1;
    std::vector<std::string> changed;
    if (readOnly) {
        const auto before = contentsOf(root_.path());
        code = run(package_, "/u");
        changed = differences(before, contentsOf(root_.path()));
    }
    ::umount2(registry.c_str(), MNT_DETACH);
    ASSERT_TRUE(readOnly) << std::strerror(error);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(changed, std::vector<std::string>{});
    EXPECT_EQ(presentDevices(), 5u);
    EXPECT_TRUE(boardsWork());
    EXPECT_EQ(run(package_, "-i"), 0);
    EXPECT_TRUE(boardsWork());
}

// DrvRefresh killed at points of an installation or a removal: the next run of the same kind gives a
// whole state, and nothing the killed run kept of the machine stays.
TEST_F(SmallDisk, KilledRunIsRepairedByTheNextOne) {
    for (const char* flag : {"-i", "/u"}) {
        ASSERT_EQ(run(package_, "-i"), 0);
        const long writes = writesOf(flag);
        for (const long at : {1L, writes / 3, 2 * writes / 3, writes}) {
            SCOPED_TRACE(std::string(flag) + " killed at write " + std::to_string(at));
            ASSERT_EQ(run(package_, "-i"), 0);
            const Ending killed = runToEnd(package_ / "DrvRefresh", {flag},
                                           disk("ZEL_FULL_DISK_KILL_AT=" + std::to_string(at)));
            EXPECT_EQ(killed.signal, SIGKILL) << killed;
            EXPECT_EQ(run(package_, flag), 0);
            expectWhole(std::string(flag) == "-i");
        }
    }
}

namespace {

// An input far past any size the programs take, put in place on a machine whose capture works.
struct OversizedInput {
    const char* name;
    const char* file; // below the machine root
    uintmax_t size;
    bool sparse; // made by extending the file (no bytes on the disk), else written
};

void PrintTo(const OversizedInput& input, std::ostream* out) {
    *out << input.name;
}

const OversizedInput kOversizedInputs[] = {
    {"HiveOf3GB", "registry/HKEY_LOCAL_MACHINE.hive", uintmax_t(3) << 30, true},
    {"DescriptionOf20MB", "hardware/machine.json", uintmax_t(20) << 20, false},
};

class OversizedInputs : public UnattendedRun, public ::testing::WithParamInterface<OversizedInput> {};

} // namespace

// A registry store of 3 GB and a machine description of 20 MB are refused at once, by their size:
// DrvRefresh's installation and removal, a capture client and reg each end with an error (the
// runs' processor time is bounded), never by a signal, and the file stays as it is.
TEST_P(OversizedInputs, AreRefusedByTheirSize) {
    const OversizedInput& input = GetParam();
    const fs::path package = packageFolder("p", "");
    ASSERT_EQ(run(package, "-i"), 0);
    const fs::path file = root_.path() / input.file;
    if (input.sparse) {
        std::ofstream(file, std::ios::trunc) << "";
        fs::resize_file(file, input.size);
    } else {
        std::ofstream(file, std::ios::trunc) << "{\"comment\": \"" << std::string(input.size, 'x') << "\"}";
    }
    const auto before = contentsOf(root_.path() / "drive_c");
    EXPECT_EQ(run(package, "-i"), 1);
    EXPECT_EQ(differences(before, contentsOf(root_.path() / "drive_c")), std::vector<std::string>{});
    EXPECT_EQ(run(package, "/u"), 1);
    const fs::path output = packages_ / "output";
    const Ending client =
        runToEnd(zel::os::programFolder() / "kernel_open_helper", {"\\\\.\\ZelTestBtDevice0"}, {}, output);
    EXPECT_EQ(client.signal, 0);
    EXPECT_NE(client.code, 0) << textOf(output);
    if (input.sparse) {
        const Ending reg = runToEnd(zel::os::programFolder() / "reg", {"query", "HKLM\\SYSTEM"}, {}, output);
        EXPECT_EQ(reg.signal, 0);
        EXPECT_EQ(reg.code, 1);
        EXPECT_NE(textOf(output).find("more than a store may hold (256 MB)"), std::string::npos)
            << textOf(output);
    }
    EXPECT_EQ(fs::file_size(file) >= input.size, true);
}

INSTANTIATE_TEST_SUITE_P(Inputs, OversizedInputs, ::testing::ValuesIn(kOversizedInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// A package of the store replaced by a link: the removal never reads through it, and names what it
// leaves (the link and its companion), failing the run instead of reporting success.
TEST_F(UnattendedRun, RemovalNamesAStoredPackageThatIsALink) {
    const fs::path package = packageFolder("p", "");
    ASSERT_EQ(run(package, "-i"), 0);
    const fs::path store = drive() / "WINDOWS/inf";
    std::ofstream(outside_ / "oem0.inf") << textOf(store / "oem0.inf");
    before_ = contentsOf(outside_);
    fs::remove(store / "oem0.inf");
    fs::create_symlink(outside_ / "oem0.inf", store / "oem0.inf");
    EXPECT_EQ(run(package, "/u"), 1);
    EXPECT_TRUE(fs::is_symlink(store / "oem0.inf"));
    EXPECT_TRUE(fs::exists(store / "oem0.pnf"));
}
