// Removal of the capture drivers: their devices, their OEM driver packages, then a batch that
// deletes the driver files that may remain.
#include "drvrefresh/DriverInstaller.h"

#include "drvrefresh/text.h"
#include "platform/setup/delete_batch.h"
#include "platform/setup/inf_file.h"
#include "platform/setup/machine_files.h"
#include "platform/setup/setup_api.h"

#include <algorithm>
#include <iterator>
#include <utility>

using namespace zel::setup;

namespace {

constexpr const char* kProviderWord = "Velmora";
// Packages past this size are not read to be named as leftovers.
constexpr uintmax_t kMaxLeftoverBytes = 16u << 20;

std::string asciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// The batch's lines: folder index (0 the INF folder, 1 the drivers folder) and file name.
struct BatchLine {
    int folder;
    const char* name;
};
constexpr BatchLine kBatchLines[] = {
    {0, "bt878cap.*"},  {0, "bt878aud.*"},     {1, "bt878cap.sys"},  {1, "bt878aud.sys"},
    {0, "tw6816cap.*"}, {0, "tw6816snd.*"},    {1, "tw6816cap.sys"}, {1, "tw6816snd.sys"},
    {1, "windrvr.sys"}, {1, "_zeldrvdel.bat"},
};

std::string batchPath(const std::string& systemFolder) {
    return systemFolder + "\\drivers\\_zeldrvdel.bat";
}

// A drive path split into its folder and its last part.
std::pair<std::string, std::string> folderAndName(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::make_pair(std::string(), path)
                                    : std::make_pair(path.substr(0, cut), path.substr(cut + 1));
}

// Whether anything of that name is still in the folder.
bool remains(const std::string& path) {
    const auto [folder, name] = folderAndName(path);
    const auto open = MachineFolder::open(folder);
    return open && open->entry(name).has_value();
}

// A name the batch can carry as one path to one file: no quote that would end it, no wildcard that
// would widen it.
bool batchSafeName(const std::string& name) {
    return !name.empty() && name.find_first_of("\"*?") == std::string::npos;
}

} // namespace

int DriverInstaller::RemoveDrivers(bool installFollows) {
    int idle = 0;
    if (!m_nBusy.compare_exchange_strong(idle, 2))
        return kResultBusy;
    m_nRemoveProgress = 0;
    m_bRemovePartial = false;
    m_bRemoveChanged = false;
    m_removeRefusal.clear();
    int r = kResultFailed;
    if (TakeJobLock(&m_removeRefusal)) {
        // What a run killed during its job kept of the machine is of no use to anyone now.
        InstallationSnapshot::removeLeftovers();
        if (!installFollows || KeepMachineState(&m_removeRefusal)) {
            r = RemoveAll();
            // Refused at every step, it changed nothing: it failed, as a refused device stage does.
            if (r == 0 && m_bRemovePartial)
                r = m_bRemoveChanged ? kResultPartial : kResultFailed;
        }
    }
    // The installation that follows goes on with the job, its lock and the state it found.
    if (installFollows)
        m_nJobRemoveResult = r;
    else
        ReleaseJobLock();
    m_nRemoveProgress = 100;
    m_nBusy = 0;
    return r;
}

int DriverInstaller::RemoveAll() {
    const int r = RemoveDevicesAndOemPacks();
    // Devices that still stand keep their service and package: deleting the files they load would
    // leave them without a driver, so the batch deletes nothing while one of them may stand, whether
    // the device stage failed, a device's own removal did, or the tree can no longer be looked at.
    if (r == kResultFailed) {
        LogLine("");
        LogLine("Устройства не удалены: файлы драйвера оставлены в системе.");
        LogLine("");
        return r;
    }
    if (const auto standing = StandingDevice()) {
        LogLine("");
        LogLine("Не все устройства удалены: файлы драйвера оставлены в системе.");
        LogLine(standing->kind == TreeNode::Own ? " Устройство осталось в системе: %s" : " %s",
                standing->text.c_str());
        LogLine("");
        // A table device that stands was refused by its own removal, which said why (or left it to
        // the user's rights); anything else that keeps the files is the reason itself.
        if (standing->kind == TreeNode::Unreadable && m_removeRefusal.empty())
            m_removeRefusal = standing->text;
        m_bRemovePartial = true;
        return r;
    }
    LogLine("");
    LogLine("Создание командного файла для удаления оставшихся файлов драйвера...");
    StepRefusal refusal;
    const bool written = CleanupBatch(&refusal) == 0;
    LogLine(" Исполнение...");
    // An incomplete batch is never started: it could delete less, or other, than it should.
    if (written && RunCleanupBatch(&refusal)) {
        LogLine("  Ok.");
        m_bRemoveChanged = true;
    } else {
        LogCleanupRefusal(refusal);
        m_bRemovePartial = true;
    }
    ReportLeftoverFiles();
    LogLine("");
    return r;
}

// The user's rights are named where they are the reason, and where the system gave no reason at
// all; a refusal for another reason (a registry that cannot be read) is said in the system's words
// alone, and is the removal's reason.
void DriverInstaller::LogCleanupRefusal(const StepRefusal& refusal) {
    const bool rights = refusal.error == 0 || refusal.error == ERROR_ACCESS_DENIED;
    LogLine(rights ? "  Ошибка. Возможно, недостаточно прав у пользователя." : "  Ошибка.");
    if (refusal.why.empty())
        return;
    LogLineA("  %s", refusal.why.c_str());
    if (m_removeRefusal.empty())
        m_removeRefusal = refusal.why;
}

int DriverInstaller::RemoveDevicesAndOemPacks() {
    m_packageFiles.clear();
    m_nRemoveProgress = 10;
    if (RemoveDevices() != 0)
        return kResultFailed;
    m_nRemoveProgress = 50;
    LogLine("");
    LogLine("Удаление OEM-паков");
    const auto folder = MachineFolder::open(m_paths[1]);
    if (!folder)
        return 0;
    for (const std::string& name : folder->matchingNames("OEM*.INF"))
        if (IsOwnOemInf(m_paths[1] + name)) {
            AddPackageFiles(*folder, name); // before the package goes, while it says what it copied
            if (UninstallOemInf(name) == 0)
                m_bRemoveChanged = true;
            else
                m_bRemovePartial = true;
        }
    ReportLeftoverPackages(*folder);
    return 0;
}

void DriverInstaller::ReportLeftoverPackages(const MachineFolder& folder) {
    auto leftover = [&](const std::string& name) {
        LogLine("Пакет драйвера остался в системе: %s", (m_paths[1] + name).c_str());
        m_bRemovePartial = true;
    };
    for (const std::string& name : folder.matchingNames("OEM*.INF")) {
        // One that is no plain file (a link put in a package's place) is never read, so it may be
        // anyone's: it stays with its companion, named.
        if (!folder.isRegularFile(name)) {
            leftover(name);
            for (const std::string& pnf : folder.matchingNames(name.substr(0, name.size() - 4) + ".pnf"))
                leftover(pnf);
        } else if (NamesOwnDevice(folder, name)) {
            leftover(name);
        }
    }
}

void DriverInstaller::AddPackageFiles(const MachineFolder& folder, const std::string& name) {
    const auto bytes = folder.readFile(name, kMaxPackageBytes);
    const std::string system = GetSystemDirectoryW();
    if (!bytes || system.empty())
        return;
    const InfFile inf = InfFile::parse({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    const std::string windows = m_paths[0].substr(0, m_paths[0].size() - 1);
    for (const InfModel& model : inf.models()) {
        const auto copies = inf.fileCopies(inf.installSectionFor(model.installSection), windows);
        for (const InfFileCopy& copy : copies.value_or(std::vector<InfFileCopy>{})) {
            // A package puts its files only into the system folder and its drivers folder.
            if (!sameDrivePath(copy.targetFolder, system) &&
                !sameDrivePath(copy.targetFolder, system + "\\drivers"))
                continue;
            if (copy.targetName.empty() || copy.targetName.find_first_of("\\/") != std::string::npos)
                continue;
            const std::string path = copy.targetFolder + "\\" + copy.targetName;
            if (std::none_of(m_packageFiles.begin(), m_packageFiles.end(),
                             [&](const std::string& p) { return sameDrivePath(p, path); }))
                m_packageFiles.push_back(path);
        }
    }
}

void DriverInstaller::ReportLeftoverFiles() {
    for (const std::string& path : m_packageFiles)
        if (remains(path)) {
            LogLine("Файл драйвера остался в системе: %s", path.c_str());
            m_bRemovePartial = true;
        }
}

bool DriverInstaller::NamesOwnDevice(const MachineFolder& folder, const std::string& name) const {
    auto bytes = folder.readFile(name, kMaxLeftoverBytes);
    if (!bytes)
        return false;
    const InfFile inf = InfFile::parse({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    if (drvrefresh::lowerCase(inf.provider()).find(drvrefresh::lowerCase(kProviderWord)) == std::string::npos)
        return false;
    auto names = [&](const std::string& text) {
        const std::string upper = asciiUpper(text);
        return std::any_of(m_devices.begin(), m_devices.end(), [&](const DeviceEntry& row) {
            return upper.find(row.hardwareId) != std::string::npos;
        });
    };
    for (const InfSection& section : inf.sections())
        for (const InfLine& line : section.lines)
            if (names(line.key) || std::any_of(line.values.begin(), line.values.end(), names))
                return true;
    return false;
}

int DriverInstaller::RemoveDevices() {
    LogLine("Удаление устройств:");
    HDEVINFO set = SetupDiGetClassDevsExW(DIGCF_ALLCLASSES);
    if (!set) {
        // Said with the system's reason where it gave one (its lock, its registry); without one the
        // windows put it down to the user's rights.
        if (!lastSetupDetail().empty()) {
            m_removeRefusal = ListingRefusal();
            LogLineA(" %s", m_removeRefusal.c_str());
        }
        return 1;
    }
    SP_DEVINFO_LIST_DETAIL_DATA detail;
    if (!SetupDiGetDeviceInfoListDetailW(set, &detail)) {
        m_removeRefusal = lastSetupDetail();
        SetupDiDestroyDeviceInfoList(set);
        return 1;
    }
    SP_DEVINFO_DATA device;
    for (uint32_t index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const TreeNode node = IdentifyNode(set, device.DevInst);
        if (node.kind == TreeNode::Other)
            continue;
        // It may be one of them: it is not removed blind, and it keeps what a device loads.
        if (node.kind == TreeNode::Unreadable) {
            LogLine("%s", node.text.c_str());
            if (m_removeRefusal.empty())
                m_removeRefusal = node.text;
            m_bRemovePartial = true;
            continue;
        }
        LogLine("Удаление %s", node.text.c_str());
        m_nRemoveResult = -1;
        m_deviceRefusal.clear();
        RemoveDevice(set, &device);
        switch (m_nRemoveResult) {
        case 0:
            LogLineA(" OK");
            break;
        case 1:
            LogLineA(" Не удаось удалить устройство");
            // The reason the system gave, where it gave one; the first one is the removal's.
            if (!m_deviceRefusal.empty()) {
                LogLineA("  %s", m_deviceRefusal.c_str());
                if (m_removeRefusal.empty())
                    m_removeRefusal = m_deviceRefusal;
            }
            break;
        case 2:
            LogLineA(" Необходима перезагрузка системы и повторное удаление");
            break;
        default:
            break;
        }
        if (m_nRemoveResult != 0)
            m_bRemovePartial = true;
        if (m_nRemoveResult == 0 || m_nRemoveResult == 2)
            m_bRemoveChanged = true;
    }
    if (SetupDiDestroyDeviceInfoList(set))
        return 0;
    m_removeRefusal = lastSetupDetail();
    return 5;
}

void DriverInstaller::RemoveDevice(HDEVINFO set, SP_DEVINFO_DATA* device) {
    SP_DEVINFO_LIST_DETAIL_DATA detail;
    if (!SetupDiGetDeviceInfoListDetailW(set, &detail) ||
        IdentifyNode(set, device->DevInst).kind != TreeNode::Own)
        return;
    SP_REMOVEDEVICE_PARAMS params;
    params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    params.Scope = DI_REMOVEDEVICE_GLOBAL;
    params.HwProfile = 0;
    if (!SetupDiSetClassInstallParamsW(set, device, &params, sizeof params) ||
        !SetupDiCallClassInstaller(DIF_REMOVE, set, device)) {
        m_nRemoveResult = 1;
        m_deviceRefusal = lastSetupDetail();
        return;
    }
    SP_DEVINSTALL_PARAMS install;
    m_nRemoveResult = SetupDiGetDeviceInstallParamsW(set, device, &install) &&
                              (install.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT))
                          ? 2
                          : 0;
}

bool DriverInstaller::IsTableDevice(const std::string& deviceId) const {
    return std::any_of(m_devices.begin(), m_devices.end(), [&](const DeviceEntry& row) {
        return deviceId.find(row.hardwareId) != std::string::npos;
    });
}

DriverInstaller::TreeNode DriverInstaller::IdentifyNode(HDEVINFO set, DEVINST devInst) const {
    // The whole id, however long: a cut or refused read of another device's long id would make
    // it one of ours to one look and a stranger to the next.
    uint32_t length = 0;
    std::string id;
    CONFIGRET read = CM_Get_Device_ID_Size_Ex(&length, set, devInst);
    if (read == CR_SUCCESS)
        read = CM_Get_Device_ID_ExW(set, devInst, &id, length + 1);
    if (read != CR_SUCCESS)
        return {
            TreeNode::Unreadable,
            drvrefresh::format("Не удалось прочитать идентификатор устройства %u: код 0x%X", devInst, read)};
    return {IsTableDevice(id) ? TreeNode::Own : TreeNode::Other, id};
}

std::optional<DriverInstaller::TreeNode> DriverInstaller::StandingDevice() const {
    HDEVINFO set = SetupDiGetClassDevsExW(DIGCF_ALLCLASSES);
    // A tree that cannot be looked at may hold them still.
    if (!set)
        return TreeNode{TreeNode::Unreadable, ListingRefusal()};
    std::optional<TreeNode> standing;
    SP_DEVINFO_DATA device;
    for (uint32_t index = 0; !standing && SetupDiEnumDeviceInfo(set, index, &device); ++index)
        if (TreeNode node = IdentifyNode(set, device.DevInst); node.kind != TreeNode::Other)
            standing = std::move(node);
    SetupDiDestroyDeviceInfoList(set);
    return standing;
}

bool DriverInstaller::IsOwnOemInf(const std::string& fullPath) {
    const auto [folderPath, name] = folderAndName(fullPath);
    const auto folder = MachineFolder::open(folderPath);
    // A file past the limit is not read at all.
    const auto read = folder ? folder->readFile(name, kMaxPackageBytes) : std::nullopt;
    if (!read)
        return false;
    const std::string& bytes = *read;
    const std::string text = drvrefresh::lowerCase(bytes.substr(0, bytes.find('\0')));
    size_t device = std::string::npos;
    for (const DeviceEntry& row : m_devices) {
        device = text.find(row.venDev);
        if (device != std::string::npos && device > 0)
            break;
    }
    const size_t provider = text.find(drvrefresh::lowerCase(kProviderWord));
    return device != std::string::npos && device > 0 && provider != std::string::npos && provider > 0;
}

int DriverInstaller::UninstallOemInf(const std::string& fileName) {
    const size_t cut = fileName.find_last_of("\\/");
    const std::string name = cut == std::string::npos ? fileName : fileName.substr(cut + 1);
    if (name.empty())
        return 2;
    LogLine("Удаление %s :", name.c_str());
    if (SetupUninstallOEMInfW(name, 0)) {
        LogLine(" Ok.");
        return 0;
    }
    LogLine(" Ошибка:");
    switch (GetLastError()) {
    case ERROR_INF_IN_USE_BY_DEVICES:
        LogLine("  ERROR_INF_IN_USE_BY_DEVICES");
        break;
    case ERROR_NOT_AN_INSTALLED_OEM_INF:
        LogLine("  ERROR_NOT_AN_INSTALLED_OEM_INF");
        break;
    default:
        LogLine("  MSG_DPDELETE_FAILED");
        // The system's reason where it gave one (its registry cannot be read); the first is the
        // removal's.
        if (const std::string why = lastSetupDetail(); !why.empty()) {
            LogLineA("  %s", why.c_str());
            if (m_removeRefusal.empty())
                m_removeRefusal = why;
        }
        break;
    }
    return 2;
}

int DriverInstaller::CleanupBatch(StepRefusal* refusal) {
    const std::string system = GetSystemDirectoryW();
    if (system.empty())
        return kResultFailed;
    // The drivers folder is the system's: without rights the file cannot be created. Held open from
    // here on, so that the batch is written where the folder was found.
    const uint32_t refused = administratorRefusal();
    const bool rights = refused == ERROR_SUCCESS;
    if (!rights)
        *refusal = {refused, lastSetupDetail()};
    const auto folder = MachineFolder::open(system + "\\drivers", rights);
    if (!folder || (!rights && folder->inWindowsFolder()))
        return kResultFailed;
    if (const auto error = injectedFailure("WriteFile")) {
        *refusal = {*error, ""};
        return kResultFailed;
    }
    const std::string folders[] = {m_paths[1], system + "\\drivers\\"};
    // Quoted, so that a folder or a name with a blank stays one path.
    auto line = [](const std::string& path) { return "del /q /f \"" + path + "\"\n"; };
    std::string text;
    for (const BatchLine& l : kBatchLines) {
        // What the removed packages copied goes before the batch deletes itself.
        if (&l == &kBatchLines[std::size(kBatchLines) - 1])
            for (const std::string& path : m_packageFiles)
                if (batchSafeName(folderAndName(path).second))
                    text += line(path);
        text += line(folders[l.folder] + l.name);
    }
    return folder->writeFile(folderAndName(batchPath(system)).second, text) ? 0 : kResultFailed;
}

bool DriverInstaller::RunCleanupBatch(StepRefusal* refusal) {
    const std::string system = GetSystemDirectoryW();
    if (system.empty())
        return false;
    if (const auto error = injectedFailure("CreateProcessW")) {
        *refusal = {*error, ""};
        return false;
    }
    // A line the batch could not carry out (a folder closed to the user) is a failed clean-up.
    const BatchRun run = runDeleteBatch(batchPath(system));
    *refusal = {run.error, run.refusal};
    return run.started && run.skipped == 0;
}

std::string DriverInstaller::ListingRefusal() {
    const std::string why = lastSetupDetail();
    return "Не удалось получить список устройств" + (why.empty() ? "" : ": " + why);
}
