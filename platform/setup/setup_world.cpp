#include "platform/setup/setup_world.h"

#include "platform/hw/machine.h"
#include "platform/os/device_open_mark.h"
#include "platform/os/instance_lock.h"
#include "platform/os/machine_root.h"
#include "platform/os/windows_path.h"
#include "platform/registry/registry.h"
#include "platform/setup/driver_module.h"
#include "platform/setup/inf_file.h"
#include "platform/setup/installation_snapshot.h"
#include "platform/setup/machine_files.h"
#include "platform/setup/pnp_programs.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zel::setup {
namespace {

constexpr const char* kVersionKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kSettingsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ZelMachine\\Setup";
constexpr const char* kEnumPci = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI";
constexpr const char* kClassRoot = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class";
constexpr const char* kServices = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kMediaClass = "{4d36e96c-e325-11ce-bfc1-08002be10318}";
// INF files past this size are not read.
constexpr size_t kMaxInfBytes = size_t(4) << 20;

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// The ids Windows derives from a PCI device id, most specific first.
std::vector<std::string> hardwareIdsOf(const std::string& hw) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t amp; (amp = hw.find('&', start)) != std::string::npos; start = amp + 1)
        parts.push_back(hw.substr(start, amp - start));
    parts.push_back(hw.substr(start));
    std::string venDev, subsys, rev;
    for (const std::string& p : parts) {
        const std::string u = upper(p);
        if (u.rfind("VEN_", 0) == 0 || u.rfind("DEV_", 0) == 0)
            venDev += (venDev.empty() ? "" : "&") + u;
        else if (u.rfind("SUBSYS_", 0) == 0)
            subsys = u;
        else if (u.rfind("REV_", 0) == 0)
            rev = u;
    }
    std::vector<std::string> ids;
    auto add = [&](const std::string& id) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    };
    const std::string base = "PCI\\" + venDev;
    if (!subsys.empty() && !rev.empty())
        add(base + "&" + subsys + "&" + rev);
    if (!subsys.empty())
        add(base + "&" + subsys);
    if (!rev.empty())
        add(base + "&" + rev);
    add(base);
    return ids;
}

// A PCI function of the machine description: "VEN_...&REV_.." and its instance id.
using Function = hw::Machine::FunctionIds;

std::vector<Function> presentFunctions() {
    try {
        return hw::Machine::installedFunctionIds();
    } catch (const std::exception&) {
        // An unreadable description: no hardware is present (hardwareKnown says why).
        return {};
    }
}

thread_local std::string detail;

uint32_t refuse(uint32_t error, const std::string& why) {
    detail = why;
    return error;
}

// The one answer to a registry that cannot be read or written: the call is refused with the
// registry's own words (setup_world.h).
uint32_t refuseFor(const reg::Error& e) {
    return refuse(e.code() == reg::Errc::Damaged ? ERROR_REGISTRY_CORRUPT : ERROR_REGISTRY_IO_FAILED,
                  e.what());
}

// Runs a read of keys that a program without the installation lock (the driver host writing its
// entries) may delete meanwhile: false when a key was deleted while it was read, which is then
// gone; any other failure of the registry goes on to the caller.
template <class Read> bool readUnlessDeleted(Read&& read) {
    try {
        read();
        return true;
    } catch (const reg::Error& e) {
        if (e.code() != reg::Errc::KeyDeleted)
            throw;
        return false;
    }
}

// A read of a value that stands for `mistyped` when the value is of another type than the read's,
// as it names nothing; any other failure of the registry goes on to the caller.
template <class T, class Read> T unlessMistyped(T mistyped, Read&& read) {
    try {
        return read();
    } catch (const reg::Error& e) {
        if (e.code() != reg::Errc::TypeMismatch)
            throw;
        return mistyped;
    }
}

// A text value of a key: empty when it is missing or of another type.
std::string textValue(const reg::Key& key, std::string_view name) {
    return unlessMistyped(std::string(), [&] { return key.readString(name).value_or(""); });
}

// The machine's device installation lock: every change of the store and the device tree, and every
// reading of the tree, runs under it, so that two installers of the machine never see or make half
// a change (a class instance chosen twice, a node deleted under a reader). It is taken again
// freely by the thread that holds it (an update stores its package). A call that cannot have it
// reads and changes nothing and fails with refused().
class WorldLock {
  public:
    WorldLock() {
        mutex().lock();
        if (depth()++ == 0)
            held() = os::InstanceLock::waitFor("SetupWorld", &why_);
    }
    ~WorldLock() {
        if (--depth() == 0)
            held().reset();
        mutex().unlock();
    }
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;

    explicit operator bool() const { return held() != nullptr; }
    // ERROR_LOCK_FAILED, with why the lock could not be had as the call's detail.
    uint32_t refused() const { return refuse(ERROR_LOCK_FAILED, why_); }

  private:
    std::string why_;
    static std::recursive_mutex& mutex() {
        static std::recursive_mutex m;
        return m;
    }
    static int& depth() {
        static int d = 0;
        return d;
    }
    static std::unique_ptr<os::InstanceLock>& held() {
        static std::unique_ptr<os::InstanceLock> h;
        return h;
    }
};

std::mutex& failureLock() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::pair<uint32_t, int>>& failures() {
    static std::map<std::string, std::pair<uint32_t, int>> f;
    return f;
}

// The driver store, held open while it is used (machine_files.h).
std::optional<MachineFolder> storeFolder(bool create = false) {
    return MachineFolder::open(infFolder(), create);
}

bool isOemName(const std::string& name) {
    return wildcardMatch("oem*.inf", name) && name.size() > 7;
}

std::optional<reg::Key> classKeyOf(const reg::Key& node) {
    const std::string driver = textValue(node, "Driver");
    if (driver.empty())
        return std::nullopt;
    return reg::Key::open(std::string(kClassRoot) + "\\" + driver);
}

// A node of the tree as its key holds it; throws reg::Error (KeyDeleted: the node is gone).
DeviceNode nodeOf(const std::string& hwKey, const std::string& instance, const reg::Key& key,
                  const std::vector<Function>& present) {
    DeviceNode node;
    node.instanceId = upper("PCI\\" + hwKey + "\\" + instance);
    node.hardwareIds = hardwareIdsOf(hwKey);
    node.present = std::any_of(present.begin(), present.end(), [&](const Function& f) {
        return equalsNoCase(f.hardwareId, hwKey) && equalsNoCase(f.instanceId, instance);
    });
    node.service = textValue(key, "Service");
    // A driver class key deleted meanwhile names no package; the node itself still stands.
    if (auto cls = classKeyOf(key))
        readUnlessDeleted([&] { node.infName = textValue(*cls, "InfPath"); });
    return node;
}

std::optional<DeviceNode> findNode(std::vector<DeviceNode> nodes, const std::string& instanceId) {
    for (DeviceNode& n : nodes)
        if (equalsNoCase(n.instanceId, instanceId))
            return std::move(n);
    return std::nullopt;
}

// "PCI\<hw>\<instance>" -> its registry key path.
std::optional<std::pair<std::string, std::string>> splitInstance(const std::string& instanceId) {
    if (upper(instanceId.substr(0, 4)) != "PCI\\")
        return std::nullopt;
    const std::string rest = instanceId.substr(4);
    const size_t slash = rest.find('\\');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= rest.size() ||
        rest.find('\\', slash + 1) != std::string::npos)
        return std::nullopt;
    return std::make_pair(rest.substr(0, slash), rest.substr(slash + 1));
}

// Drops the node from the device list its service keeps, as changes of `batch`.
void dropFromServiceEnum(reg::Batch& batch, const std::string& service, const std::string& instanceId) {
    const std::string path = std::string(kServices) + "\\" + service + "\\Enum";
    auto list = reg::Key::open(path);
    if (!list)
        return;
    std::vector<std::string> kept;
    const uint32_t count = list->readDword("Count").value_or(0);
    for (uint32_t i = 0; i < count && i < 1024; ++i)
        if (auto v = list->readString(std::to_string(i)); v && !equalsNoCase(*v, instanceId))
            kept.push_back(*v);
    batch.deleteKey(path);
    if (kept.empty())
        return;
    std::vector<reg::Value> values;
    for (size_t i = 0; i < kept.size(); ++i)
        values.push_back(reg::Value::string(std::to_string(i), kept[i]));
    values.push_back(reg::Value::dword("Count", uint32_t(kept.size())));
    values.push_back(reg::Value::dword("NextInstance", uint32_t(kept.size())));
    batch.setValues(path, values);
}

// A file name of a CopyFiles line: one name, no folder of its own.
bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

// The folders a driver package may copy its files to: the system folder and its drivers folder.
// The Windows folder's others hold the system's own records (the driver store among them).
bool isDriverFileFolder(const std::string& windowsPath) {
    return sameDrivePath(windowsPath, systemFolder()) || sameDrivePath(windowsPath, driversFolder());
}

// The open file of a package for one copy line: the name as the line gives it, else its module
// under the host's name. -1 with a refusal when it is missing or no plain file of the package.
int openPackageSource(const fs::path& sourceFolder, const std::string& name, uint32_t* refusal) {
    int fd = openPackageFile(sourceFolder, name);
    if (fd == kPackageFileMissing)
        fd = openPackageFile(sourceFolder, os::hostFileName(name));
    if (fd >= 0)
        return fd;
    *refusal =
        fd == kPackageFileMissing
            ? refuse(ERROR_FILE_NOT_FOUND, "source file \"" + name + "\" is missing")
            : refuse(ERROR_INVALID_NAME, "source file \"" + name + "\" is a link or no file of the package");
    return -1;
}

// The file name of a service's module: the host takes it from the drivers folder.
std::string imageFileName(const std::string& imagePath) {
    const size_t slash = imagePath.find_last_of("\\/");
    return imagePath.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Whether the driver host would load the module of a service with this image path: it takes the
// file of that name from the machine's drivers folder, and only a plain module name (shared with
// the host) that is a driver module; the reason in *why when it would not.
bool driverModuleLoads(const std::string& imagePath, std::string* why = nullptr) {
    if (!isLoadableImageName(imagePath))
        return false;
    const auto drivers = MachineFolder::open(driversFolder());
    const int fd = drivers ? drivers->openFile(imageFileName(imagePath)) : -1;
    const bool loads = fd >= 0 && isDriverModule(fd, why);
    if (fd >= 0)
        ::close(fd);
    return loads;
}

// A file of a package on its way into the machine: its open source and where it goes.
struct PlannedCopy {
    int source;
    std::string folder, name;
};

// The sources of a package's copy lines, each opened and checked before anything is written, and
// closed with the plan.
class CopyPlan {
  public:
    CopyPlan() = default;
    CopyPlan(const CopyPlan&) = delete;
    CopyPlan& operator=(const CopyPlan&) = delete;
    ~CopyPlan() {
        for (const PlannedCopy& c : copies)
            ::close(c.source);
    }
    std::vector<PlannedCopy> copies;
};

// Opens every file the section copies: ERROR_SUCCESS, or the refusal of the first line that is not
// allowed or whose source is missing or no plain file of the package.
uint32_t planCopies(const std::vector<InfFileCopy>& lines, const fs::path& sourceFolder, CopyPlan* plan) {
    for (const InfFileCopy& copy : lines) {
        if (!plainFileName(copy.sourceName))
            return refuse(ERROR_INVALID_NAME,
                          "source file \"" + copy.sourceName + "\" is not in the package folder");
        const std::string target = copy.targetFolder + "\\" + copy.targetName;
        if (!plainFileName(copy.targetName) || !isDriverFileFolder(copy.targetFolder))
            return refuse(ERROR_ACCESS_DENIED,
                          "target \"" + target + "\" is not a destination folder of the package");
        uint32_t refusal = ERROR_SUCCESS;
        const int source = openPackageSource(sourceFolder, copy.sourceName, &refusal);
        if (source < 0)
            return refusal;
        plan->copies.push_back({source, copy.targetFolder, copy.targetName});
    }
    return ERROR_SUCCESS;
}

// Whether the driver host could load the module of the node's service once the plan is carried
// out: the file the package copies there, or else the one already in place.
bool plannedModuleLoads(const InfService& service, const CopyPlan& plan, std::string* why) {
    if (!isLoadableImageName(service.binary))
        return false;
    for (const PlannedCopy& c : plan.copies)
        if (sameDrivePath(c.folder, driversFolder()) && equalsNoCase(c.name, imageFileName(service.binary)))
            return isDriverModule(c.source, why);
    return driverModuleLoads(service.binary, why);
}

// The registry changes that bind nodes to a service and a driver class, gathered to be stored in one
// change of the hive. Throws reg::Error.
class NodeBinding {
  public:
    explicit NodeBinding(const std::string& service) : service_(service) {
        if (service_.empty())
            return;
        const auto list = reg::Key::open(std::string(kServices) + "\\" + service_ + "\\Enum");
        const uint32_t count = list ? list->readDword("Count").value_or(0) : 0;
        for (uint32_t i = 0; i < count && i < 1024; ++i)
            if (auto v = list->readString(std::to_string(i)))
                listed_.push_back(*v);
        listedBefore_ = listed_.size();
    }

    // The node's class instance: the one it has, else the next free one of the media class.
    std::string classInstanceOf(const reg::Key& node) {
        const std::string driver = node.readString("Driver").value_or("");
        if (!driver.empty() && reg::Key::open(std::string(kClassRoot) + "\\" + driver))
            return driver;
        if (!classNames_) {
            const auto cls = reg::Key::open(std::string(kClassRoot) + "\\" + kMediaClass);
            classNames_ = cls ? cls->subKeyNames() : std::vector<std::string>{};
        }
        for (int n = 0; n < 10000; ++n) {
            char name[8];
            std::snprintf(name, sizeof name, "%04d", n);
            if (std::none_of(classNames_->begin(), classNames_->end(),
                             [&](const std::string& s) { return equalsNoCase(s, name); })) {
                classNames_->push_back(name);
                return std::string(kMediaClass) + "\\" + name;
            }
        }
        throw reg::Error(reg::Errc::Io, "no free class instance of the media class");
    }

    void addToServiceList(const std::string& instanceId) {
        if (!service_.empty() && std::none_of(listed_.begin(), listed_.end(), [&](const std::string& s) {
                return equalsNoCase(s, instanceId);
            }))
            listed_.push_back(instanceId);
    }

    // The service's device list, when nodes joined it.
    void addTo(reg::Batch& batch) const {
        if (listed_.size() == listedBefore_)
            return;
        std::vector<reg::Value> values;
        for (size_t i = 0; i < listed_.size(); ++i)
            values.push_back(reg::Value::string(std::to_string(i), listed_[i]));
        values.push_back(reg::Value::dword("Count", uint32_t(listed_.size())));
        values.push_back(reg::Value::dword("NextInstance", uint32_t(listed_.size())));
        batch.setValues(std::string(kServices) + "\\" + service_ + "\\Enum", values);
    }

  private:
    std::string service_;
    std::vector<std::string> listed_;
    size_t listedBefore_ = 0;
    std::optional<std::vector<std::string>> classNames_;
};

// The registry part of an installation: the services, then each node's class instance and binding,
// all in one change. Throws reg::Error; ERROR_NO_SUCH_DEVINST when a node has gone meanwhile.
uint32_t bindNodes(const std::vector<DeviceNode>& nodes, const InfFile& inf, const InfModel& model,
                   const std::string& section, const std::vector<InfService>& services,
                   const std::string& infName) {
    reg::Batch batch;
    for (const InfService& s : services) {
        std::string image = s.binary;
        if (upper(image).rfind(upper(windowsFolder()) + "\\", 0) == 0)
            image = image.substr(windowsFolder().size() + 1); // "system32\drivers\X.sys", as Windows keeps it
        batch.setValues(std::string(kServices) + "\\" + s.name,
                        std::vector<reg::Value>{reg::Value::dword("Type", s.type),
                                                reg::Value::dword("Start", s.start),
                                                reg::Value::dword("ErrorControl", s.errorControl),
                                                reg::Value::string("ImagePath", image, reg::REG_EXPAND_SZ)});
    }
    NodeBinding binding(services.empty() ? std::string() : services.front().name);
    for (const DeviceNode& node : nodes) {
        const auto split = splitInstance(node.instanceId);
        const std::string nodePath = std::string(kEnumPci) + "\\" + split->first + "\\" + split->second;
        const auto nodeKey = reg::Key::open(nodePath);
        if (!nodeKey)
            return ERROR_NO_SUCH_DEVINST;
        const std::string driver = binding.classInstanceOf(*nodeKey);
        batch.setValues(std::string(kClassRoot) + "\\" + driver,
                        std::vector<reg::Value>{reg::Value::string("DriverDesc", model.description),
                                                reg::Value::string("InfPath", infName),
                                                reg::Value::string("InfSection", section),
                                                reg::Value::string("ProviderName", inf.provider())});
        std::vector<reg::Value> values{reg::Value::string("Driver", driver),
                                       reg::Value::string("DeviceDesc", model.description)};
        if (!services.empty())
            values.push_back(reg::Value::string("Service", services.front().name));
        batch.setValues(nodePath, values);
        binding.addToServiceList(node.instanceId);
    }
    binding.addTo(batch);
    batch.commit();
    return ERROR_SUCCESS;
}

// Installs the driver of `inf` (stored as `infName`, read from `sourceFolder`) for its `model` on
// nodes: the package's files once, then the services and the nodes' bindings in one registry change.
// Everything is checked before anything is written.
uint32_t installOnNodes(const std::vector<DeviceNode>& nodes, const InfFile& inf, const InfModel& model,
                        const std::string& infName, const fs::path& sourceFolder) {
    const std::string section = inf.installSectionFor(model.installSection);
    if (section.empty())
        return ERROR_INVALID_DATA;
    const auto copies = inf.fileCopies(section, windowsFolder());
    if (!copies)
        return refuse(ERROR_SECTION_NOT_FOUND,
                      "CopyFiles of [" + section + "] names a missing section or folder");
    CopyPlan plan;
    if (const uint32_t refusal = planCopies(*copies, sourceFolder, &plan); refusal != ERROR_SUCCESS)
        return refusal;
    const auto services = inf.services(section, windowsFolder());
    if (std::string why; !services.empty() && !plannedModuleLoads(services.front(), plan, &why))
        return refuse(ERROR_BAD_EXE_FORMAT, "service binary \"" + services.front().binary +
                                                "\" is no driver module the system loads" +
                                                (why.empty() ? "" : ": " + why));
    for (const PlannedCopy& copy : plan.copies) {
        const auto folder = MachineFolder::open(copy.folder, true);
        if (!folder || !folder->copyFile(copy.source, copy.name))
            return refuse(ERROR_WRITE_FAULT, "cannot write \"" + copy.folder + "\\" + copy.name + "\"");
    }
    try {
        return bindNodes(nodes, inf, model, section, services, infName);
    } catch (const reg::Error& e) {
        if (e.code() == reg::Errc::KeyDeleted)
            return ERROR_NO_SUCH_DEVINST;
        return refuse(ERROR_WRITE_FAULT, e.what());
    }
}

// Runs a step that changes the machine's installation, and puts the machine back as it was when
// the step fails; what could not be put back is added to the step's detail.
uint32_t undoneOnFailure(const std::function<uint32_t()>& step) {
    std::string why;
    const auto undo = InstallationSnapshot::take(&why);
    if (!undo)
        return refuse(ERROR_WRITE_FAULT, "cannot keep the state of the machine: " + why);
    const uint32_t error = step();
    if (error != ERROR_SUCCESS)
        for (const std::string& left : undo->restore())
            detail += (detail.empty() ? "not put back: " : "; not put back: ") + left;
    return error;
}

// A package's INF (machine_files.h): ERROR_FILE_NOT_FOUND when there is none, ERROR_INVALID_NAME
// when it is a link, no plain file or past the size limit.
std::optional<std::string> readPackage(const std::string& infPath, uint32_t* error) {
    int why = kPackageFileMissing;
    auto bytes = readPackageFile(infPath, kMaxInfBytes, &why);
    if (!bytes)
        *error = why == kPackageFileMissing
                     ? refuse(ERROR_FILE_NOT_FOUND, "package \"" + infPath + "\" is missing")
                     : refuse(ERROR_INVALID_NAME,
                              "package \"" + infPath + "\" is a link, no plain file or too long");
    return bytes;
}

// Why the setup functions would refuse a package's bytes: ERROR_SUCCESS when they would not. A
// package says what it is in its [Version] signature; a line past the limit is a syntax error.
uint32_t packageDefect(const std::string& bytes) {
    const InfFile inf = InfFile::parse({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    const std::string signature = asciiLower(inf.value("Version", "Signature").value_or(""));
    if (signature != "$windows nt$" && signature != "$chicago$" && signature != "$windows 95$")
        return ERROR_WRONG_INF_STYLE;
    return inf.refusedLines() ? ERROR_GENERAL_SYNTAX : ERROR_SUCCESS;
}

// The stored package that lists a hardware id of the node, if any.
std::optional<std::pair<std::string, InfFile>> storedPackageFor(const DeviceNode& node) {
    auto folder = storeFolder();
    if (!folder)
        return std::nullopt;
    for (const std::string& name : oemInfNames())
        if (auto bytes = folder->readFile(name, kMaxInfBytes)) {
            InfFile inf = InfFile::parse({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
            for (const std::string& id : node.hardwareIds)
                if (inf.modelFor(id))
                    return std::make_pair(name, inf);
        }
    return std::nullopt;
}

// The settings as the registry holds them; each throws reg::Error.

// The major version the setting names; 0 for a value that names none.
int versionSetting() {
    auto key = reg::Key::open(kVersionKey);
    const std::optional<std::string> v =
        key ? unlessMistyped(std::optional<std::string>(""),
                             [&] { return key->readString("CurrentVersion"); })
            : std::nullopt;
    try {
        return std::stoi(v.value_or("5.1"));
    } catch (const std::exception&) {
        return 0;
    }
}

bool administratorSetting() {
    auto key = reg::Key::open(kSettingsKey);
    return !key ||
           unlessMistyped(false, [&] { return key->readDword("UserIsAdministrator").value_or(1) != 0; });
}

std::vector<std::string> inUseSetting() {
    using Ids = std::vector<std::string>;
    auto key = reg::Key::open(kSettingsKey);
    if (!key)
        return {};
    return unlessMistyped(Ids{}, [&] { return key->readMultiString("DevicesInUse").value_or(Ids{}); });
}

// ERROR_SUCCESS when the user has the rights that changes of the installation need, else
// ERROR_ACCESS_DENIED, or the registry's refusal when the setting cannot be read.
uint32_t rightsRefusal() {
    try {
        return administratorSetting() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    } catch (const reg::Error& e) {
        return refuseFor(e);
    }
}

// The device tree as the registry holds it, under the world's lock; throws reg::Error. Nodes that
// the driver host deletes while they are read are gone; the others still count.
std::vector<DeviceNode> listNodes() {
    std::vector<DeviceNode> nodes;
    const std::vector<Function> present = presentFunctions();
    auto pci = reg::Key::open(kEnumPci);
    if (!pci)
        return nodes;
    std::vector<std::string> hwKeys;
    readUnlessDeleted([&] { hwKeys = pci->subKeyNames(); });
    for (const std::string& hwKey : hwKeys) {
        auto hwNode = pci->openSubKey(hwKey);
        std::vector<std::string> instances;
        if (hwNode)
            readUnlessDeleted([&] { instances = hwNode->subKeyNames(); });
        for (const std::string& instance : instances)
            if (auto key = hwNode->openSubKey(instance))
                readUnlessDeleted([&] { nodes.push_back(nodeOf(hwKey, instance, *key, present)); });
    }
    // Present devices in the order the bus finds them, as the system enumerates them, so that drivers
    // installed by walking this list take their class instances in that order (programs number the
    // chips by it); devices no longer there after them.
    const auto busPlace = [&present](const DeviceNode& n) {
        for (size_t i = 0; i < present.size(); ++i)
            if (equalsNoCase("PCI\\" + present[i].hardwareId + "\\" + present[i].instanceId, n.instanceId))
                return i;
        return present.size();
    };
    std::stable_sort(nodes.begin(), nodes.end(),
                     [&](const DeviceNode& a, const DeviceNode& b) { return busPlace(a) < busPlace(b); });
    return nodes;
}

} // namespace

// ---------------------------------------------------------------- settings

int osMajorVersion() {
    try {
        return versionSetting();
    } catch (const reg::Error&) {
        return 0;
    }
}

void setOsVersion(int major, int minor) {
    reg::Key::create(kVersionKey)
        .writeString("CurrentVersion", std::to_string(major) + "." + std::to_string(minor));
}

bool userIsAdministrator() {
    return administratorRefusal() == ERROR_SUCCESS;
}

uint32_t administratorRefusal() {
    detail.clear();
    return rightsRefusal();
}

void setUserIsAdministrator(bool on) {
    reg::Key::create(kSettingsKey).writeDword("UserIsAdministrator", on ? 1 : 0);
}

void setDevicesInUse(const std::vector<std::string>& ids) {
    reg::Key::create(kSettingsKey).writeMultiString("DevicesInUse", ids);
}

std::vector<std::string> devicesInUse() {
    try {
        return inUseSetting();
    } catch (const reg::Error&) {
        return {};
    }
}

// ---------------------------------------------------------------- failures

void injectFailure(const std::string& call, uint32_t error, int count) {
    std::lock_guard lock(failureLock());
    failures()[call] = {error, count};
}

void clearInjectedFailures() {
    std::lock_guard lock(failureLock());
    failures().clear();
}

std::optional<uint32_t> injectedFailure(const std::string& call) {
    std::lock_guard lock(failureLock());
    auto it = failures().find(call);
    if (it == failures().end() || it->second.second == 0)
        return std::nullopt;
    if (it->second.second > 0)
        --it->second.second;
    detail.clear(); // the injected failure says nothing more than its code
    return it->second.first;
}

// ---------------------------------------------------------------- driver store

std::vector<std::string> oemInfNames() {
    std::vector<std::string> names;
    if (auto folder = storeFolder())
        for (const std::string& n : folder->matchingNames("oem*.inf"))
            if (isOemName(n))
                names.push_back(n);
    return names;
}

std::optional<std::string> storeOemInf(const std::string& sourcePath, uint32_t* error) {
    WorldLock lock;
    detail.clear();
    auto fail = [&](uint32_t e) -> std::optional<std::string> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    if (!lock)
        return fail(lock.refused());
    auto source = anyPath(sourcePath);
    if (!source)
        return fail(ERROR_PATH_NOT_FOUND);
    uint32_t unread = ERROR_SUCCESS;
    auto bytes = readPackage(sourcePath, &unread);
    if (!bytes)
        return fail(unread);
    if (const uint32_t e = packageDefect(*bytes); e != ERROR_SUCCESS)
        return fail(e);
    if (const uint32_t e = rightsRefusal(); e != ERROR_SUCCESS)
        return fail(e);
    const auto folder = storeFolder(true);
    if (!folder)
        return fail(ERROR_PATH_NOT_FOUND);
    // The precompiled companion remembers where the package came from, as Windows's does, so that
    // the system can fetch the package's files when it installs from the store later. It is
    // written after its package and goes before it (removeOemInf), so that none is ever left alone.
    const std::string origin = fs::absolute(*source).parent_path().string();
    auto companion = [](const std::string& name) { return name.substr(0, name.size() - 4) + ".pnf"; };
    std::vector<std::string> names = oemInfNames();
    for (const std::string& name : names)
        if (folder->readFile(name, kMaxInfBytes) == bytes) {
            // One whose companion a program killed between the two writes did not leave gets it.
            if (!folder->entry(companion(name)) && !folder->writeFile(companion(name), origin))
                return fail(ERROR_WRITE_FAULT);
            return name;
        }
    for (int n = 0; n < 100000; ++n) {
        const std::string name = "oem" + std::to_string(n) + ".inf";
        if (std::any_of(names.begin(), names.end(),
                        [&](const std::string& s) { return equalsNoCase(s, name); }))
            continue;
        if (!folder->writeFile(name, *bytes))
            return fail(ERROR_WRITE_FAULT);
        if (!folder->writeFile(companion(name), origin)) {
            folder->removeFile(name);
            return fail(ERROR_WRITE_FAULT);
        }
        return name;
    }
    return fail(ERROR_WRITE_FAULT);
}

uint32_t removeOemInf(const std::string& name) {
    WorldLock lock;
    detail.clear();
    if (!lock)
        return lock.refused();
    if (!isOemName(name) || name.find_first_of("\\/") != std::string::npos)
        return ERROR_NOT_AN_INSTALLED_OEM_INF;
    auto folder = storeFolder();
    const auto names = oemInfNames();
    auto stored =
        std::find_if(names.begin(), names.end(), [&](const std::string& s) { return equalsNoCase(s, name); });
    if (!folder || stored == names.end())
        return ERROR_NOT_AN_INSTALLED_OEM_INF;
    std::vector<DeviceNode> nodes;
    try {
        nodes = listNodes();
    } catch (const reg::Error& e) {
        return refuseFor(e);
    }
    for (const DeviceNode& node : nodes)
        if (equalsNoCase(node.infName, name))
            return ERROR_INF_IN_USE_BY_DEVICES;
    if (const uint32_t e = rightsRefusal(); e != ERROR_SUCCESS)
        return e;
    // The companion goes first, so that it is never left without its package; it comes back when
    // the package cannot go.
    const auto pnfs = folder->matchingNames(stored->substr(0, stored->size() - 4) + ".pnf");
    std::vector<std::pair<std::string, std::optional<std::string>>> removed;
    for (const std::string& pnf : pnfs) {
        auto bytes = folder->readFile(pnf, kMaxInfBytes);
        if (folder->removeFile(pnf))
            removed.emplace_back(pnf, std::move(bytes));
    }
    if (!folder->removeFile(*stored)) {
        for (const auto& [pnf, bytes] : removed)
            if (bytes)
                folder->writeFile(pnf, *bytes);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- device tree

std::optional<std::vector<DeviceNode>> readDeviceNodes(uint32_t* error) {
    WorldLock lock;
    uint32_t refusal = ERROR_SUCCESS;
    std::optional<std::vector<DeviceNode>> nodes;
    if (!lock) {
        refusal = lock.refused();
    } else {
        try {
            nodes = listNodes();
        } catch (const reg::Error& e) {
            refusal = refuseFor(e);
        }
    }
    if (error)
        *error = refusal;
    return nodes;
}

std::vector<DeviceNode> deviceNodes() {
    return readDeviceNodes().value_or(std::vector<DeviceNode>{});
}

std::optional<DeviceNode> deviceNode(const std::string& instanceId) {
    return findNode(deviceNodes(), instanceId);
}

namespace {
constexpr uint32_t kPhantom = 0x2D, kFailedInstall = 0x1C, kFailedLoad = 0x27;
} // namespace

std::optional<uint32_t> readDeviceProblem(const std::string& instanceId) {
    const auto nodes = readDeviceNodes();
    if (!nodes)
        return std::nullopt;
    const auto node = findNode(*nodes, instanceId);
    if (!node || !node->present)
        return kPhantom;
    if (node->service.empty())
        return kFailedInstall;
    try {
        std::string image;
        // A service deleted meanwhile loads nothing.
        if (auto service = reg::Key::open(std::string(kServices) + "\\" + node->service))
            readUnlessDeleted([&] { image = textValue(*service, "ImagePath"); });
        return driverModuleLoads(image) ? 0 : kFailedLoad;
    } catch (const reg::Error& e) {
        refuseFor(e);
        return std::nullopt;
    }
}

uint32_t deviceProblem(const std::string& instanceId) {
    return readDeviceProblem(instanceId).value_or(kPhantom);
}

uint32_t removeDeviceNode(const std::string& instanceId, bool* needRestart) {
    WorldLock lock;
    detail.clear();
    if (needRestart)
        *needRestart = false;
    if (!lock)
        return lock.refused();
    std::optional<DeviceNode> node;
    std::vector<std::string> inUse;
    try {
        node = findNode(listNodes(), instanceId);
        inUse = inUseSetting();
    } catch (const reg::Error& e) {
        return refuseFor(e);
    }
    auto split = splitInstance(instanceId);
    if (!node || !split)
        return ERROR_NO_SUCH_DEVINST;
    if (const uint32_t e = rightsRefusal(); e != ERROR_SUCCESS)
        return e;
    // In use: open in some process of the machine (the driver host marks its opens), or named by
    // the setting.
    if (needRestart && node->present)
        *needRestart = os::deviceHeldOpen(node->instanceId) ||
                       std::any_of(inUse.begin(), inUse.end(),
                                   [&](const std::string& id) { return equalsNoCase(id, instanceId); });
    // The node, its driver's class key and its place in its service's list go in one store of the
    // registry: a removal that cannot be written (a full disk, a read-only registry) leaves the
    // device whole, never a node without its driver or a service that forgot its other devices.
    try {
        const std::string hwPath = std::string(kEnumPci) + "\\" + split->first;
        auto hwNode = reg::Key::open(hwPath);
        if (!hwNode)
            return ERROR_NO_SUCH_DEVINST;
        reg::Batch batch;
        if (auto key = hwNode->openSubKey(split->second)) {
            const std::string driver = key->readString("Driver").value_or("");
            if (!driver.empty())
                batch.deleteKey(std::string(kClassRoot) + "\\" + driver);
        }
        if (!node->service.empty())
            dropFromServiceEnum(batch, node->service, node->instanceId);
        const auto instances = hwNode->subKeyNames();
        const bool last = std::all_of(instances.begin(), instances.end(),
                                      [&](const std::string& n) { return equalsNoCase(n, split->second); });
        batch.deleteKey(last ? hwPath : hwPath + "\\" + split->second);
        batch.commit();
    } catch (const reg::Error& e) {
        // Changed by a program that does not take the installation lock (the driver host writing
        // its entries): the node is no longer what the caller saw.
        if (e.code() == reg::Errc::KeyDeleted)
            return ERROR_NO_SUCH_DEVINST;
        detail = e.what();
        return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

namespace {

// Gives the present functions without a node theirs (setup_world.h), under the world's lock;
// throws reg::Error.
std::vector<std::string> enumerateNewDevices() {
    std::vector<std::string> added;
    const std::vector<DeviceNode> nodes = listNodes();
    for (const Function& f : presentFunctions()) {
        const std::string id = "PCI\\" + f.hardwareId + "\\" + f.instanceId;
        if (std::any_of(nodes.begin(), nodes.end(),
                        [&](const DeviceNode& n) { return equalsNoCase(n.instanceId, id); }))
            continue;
        const auto ids = hardwareIdsOf(f.hardwareId);
        reg::Key::create(std::string(kEnumPci) + "\\" + f.hardwareId + "\\" + f.instanceId)
            .setValues(std::vector<reg::Value>{
                reg::Value::multiString("HardwareID", ids), reg::Value::string("ClassGUID", kMediaClass),
                reg::Value::string("Class", "MEDIA"), reg::Value::string("DeviceDesc", "Video Controller")});
        added.push_back(id);
    }
    if (added.empty())
        return added;
    const int major = versionSetting();
    if (major >= 6) {
        // The system installs what its store offers and tells the user through its notifier.
        const std::vector<DeviceNode> now = listNodes();
        for (const std::string& id : added)
            if (auto node = findNode(now, id))
                if (auto package = storedPackageFor(*node))
                    for (const std::string& hwId : node->hardwareIds)
                        if (auto model = package->second.modelFor(hwId)) {
                            const std::string& name = package->first;
                            const auto store = storeFolder();
                            auto source = store ? store->readFile(name.substr(0, name.size() - 4) + ".pnf")
                                                : std::nullopt;
                            if (source)
                                undoneOnFailure([&] {
                                    return installOnNodes({*node}, package->second, *model, name,
                                                          fs::path(*source));
                                });
                            break;
                        }
        startSimulatedProcess("dinotify.exe", "C:\\WINDOWS\\system32\\DINotify.exe", "DiNotifyWindow",
                              "DiNotifyWindow", installerRunTime());
    } else {
        startSimulatedProcess("rundll32.exe", "rundll32.exe newdev.dll,pnp_device_install " + added.front(),
                              "#32770", "Found New Hardware Wizard", installerRunTime());
    }
    return added;
}

} // namespace

bool hardwareKnown() {
    try {
        hw::Machine::installedFunctionIds();
        return true;
    } catch (const std::exception& e) {
        detail = e.what();
        return false;
    }
}

std::optional<std::vector<std::string>> reenumerateDevices() {
    WorldLock lock;
    detail.clear();
    if (!lock) {
        lock.refused();
        return std::nullopt;
    }
    if (!hardwareKnown())
        return std::nullopt;
    try {
        return enumerateNewDevices();
    } catch (const reg::Error& e) {
        refuseFor(e);
        return std::nullopt;
    }
}

std::string lastSetupDetail() {
    return detail;
}

uint32_t updateDriverForHardwareId(const std::string& hardwareId, const std::string& infPath) {
    WorldLock lock;
    detail.clear();
    if (!lock)
        return lock.refused();
    std::vector<DeviceNode> nodes, targets;
    try {
        nodes = listNodes();
    } catch (const reg::Error& e) {
        return refuseFor(e);
    }
    for (const DeviceNode& n : nodes)
        if (n.present && std::any_of(n.hardwareIds.begin(), n.hardwareIds.end(),
                                     [&](const std::string& id) { return equalsNoCase(id, hardwareId); }))
            targets.push_back(n);
    if (targets.empty())
        return ERROR_NO_SUCH_DEVINST;
    auto path = anyPath(infPath);
    if (!path)
        return ERROR_FILE_NOT_FOUND;
    uint32_t unread = ERROR_SUCCESS;
    auto bytes = readPackage(infPath, &unread);
    if (!bytes)
        return unread;
    const InfFile inf = InfFile::parse({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    const auto model = inf.modelFor(hardwareId);
    if (!model)
        return ERROR_NO_MORE_ITEMS; // the package offers no driver for this device
    if (const uint32_t e = rightsRefusal(); e != ERROR_SUCCESS)
        return e;
    // The package into the store and its driver onto every device it names, as one: a failure on
    // the way leaves the machine as it was.
    return undoneOnFailure([&] {
        uint32_t error = ERROR_SUCCESS;
        const auto stored = storeOemInf(infPath, &error);
        return stored ? installOnNodes(targets, inf, *model, *stored, path->parent_path()) : error;
    });
}

} // namespace zel::setup
