// The real DrvRefresh program run unattended ("-i", "/u") on a machine of one single-chip board,
// with driver packages and links that a user or another program can put in its way: it stays
// inside the machine root, leaves the driver store to the system, counts a driver as installed
// only when the host can load it, and takes away what its package put on the machine.
#include "platform/hw/machine.h"
#include "platform/os/machine_root.h"
#include "platform/os/process.h"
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
#include <sstream>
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
    int run(const fs::path& folder, const std::string& flag) {
        const auto r = zel::os::startProgram((folder / "DrvRefresh").string(), {flag}, true);
        EXPECT_TRUE(r.started) << r.error;
        return r.exitCode;
    }
    // A run that may hang: stopped after a minute, which fails the test (-1).
    int runBounded(const fs::path& folder, const std::string& flag) {
        const auto r = zel::os::startProgram((folder / "DrvRefresh").string(), {flag}, false);
        EXPECT_TRUE(r.started) << r.error;
        if (!r.started)
            return -1;
        if (const auto code = zel::os::waitProgram(r.pid, 60000))
            return *code;
        kill(r.pid, SIGKILL);
        waitpid(r.pid, nullptr, 0);
        ADD_FAILURE() << "DrvRefresh " << flag << " did not end";
        return -1;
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

// An installation that fails leaves the machine root as it found it, and never hangs or aborts:
// an INF that is a link, a FIFO or a device, a package refused in its second copy section, a module
// refused after it was found to be another file's hard link, a package past the size the removal
// reads. Each run starts from the root the previous one left, so each leaves exactly that.
TEST_F(UnattendedRun, FailedInstallationLeavesTheRootAsItFoundIt) {
    std::ofstream(outside_ / "Bt878cap.inf") << shippedInf();
    before_ = contentsOf(outside_);
    const std::string twoSections =
        replaced(replaced(shippedInf(), "CopyFiles=Bt878cap.CopyFiles",
                          "CopyFiles=Bt878cap.CopyFiles,Second.CopyFiles"),
                 "[DestinationDirs]\n", "[Second.CopyFiles]\nSecond.sys\n[DestinationDirs]\n");
    std::string longInf = shippedInf();
    while (longInf.size() <= 10000)
        longInf += "; a comment that makes the package longer than the removal reads\n";
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"the INF a link to an outside INF",
         [&](const fs::path& p) {
             fs::remove(p / "Bt878cap.inf");
             fs::create_symlink(outside_ / "Bt878cap.inf", p / "Bt878cap.inf");
         }},
        {"the INF a FIFO",
         [](const fs::path& p) {
             fs::remove(p / "Bt878cap.inf");
             ASSERT_EQ(mkfifo((p / "Bt878cap.inf").c_str(), 0644), 0);
         }},
        {"the INF a link to /dev/zero",
         [](const fs::path& p) {
             fs::remove(p / "Bt878cap.inf");
             fs::create_symlink("/dev/zero", p / "Bt878cap.inf");
         }},
        {"the INF a character device",
         [](const fs::path& p) {
             fs::remove(p / "Bt878cap.inf");
             if (mknod((p / "Bt878cap.inf").c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
                 fs::create_symlink("/dev/null", p / "Bt878cap.inf"); // no right to make one
         }},
        {"the second copy section's source a link",
         [&](const fs::path& p) {
             std::ofstream(p / "Bt878cap.inf", std::ios::binary) << twoSections;
             fs::create_symlink(outside_ / "passwd", p / "Second.sys");
         }},
        {"the second copy section's source missing",
         [&](const fs::path& p) { std::ofstream(p / "Bt878cap.inf", std::ios::binary) << twoSections; }},
        {"the module a hard link to an outside file",
         [&](const fs::path& p) {
             fs::remove(p / "Bt878cap.so");
             fs::create_hard_link(outside_ / "Bt878cap.sys", p / "Bt878cap.sys");
         }},
        {"the package longer than 10,000 bytes",
         [&](const fs::path& p) { std::ofstream(p / "Bt878cap.inf", std::ios::binary) << longInf; }},
    };
    standardMachine();
    int n = 0;
    for (const auto& [what, prepare] : cases) {
        SCOPED_TRACE(what);
        const fs::path package = packageFolder("p" + std::to_string(n++), "");
        prepare(package);
        const auto before = contentsOf(root_.path());
        EXPECT_EQ(runBounded(package, "-i"), 1);
        EXPECT_EQ(differences(before, contentsOf(root_.path())), std::vector<std::string>{});
        EXPECT_FALSE(boardsWork());
    }
    // The same root takes the shipped package, and gives it back.
    const fs::path good = packageFolder("good", "");
    EXPECT_EQ(run(good, "-i"), 0);
    EXPECT_TRUE(boardsWork());
    EXPECT_EQ(run(good, "/u"), 0);
    EXPECT_EQ(filesIn(drive() / "WINDOWS/inf"), std::vector<std::string>{});
}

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
    EXPECT_EQ(runBounded(package, "-i"), 1);
    EXPECT_EQ(differences(before, contentsOf(root_.path())), std::vector<std::string>{});
    fs::remove(lock);
    EXPECT_EQ(run(package, "-i"), 0);
    EXPECT_TRUE(boardsWork());
}

// A registry folder that cannot be made (a file stands in its place) is a registry failure like
// any other: both runs end with exit 1, never with an abort.
TEST_F(UnattendedRun, RegistryFolderThatIsAFileFailsTheRuns) {
    const fs::path package = packageFolder("p", "");
    const fs::path registry = root_.path() / "registry";
    fs::remove_all(registry);
    std::ofstream(registry) << "not a folder";
    for (const char* flag : {"/u", "-i"})
        EXPECT_EQ(runBounded(package, flag), 1) << flag;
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
    {"LocksLink", "locks/", false, true},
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

    // Starts a program and waits for it; a program that hangs is killed and counts as one.
    int finish(const std::string& program, const std::vector<std::string>& args) {
        const auto r = zel::os::startProgram(program, args, false);
        EXPECT_TRUE(r.started) << r.error;
        if (!r.started)
            return -1;
        const auto code = zel::os::waitProgram(r.pid, 120000);
        if (!code) {
            ::kill(r.pid, SIGKILL);
            ADD_FAILURE() << program << " hangs";
            return -1;
        }
        return *code;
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
