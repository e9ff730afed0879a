/*
 * Runs the driver store, the device tree, driver updates, delete batches and installation
 * snapshots against a temporary machine root. The fixture lays down a machine description and a
 * driver package; a test then gets its device nodes either from writePnp, with the driver already
 * bound, or from reenumerateDevices. The registry, the C: drive (drive_c) and the undo folder lie
 * below that root, so tests can damage or compare them as host files. The two parameterised suites
 * prepare a working installation, plant a fault, expect the calls to fail with its words, lift it
 * and check that nothing changed.
 */
#include "platform/setup/delete_batch.h"
#include "platform/setup/installation_snapshot.h"
#include "platform/setup/machine_files.h"
#include "platform/setup/pnp_programs.h"
#include "platform/setup/setup_api.h"

#include "platform/hw/machine.h"
#include "platform/os/machine_root.h"
#include "platform/os/perf_counter.h"
#include "platform/os/process.h"
#include "platform/os/tests/refused_locks.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/hive_faults.h"
#include "platform/ui/desktop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zel::setup;

namespace {

const char* kBtVideo = "PCI\\VEN_109E&DEV_036E";

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A machine with the default hardware, its Plug and Play entries, and a package folder holding the
// shipped Bt878cap.inf with its module.
class SetupWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root.path() / "hardware");
        fs::copy_file(fs::path(ZEL_SOURCE_DIR) / "machines/default.json",
                      root.path() / "hardware/machine.json");
        package = root.path() / "package";
        fs::create_directories(package);
        fs::copy_file(fs::path(ZEL_SOURCE_DIR) / "drivers/bt878cap/Bt878cap.inf", package / "Bt878cap.inf");
        fs::copy_file(zel::os::programFolder() / "Bt878cap.so", package / "Bt878cap.so");
        // Injected failures are process-wide and would otherwise reach into the next test, so they
        // are cleared both here and in TearDown.
        clearInjectedFailures();
        endSimulatedProcesses();
    }
    void TearDown() override {
        clearInjectedFailures();
        endSimulatedProcesses();
    }
    // Needs the machine description that SetUp copied. The nodes written this way already have the
    // Bt878cap service bound, unlike those reenumerateDevices makes on version 5.
    void writePnp() { zel::hw::Machine::load(root.path() / "hardware/machine.json")->writePnpEntries(); }
    std::string inf() const { return (package / "bt878cap.inf").string(); } // any case, as Windows
    // deviceNodes gives an empty list when the tree cannot be read, so an empty result here can
    // also mean a failed read, and a loop over it then checks nothing.
    std::vector<DeviceNode> btNodes() {
        std::vector<DeviceNode> out;
        for (DeviceNode& n : deviceNodes())
            if (n.instanceId.rfind(kBtVideo, 0) == 0)
                out.push_back(n);
        return out;
    }

    zel::os::ScopedMachineRoot root;
    fs::path package;
};

} // namespace

TEST_F(SetupWorld, DriverStoreNumbersReusesAndRefuses) {
    uint32_t error = 0;
    EXPECT_EQ(storeOemInf(inf(), &error), "oem0.inf");
    EXPECT_EQ(storeOemInf(inf(), &error), "oem0.inf"); // identical bytes: the same package
    writeText(package / "other.inf", "[Version]\nSignature=\"$Windows NT$\"\nProvider=Other\n");
    EXPECT_EQ(storeOemInf((package / "other.inf").string(), &error), "oem1.inf");
    EXPECT_FALSE(storeOemInf((package / "missing.inf").string(), &error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // What is no package never enters the store.
    const std::pair<std::string, uint32_t> refused[] = {
        {"", ERROR_WRONG_INF_STYLE},
        {"\x7F"
         "ELF garbage\x01\x02",
         ERROR_WRONG_INF_STYLE},
        {"[Version]\nProvider=Other\n", ERROR_WRONG_INF_STYLE},
        {"[Version]\nSignature=\"$Chicago$\"\n[A]\nk=" + std::string(2 << 20, 'x') + "\n",
         ERROR_GENERAL_SYNTAX},
    };
    // The long line holds 2 << 20 = 2,097,152 characters. That is past the parser's limit for a
    // line, yet the file is refused for its syntax and not its size, so it is still within what a
    // package may measure.
    for (const auto& [text, expected] : refused) {
        writeText(package / "bad.inf", text);
        EXPECT_FALSE(storeOemInf((package / "bad.inf").string(), &error));
        EXPECT_EQ(error, expected);
    }
    EXPECT_EQ(oemInfNames(), (std::vector<std::string>{"oem0.inf", "oem1.inf"}));

    EXPECT_EQ(removeOemInf("OEM1.INF"), ERROR_SUCCESS); // names match without case
    EXPECT_EQ(oemInfNames(), std::vector<std::string>{"oem0.inf"});
    // By now oem1.inf is gone, bt878cap.inf and oem.inf do not have the form oemN.inf, and
    // ..\oem0.inf carries a path, which is refused although oem0.inf itself is in the store.
    for (const char* name : {"oem1.inf", "bt878cap.inf", "..\\oem0.inf", "oem.inf"})
        EXPECT_EQ(removeOemInf(name), ERROR_NOT_AN_INSTALLED_OEM_INF) << name;

    setUserIsAdministrator(false);
    EXPECT_FALSE(storeOemInf((package / "other.inf").string(), &error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(removeOemInf("oem0.inf"), ERROR_ACCESS_DENIED);
}

TEST_F(SetupWorld, DeviceTreeJoinsNodesWithHardware) {
    writePnp();
    auto nodes = btNodes();
    ASSERT_EQ(nodes.size(), 5u); // a four-chip board and a single-chip board
    for (const DeviceNode& n : nodes) {
        EXPECT_TRUE(n.present);
        EXPECT_EQ(n.service, "Bt878cap");
        EXPECT_EQ(n.hardwareIds.back(), kBtVideo);
    }
    // A key below Enum\PCI is enough to make a node. No function of the machine description
    // matches this instance id, so it has to come back as a phantom.
    zel::reg::Key::create(
        "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_109E&DEV_036E&SUBSYS_00000000&REV_11\\9&GONE");
    auto phantom = deviceNode("PCI\\VEN_109E&DEV_036E&SUBSYS_00000000&REV_11\\9&GONE");
    ASSERT_TRUE(phantom);
    EXPECT_FALSE(phantom->present);
}

TEST_F(SetupWorld, RemovalResults) {
    writePnp();
    const auto nodes = btNodes();
    setDevicesInUse({nodes[1].instanceId});
    // Starts as true so that the check after the first removal shows the call clearing it.
    bool restart = true;
    EXPECT_EQ(removeDeviceNode(nodes[0].instanceId, &restart), ERROR_SUCCESS);
    EXPECT_FALSE(restart);
    EXPECT_FALSE(deviceNode(nodes[0].instanceId));
    EXPECT_EQ(removeDeviceNode(nodes[1].instanceId, &restart), ERROR_SUCCESS);
    EXPECT_TRUE(restart);
    setUserIsAdministrator(false);
    EXPECT_EQ(removeDeviceNode(nodes[2].instanceId, &restart), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(deviceNode(nodes[2].instanceId));
    // The user still has no rights here, yet the error is about the missing node: existence is
    // checked before rights.
    EXPECT_EQ(removeDeviceNode("PCI\\NOPE\\1", &restart), ERROR_NO_SUCH_DEVINST);
    auto list = zel::reg::Key::open("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap\\Enum");
    ASSERT_TRUE(list);
    // Five nodes less the two removed leave three; the refused removal did not touch the service's
    // count.
    EXPECT_EQ(list->readDword("Count"), 3u);
}

TEST_F(SetupWorld, UpdateDriverPlacesModuleAndServiceWhereTheHostLoads) {
    // The failing calls come first, one cause at a time: no node at all, an id no node has, a
    // missing INF, and an INF whose models do not name the id. None of them may leave a package in
    // the store, or the good one would not become oem0.inf further down.
    EXPECT_EQ(updateDriverForHardwareId(kBtVideo, inf()), ERROR_NO_SUCH_DEVINST); // no nodes yet
    EXPECT_EQ(reenumerateDevices()->size(), 5u);
    EXPECT_TRUE(reenumerateDevices()->empty());
    EXPECT_EQ(updateDriverForHardwareId("PCI\\VEN_109E&DEV_0878", inf()), ERROR_NO_SUCH_DEVINST);
    EXPECT_EQ(updateDriverForHardwareId(kBtVideo, (package / "none.inf").string()), ERROR_FILE_NOT_FOUND);
    writeText(package / "other.inf", "[Manufacturer]\nM=X\n[X]\nD=S,PCI\\VEN_1234&DEV_0001\n");
    EXPECT_EQ(updateDriverForHardwareId(kBtVideo, (package / "other.inf").string()), ERROR_NO_MORE_ITEMS);

    ASSERT_EQ(updateDriverForHardwareId("pci\\ven_109e&dev_036e", inf()), ERROR_SUCCESS);
    // The package's Bt878cap.so arrives under the name Bt878cap.sys, the name the service's
    // ImagePath points to. That path is relative to the Windows folder.
    auto module = machinePath("C:\\WINDOWS\\system32\\drivers\\Bt878cap.sys");
    ASSERT_TRUE(module);
    EXPECT_EQ(readFile(*module), readFile(package / "Bt878cap.so"));
    auto service = zel::reg::Key::open("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->readString("ImagePath"), "system32\\drivers\\Bt878cap.sys");
    EXPECT_EQ(service->readDword("Start"), 3u);
    for (const DeviceNode& n : btNodes()) {
        EXPECT_EQ(n.service, "Bt878cap");
        // No step of this test stored the INF; the update itself put it into the store. The name
        // it got there ties the nodes to it and blocks its removal.
        EXPECT_EQ(n.infName, "oem0.inf");
    }
    EXPECT_EQ(removeOemInf("oem0.inf"), ERROR_INF_IN_USE_BY_DEVICES);
}

// The registry refuses the installation's first write (its lock file has become a folder): the
// files the installation had copied are taken back, a replaced one with its old bytes.
TEST_F(SetupWorld, FailedUpdateTakesBackTheFilesItCopied) {
    writePnp();
    const fs::path drivers = root.path() / "drive_c/WINDOWS/system32/drivers";
    // An older module makes the update replace a file rather than add one, so taking back has to
    // restore bytes and not merely delete.
    writeText(drivers / "Bt878cap.sys", "the module installed before");
    const fs::path lock = zel::reg::detail::storeFilePath(zel::reg::Hive::LocalMachine).string() + ".lock";
    fs::remove(lock);
    // A folder cannot be opened for writing as a lock file, even by root, so the registry write
    // fails whoever runs the test. The tree can still be read, which lets the update get as far as
    // copying.
    fs::create_directory(lock);
    EXPECT_EQ(updateDriverForHardwareId(kBtVideo, inf()), ERROR_WRITE_FAULT);
    fs::remove(lock);
    EXPECT_EQ(readFile(drivers / "Bt878cap.sys"), "the module installed before");
    EXPECT_EQ(std::distance(fs::directory_iterator(drivers), fs::directory_iterator()), 1);
}

TEST_F(SetupWorld, PackageCannotWriteOutsideTheMachine) {
    // Directory id 10 is the Windows folder. From C:\WINDOWS a single step up reaches the root of
    // the drive, so four steps would leave it.
    writeText(package / "evil.inf",
              "[Version]\nSignature=$Windows "
              "NT$\n[Manufacturer]\nM=X\n[X]\nD=S,PCI\\VEN_109E&DEV_036E\n[S]\nCopyFiles=F\n"
              "[F]\nBt878cap.so\n[DestinationDirs]\nF=10,..\\..\\..\\..\n");
    // Without nodes the update would stop at ERROR_NO_SUCH_DEVINST and never look at the target
    // folder.
    reenumerateDevices();
    EXPECT_EQ(updateDriverForHardwareId(kBtVideo, (package / "evil.inf").string()), ERROR_ACCESS_DENIED);
    // Rising above the drive's root or naming no drive gives nothing, while C:\WINDOWS\..\x
    // resolves to C:\x within the drive and is accepted.
    EXPECT_FALSE(machinePath("C:\\..\\x"));
    EXPECT_FALSE(machinePath("x\\y"));
    EXPECT_TRUE(machinePath("C:\\WINDOWS\\..\\x"));
}

TEST_F(SetupWorld, ReenumerationStartsTheSystemsInstallationPrograms) {
    // With the virtual counter, time moves when the test advances it, so the 1000 ms run time ends
    // exactly at the step below without any waiting.
    zel::os::setVirtualCounter(true);
    setInstallerRunTime(1000);
    setOsVersion(5, 1);
    reenumerateDevices();
    auto running = simulatedProcesses();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].imageName, "rundll32.exe");
    EXPECT_NE(running[0].commandLine.find("newdev.dll,pnp_device_install"), std::string::npos);
    bool shown = false;
    for (const auto& w : zel::ui::desktopWindows())
        shown |= w.processId == running[0].pid && w.title == "Found New Hardware Wizard";
    EXPECT_TRUE(shown);
    zel::os::advanceVirtualCounter(std::chrono::milliseconds(1000));
    EXPECT_TRUE(simulatedProcesses().empty());

    // Version 6 installs from the store by itself and shows its notifier.
    for (const DeviceNode& n : btNodes())
        removeDeviceNode(n.instanceId, nullptr);
    // The nodes were removed because reenumeration acts on functions without a node; with them in
    // place it would find nothing new. The package has to be stored before that call, since the
    // store is where version 6 looks for a driver.
    setOsVersion(6, 1);
    uint32_t error = 0;
    storeOemInf(inf(), &error);
    reenumerateDevices();
    ASSERT_EQ(simulatedProcesses().size(), 1u);
    EXPECT_EQ(simulatedProcesses()[0].imageName, "dinotify.exe");
    for (const DeviceNode& n : btNodes())
        EXPECT_EQ(n.service, "Bt878cap");
    // The fixture does not reset the counter, so the test has to hand real time back to later
    // tests.
    zel::os::setVirtualCounter(false);
}

TEST_F(SetupWorld, ApiCallsFailOnRequest) {
    writePnp();
    injectFailure("SetupDiGetClassDevsExW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(SetupDiGetClassDevsExW(DIGCF_ALLCLASSES), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HDEVINFO set = SetupDiGetClassDevsExW(DIGCF_ALLCLASSES);
    ASSERT_NE(set, nullptr);
    SP_DEVINFO_DATA data;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    // The same set and data serve both calls, so the second can succeed because the injected
    // failure left the device in place.
    injectFailure("SetupDiCallClassInstaller", 0xE0000219, 1);
    EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
    EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The injected error is 0, and the call fails even so: that an error is injected decides, not
    // its value.
    injectFailure("CM_Reenumerate_DevNode", 0, 1);
    DEVINST rootNode = 0;
    ASSERT_EQ(CM_Locate_DevNodeW(&rootNode, nullptr, 0), CR_SUCCESS);
    EXPECT_EQ(CM_Reenumerate_DevNode(rootNode, 0), CR_FAILURE);
    EXPECT_EQ(CM_Reenumerate_DevNode(rootNode, 0), CR_SUCCESS);
}

// Without the machine's installation lock (something in the way of its folder or file) every call
// that reads or changes the store or the device tree fails and says why, and changes nothing: none
// runs unlocked beside another installer.
class CallsWithoutTheInstallationLock : public SetupWorld,
                                        public ::testing::WithParamInterface<zel::os::test::Planter> {};

TEST_P(CallsWithoutTheInstallationLock, FailAndSayWhy) {
    SKIP_UNLESS_PLANTABLE(GetParam());
    writePnp();
    uint32_t error = 0;
    // A store entry, a device set and the node count are taken before the fault. DIF_REMOVE then
    // has a device to work on and reaches the lock instead of failing for want of a set.
    ASSERT_EQ(storeOemInf(inf(), &error), "oem0.inf");
    HDEVINFO set = SetupDiGetClassDevsExW(DIGCF_ALLCLASSES); // taken while the lock could be had
    ASSERT_NE(set, nullptr);
    SP_DEVINFO_DATA device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    DEVINST rootNode = 0;
    ASSERT_EQ(CM_Locate_DevNodeW(&rootNode, nullptr, 0), CR_SUCCESS);
    const size_t nodes = deviceNodes().size();
    // Each function returns true when its call failed with the expected code.
    // CM_Reenumerate_DevNode reports through its return value, so there the code is a plain
    // CR_FAILURE and the reason shows in lastSetupDetail alone.
    const struct {
        const char* name;
        std::function<bool()> failed;
    } calls[] = {
        {"SetupDiGetClassDevsExW",
         [] { return !SetupDiGetClassDevsExW(DIGCF_ALLCLASSES) && GetLastError() == ERROR_LOCK_FAILED; }},
        {"SetupCopyOEMInfW",
         [&] {
             return !SetupCopyOEMInfW(inf(), SPOST_PATH, 0, nullptr) && GetLastError() == ERROR_LOCK_FAILED;
         }},
        {"SetupUninstallOEMInfW",
         [] { return !SetupUninstallOEMInfW("oem0.inf", 0) && GetLastError() == ERROR_LOCK_FAILED; }},
        {"SetupDiCallClassInstaller",
         [&] {
             return !SetupDiCallClassInstaller(DIF_REMOVE, set, &device) &&
                    GetLastError() == ERROR_LOCK_FAILED;
         }},
        {"CM_Reenumerate_DevNode", [&] { return CM_Reenumerate_DevNode(rootNode, 0) == CR_FAILURE; }},
        {"UpdateDriverForPlugAndPlayDevicesW",
         [&] {
             return !UpdateDriverForPlugAndPlayDevicesW(kBtVideo, inf(), 0, nullptr) &&
                    GetLastError() == ERROR_LOCK_FAILED;
         }},
    };
    for (const auto& refusal : zel::os::test::lockRefusalsBy(GetParam())) {
        SCOPED_TRACE(refusal.what);
        const std::string said = refusal.plant(root.path(), "SetupWorld");
        ASSERT_FALSE(said.empty());
        for (const auto& call : calls) {
            SCOPED_TRACE(call.name);
            EXPECT_TRUE(call.failed());
            // lastSetupDetail holds the words of this thread's last failed call, so it has to be
            // read before another setup call fails.
            EXPECT_EQ(lastSetupDetail(), "lock \"SetupWorld\": " + said);
        }
        // The obstacle goes before the counts are taken, since deviceNodes needs the lock itself
        // and would give no nodes.
        zel::os::test::clearLockRefusal(root.path());
        EXPECT_EQ(deviceNodes().size(), nodes);
        EXPECT_EQ(oemInfNames(), std::vector<std::string>{"oem0.inf"});
        EXPECT_FALSE(fs::exists(*machinePath("C:\\WINDOWS\\system32\\drivers\\Bt878cap.sys")));
    }
    SetupDiDestroyDeviceInfoList(set);
}
INSTANTIATE_TEST_SUITE_P(Planters, CallsWithoutTheInstallationLock, zel::os::test::kPlanters,
                         zel::os::test::planterName);

// A registry that cannot be read (its store closed to its owner, or damaged) is never taken for an
// empty device tree, a user without rights or a device that is not there: every call that reads
// the tree or the settings fails with the registry's error and its words, and changes nothing.
class CallsOnARegistryNotRead : public SetupWorld,
                                public ::testing::WithParamInterface<zel::reg::test::HiveFault> {};

TEST_P(CallsOnARegistryNotRead, FailWithTheRegistrysReason) {
    writePnp();
    uint32_t error = 0;
    ASSERT_EQ(storeOemInf(inf(), &error), "oem0.inf");
    ASSERT_EQ(updateDriverForHardwareId(kBtVideo, inf()), ERROR_SUCCESS);
    HDEVINFO set = SetupDiGetClassDevsExW(DIGCF_ALLCLASSES); // taken while the registry could be read
    ASSERT_NE(set, nullptr);
    SP_DEVINFO_DATA device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    DEVINST rootNode = 0;
    ASSERT_EQ(CM_Locate_DevNodeW(&rootNode, nullptr, 0), CR_SUCCESS);
    const std::vector<DeviceNode> nodes = deviceNodes();
    const uint32_t expected =
        std::string(GetParam().name) == "Damaged" ? ERROR_REGISTRY_CORRUPT : ERROR_REGISTRY_IO_FAILED;
    const struct {
        const char* name;
        std::function<bool()> failed;
    } calls[] = {
        {"SetupDiGetClassDevsExW",
         [&] { return !SetupDiGetClassDevsExW(DIGCF_ALLCLASSES) && GetLastError() == expected; }},
        {"SetupCopyOEMInfW",
         [&] { return !SetupCopyOEMInfW(inf(), SPOST_PATH, 0, nullptr) && GetLastError() == expected; }},
        {"SetupUninstallOEMInfW",
         [&] { return !SetupUninstallOEMInfW("oem0.inf", 0) && GetLastError() == expected; }},
        {"SetupDiCallClassInstaller",
         [&] { return !SetupDiCallClassInstaller(DIF_REMOVE, set, &device) && GetLastError() == expected; }},
        {"CM_Get_DevNode_Status",
         [&] {
             uint32_t status = 0, problem = 0;
             return CM_Get_DevNode_Status(&status, &problem, set, device.DevInst) == CR_FAILURE;
         }},
        {"CM_Reenumerate_DevNode", [&] { return CM_Reenumerate_DevNode(rootNode, 0) == CR_FAILURE; }},
        {"UpdateDriverForPlugAndPlayDevicesW",
         [&] {
             return !UpdateDriverForPlugAndPlayDevicesW(kBtVideo, inf(), 0, nullptr) &&
                    GetLastError() == expected;
         }},
    };
    const fs::path store = zel::reg::test::machineStore();
    const std::string said = GetParam().plant(store);
    ASSERT_FALSE(said.empty());
    {
        // Root reads files whatever their mode, so a store closed to its owner would still open.
        // The override is dropped for the calls and comes back at the end of this block, before
        // the store is repaired.
        const zel::reg::test::OwnerRightsOnly ownerRights;
        if (!ownerRights.held()) {
            // GTEST_SKIP returns from the test, so the fault has to be lifted first.
            GetParam().lift(store);
            GTEST_SKIP() << "cannot drop root's override of file modes";
        }
        for (const auto& call : calls) {
            SCOPED_TRACE(call.name);
            EXPECT_TRUE(call.failed());
            EXPECT_EQ(lastSetupDetail(), said);
        }
    }
    // The checks below need a readable registry; with the fault in place deviceNodes would give an
    // empty list.
    GetParam().lift(store);
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_EQ(deviceNodes().size(), nodes.size());
    for (const DeviceNode& node : btNodes())
        EXPECT_EQ(node.service, "Bt878cap") << node.instanceId;
    EXPECT_EQ(oemInfNames(), std::vector<std::string>{"oem0.inf"});
}
INSTANTIATE_TEST_SUITE_P(Faults, CallsOnARegistryNotRead, ::testing::ValuesIn(zel::reg::test::hiveFaults()),
                         zel::reg::test::hiveFaultName);

TEST_F(SetupWorld, DeleteBatchStaysInsideTheMachine) {
    auto drivers = *machinePath("C:\\WINDOWS\\system32\\drivers");
    auto infs = *machinePath("C:\\WINDOWS\\inf");
    writeText(drivers / "BT878CAP.SYS", "x");
    writeText(drivers / "keep.sys", "x");
    writeText(infs / "bt878cap.inf", "x");
    writeText(infs / "bt878cap.PNF", "x");
    writeText(root.path() / "drive_c/Program Files/a b.txt", "x");
    writeText(root.path() / "outside.txt", "x");
    writeText(drivers / "job.bat", "del /q /f \"C:\\WINDOWS\\inf\\bt878cap.*\"\n"
                                   "del /q /f \"C:\\WINDOWS\\system32\\drivers\\bt878cap.sys\"\n"
                                   "del /q /f \"C:\\Program Files\\a b.txt\"\n"
                                   "del /q /f C:\\..\\outside.txt\n"
                                   "rd /s /q C:\\WINDOWS\n"
                                   "del /q /f C:\\WINDOWS\\system32\\drivers\\job.bat\n");
    const BatchRun run = runDeleteBatch("C:\\WINDOWS\\system32\\drivers\\job.bat");
    EXPECT_TRUE(run.started);
    // Five files go: bt878cap.inf and bt878cap.PNF by the wildcard, BT878CAP.SYS in another case,
    // "a b.txt" with the blank in its quoted path, and at last the job itself. Two lines are
    // skipped: the path that climbs above the drive, and the rd command.
    EXPECT_EQ(run.deleted, 5);
    EXPECT_EQ(run.skipped, 2);
    EXPECT_TRUE(fs::exists(drivers / "keep.sys"));
    EXPECT_TRUE(fs::exists(root.path() / "outside.txt"));
    EXPECT_FALSE(fs::exists(drivers / "job.bat"));
    EXPECT_FALSE(runDeleteBatch("C:\\WINDOWS\\system32\\drivers\\job.bat").started);
}

// A folder held open stays the one acted in: swapped for a link to a folder outside the machine
// after the open, writes, reads and deletes still happen in the folder that was opened, and a new
// open meets the link and fails.
TEST_F(SetupWorld, FolderHeldOpenIsNeverLeftThroughALinkSwappedIn) {
    // A sibling of the machine root, named after it, so that it lies outside the machine. It does
    // not go with the root, and the test removes it at the end.
    const fs::path outside = root.path().parent_path() / ("outside-" + root.path().filename().string());
    writeText(outside / "keep.sys", "outside");
    const fs::path system = root.path() / "drive_c/WINDOWS/system32";
    writeText(system / "drivers/keep.sys", "inside");
    auto drivers = MachineFolder::open("c:\\windows\\SYSTEM32\\Drivers");
    ASSERT_TRUE(drivers);
    EXPECT_TRUE(drivers->inWindowsFolder());
    // An open folder follows its inode through a rename, so from here on the held folder is
    // drivers.old, while the path leads to the link.
    fs::rename(system / "drivers", system / "drivers.old");
    fs::create_directory_symlink(outside, system / "drivers");

    EXPECT_TRUE(drivers->writeFile("new.sys", "x"));
    EXPECT_EQ(drivers->readFile("KEEP.SYS"), "inside");
    EXPECT_TRUE(drivers->removeFile("keep.sys"));
    EXPECT_EQ(readFile(system / "drivers.old/new.sys"), "x");
    EXPECT_FALSE(MachineFolder::open(driversFolder()));
    EXPECT_FALSE(MachineFolder::open(driversFolder() + "\\sub", true));
    EXPECT_EQ(runDeleteBatch(driversFolder() + "\\keep.sys").started, false);
    EXPECT_EQ(readFile(outside / "keep.sys"), "outside");
    EXPECT_EQ(matchingNames(outside, "*"), std::vector<std::string>{"keep.sys"});
    fs::remove_all(outside);
}

namespace {

// Every entry below a folder: files by a digest of their bytes, links with their target, folders by
// name.
std::map<std::string, std::string> entriesBelow(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Names are relative to the folder so that two listings compare as maps. The link test
        // comes first because is_regular_file follows links and would take a link to a file for
        // the file itself. Modes and times are left out, so a test that cares about them has to
        // compare them itself.
        const std::string name = it->path().lexically_relative(folder).string();
        out[name] = it->is_symlink() ? "-> " + fs::read_symlink(it->path()).string()
                    : it->is_regular_file()
                        ? std::to_string(std::hash<std::string>{}(readFile(it->path()).value_or("(unread)")))
                        : "(folder)";
    }
    return out;
}

// A file written whole under a new name and renamed over the old one, as the programs write.
void replaceText(const fs::path& file, const std::string& text) {
    // The rename gives the name a new inode, so another hard link to the old file keeps the old
    // bytes, unlike after writeText alone.
    writeText(file.string() + ".new", text);
    fs::rename(file.string() + ".new", file);
}

} // namespace

// What a job does to the driver folders and the device registry is put back whole: files replaced,
// deleted and made, a folder made, keys and values changed. What is no business of an installation
// stays: a link another program put there, the registry outside CurrentControlSet.
TEST_F(SetupWorld, SnapshotPutsTheInstallationBackAsItWas) {
    writePnp();
    ASSERT_EQ(reenumerateDevices().has_value(), true);
    ASSERT_EQ(updateDriverForHardwareId(kBtVideo, inf()), ERROR_SUCCESS);
    const fs::path windows = root.path() / "drive_c/WINDOWS";
    writeText(windows / "system32/other.dll", "a file of the system");
    fs::remove_all(windows / "system32/drivers");
    writeText(windows / "system32/drivers/Bt878cap.sys", "the module installed before");
    const std::string controlSet = "HKLM\\SYSTEM\\CurrentControlSet";
    const std::string registryBefore = zel::reg::exportRegText(controlSet);
    const auto filesBefore = entriesBelow(root.path() / "drive_c");

    std::string why;
    auto snapshot = InstallationSnapshot::take(&why);
    ASSERT_TRUE(snapshot) << why;
    replaceText(windows / "system32/drivers/Bt878cap.sys", "a module of the job");
    fs::remove(windows / "system32/other.dll");
    writeText(windows / "inf/oem1.inf", "a package of the job");
    writeText(windows / "system32/drivers/new folder/x.sys", "a folder of the job");
    fs::create_symlink("/etc", windows / "system32/drivers/link");
    zel::reg::Key::create(controlSet + "\\Services\\Job").writeDword("Start", 3);
    zel::reg::Key::open(controlSet + "\\Services\\Bt878cap")->writeDword("Start", 1);
    zel::reg::deleteTree(controlSet + "\\Control");
    zel::reg::Key::create("HKLM\\SOFTWARE\\Other").writeString("Value", "written meanwhile");

    EXPECT_EQ(snapshot->restore(), std::vector<std::string>{});
    auto filesAfter = entriesBelow(root.path() / "drive_c");
    EXPECT_EQ(filesAfter["WINDOWS/system32/drivers/link"], "-> /etc");
    // The entries allowed to remain are taken out of the listing, not off the disk, so that the
    // rest can be compared as a whole. Erasing works whether or not the new folder is still there.
    filesAfter.erase("WINDOWS/system32/drivers/link");
    filesAfter.erase("WINDOWS/system32/drivers/new folder"); // a folder below is none of the job's
    filesAfter.erase("WINDOWS/system32/drivers/new folder/x.sys");
    EXPECT_EQ(filesAfter, filesBefore);
    EXPECT_EQ(zel::reg::exportRegText(controlSet), registryBefore);
    EXPECT_EQ(zel::reg::Key::open("HKLM\\SOFTWARE\\Other")->readString("Value"), "written meanwhile");
    // The kept files stay until the snapshot object is destroyed, not merely until restore
    // returns.
    EXPECT_TRUE(fs::exists(root.path() / "setup-undo"));
    snapshot.reset();
    EXPECT_FALSE(fs::exists(root.path() / "setup-undo"));
}

// The system folder on a file system of its own (a tmpfs mounted for the test): its entries and its
// drivers folder's are kept as copies and come back whole, with their mode and times and a link as
// a link; an entry the job left alone stays the file it was.
TEST_F(SetupWorld, SnapshotPutsBackAFolderOnAnotherFileSystem) {
    const fs::path system = root.path() / "drive_c/WINDOWS/system32";
    fs::create_directories(system);
    if (::mount("tmpfs", system.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") != 0)
        GTEST_SKIP() << "no right to mount a file system over the system folder: " << std::strerror(errno);
    // Unmounts on each return from the test, a failed assertion included, before the fixture goes.
    // It is declared ahead of the snapshot, so the snapshot is destroyed first, while the folder
    // is still mounted.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{system};
    const fs::path module = system / "drivers/Bt878cap.sys", untouched = system / "drivers/Untouched.sys";
    writeText(system / "other.dll", "a file of the system");
    writeText(module, "the module installed before");
    writeText(untouched, "a module the job leaves alone");
    fs::create_symlink("Untouched.sys", system / "drivers/alias.sys");
    fs::permissions(module, fs::perms::owner_read | fs::perms::group_read);
    // A day back keeps the time apart from the one a freshly written copy would get, so the check
    // below fails if the time is not restored.
    const auto moduleTime = fs::last_write_time(module) - std::chrono::hours(24);
    fs::last_write_time(module, moduleTime);
    struct stat untouchedBefore {};
    ASSERT_EQ(::stat(untouched.c_str(), &untouchedBefore), 0);
    const auto before = entriesBelow(root.path() / "drive_c");

    std::string why;
    auto snapshot = InstallationSnapshot::take(&why);
    ASSERT_TRUE(snapshot) << why;
    // Deleting first gives the job's file a mode and a time of its own, so the old ones have to
    // come back from the snapshot.
    fs::remove(module);
    writeText(module, "a module of the job");
    fs::remove(system / "other.dll");
    fs::remove(system / "drivers/alias.sys");
    writeText(system / "drivers/New.sys", "a module of the job");

    EXPECT_EQ(snapshot->restore(), std::vector<std::string>{});
    EXPECT_EQ(entriesBelow(root.path() / "drive_c"), before);
    EXPECT_EQ(fs::status(module).permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(module), moduleTime);
    struct stat untouchedAfter {};
    ASSERT_EQ(::stat(untouched.c_str(), &untouchedAfter), 0);
    // An unchanged inode shows that the untouched file was left in place and not replaced by an
    // equal copy.
    EXPECT_EQ(untouchedAfter.st_ino, untouchedBefore.st_ino);
    snapshot.reset();
    EXPECT_FALSE(fs::exists(root.path() / "setup-undo"));
}

// Folders the job made go again and the registry's store has its bytes again; kept names left by a
// program that was killed go at the next job.
TEST_F(SetupWorld, SnapshotTakesBackFoldersTheJobMadeAndLeftoversOfKilledJobs) {
    writePnp();
    const auto before = entriesBelow(root.path());
    auto snapshot = InstallationSnapshot::take(nullptr);
    ASSERT_TRUE(snapshot);
    writeText(root.path() / "drive_c/WINDOWS/system32/drivers/Bt878cap.sys", "new");
    writeText(root.path() / "drive_c/WINDOWS/inf/oem0.inf", "new");
    zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Job").writeDword("Start", 3);
    EXPECT_EQ(snapshot->restore(), std::vector<std::string>{});
    // The undo folder lies below the root, so the snapshot has to go before the listings are
    // compared.
    snapshot.reset();
    EXPECT_EQ(entriesBelow(root.path()), before);

    // The child ends at once through _exit, which skips the exit handlers and buffers inherited
    // from the test program. waitpid then reaps it, so that its id belongs to no process;
    // unreaped, it would still exist as a zombie.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    // The folder's name begins with the id of the ended process, which marks it as a leftover and
    // not the kept files of a program still running.
    writeText(root.path() / "setup-undo" / (std::to_string(gone) + "-1/4/Bt878cap.sys"), "kept");
    InstallationSnapshot::removeLeftovers();
    EXPECT_FALSE(fs::exists(root.path() / "setup-undo"));
}
