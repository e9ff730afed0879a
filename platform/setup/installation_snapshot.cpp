#include "platform/setup/installation_snapshot.h"

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/setup/kept_entry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::setup {
namespace {

constexpr const char* kKeepRoot = "setup-undo";
constexpr const char* kControlSet = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet";

// The folders of the device installation, parents before their children: whether each existed is
// kept for all of them, the entries of the last three as well.
struct FolderSpec {
    std::vector<std::string> parts;
    const char* drivePath;
    bool keepsEntries;
};
const FolderSpec kFolders[] = {
    {{"drive_c"}, "C:\\", false},
    {{"drive_c", "WINDOWS"}, "C:\\WINDOWS", false},
    {{"drive_c", "WINDOWS", "inf"}, "C:\\WINDOWS\\inf", true},
    {{"drive_c", "WINDOWS", "system32"}, "C:\\WINDOWS\\system32", true},
    {{"drive_c", "WINDOWS", "system32", "drivers"}, "C:\\WINDOWS\\system32\\drivers", true},
};

std::string reason(int error = errno) {
    return std::strerror(error);
}

bool isFolder(int folderFd, const std::string& name, struct stat* st) {
    return ::fstatat(folderFd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st->st_mode);
}

// Whether a kept entry is to come back: it is gone, or a file (which a job may have written)
// stands in its place.
bool comesBack(int folderFd, const std::string& name, dev_t dev, ino_t ino) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && !(st.st_dev == dev && st.st_ino == ino);
}

// Removes a folder of the machine root with everything in it, never through a link.
void removeTree(const os::RootFolder& parent, const std::string& name) {
    if (const auto folder = parent.sub(name)) {
        struct stat st {};
        for (const std::string& entry : folder->entries())
            if (isFolder(folder->fd(), entry, &st))
                removeTree(*folder, entry);
            else
                ::unlinkat(folder->fd(), entry.c_str(), 0);
    }
    ::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR);
}

bool processAlive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::optional<std::string> exportedControlSet() {
    try {
        return reg::exportRegText(kControlSet);
    } catch (const reg::Error& e) {
        if (e.code() == reg::Errc::NotFound)
            return std::nullopt;
        throw;
    }
}

} // namespace

std::unique_ptr<InstallationSnapshot> InstallationSnapshot::take(std::string* why) {
    std::unique_ptr<InstallationSnapshot> snapshot(new InstallationSnapshot);
    std::string unused;
    std::string& said = why ? *why : unused;
    try {
        snapshot->registry_ = exportedControlSet();
    } catch (const reg::Error& e) {
        said = e.what();
        return nullptr;
    }
    removeLeftovers();
    const auto keepRoot = os::RootFolder::open(kKeepRoot, true, nullptr, 0700);
    if (!keepRoot) {
        said = "cannot make the folder " + std::string(kKeepRoot) +
               " of the machine root: " + os::whyNotOpened(errno);
        return nullptr;
    }
    static std::atomic<unsigned> counter{0};
    snapshot->keepName_ = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    snapshot->keep_ = keepRoot->sub(snapshot->keepName_, true, nullptr, 0700);
    if (!snapshot->keep_) {
        said = "cannot make a folder in " + std::string(kKeepRoot) + ": " + os::whyNotOpened(errno);
        return nullptr;
    }
    for (size_t i = 0; i < std::size(kFolders); ++i) {
        Folder folder;
        folder.drivePath = kFolders[i].drivePath;
        folder.keepsEntries = kFolders[i].keepsEntries;
        bool missing = false;
        const auto open = os::RootFolder::openAnyCase(kFolders[i].parts, false, &missing, &folder.parts);
        folder.state = open ? Folder::Existed : missing ? Folder::Missing : Folder::Unreachable;
        snapshot->folders_.push_back(std::move(folder));
        if (open && kFolders[i].keepsEntries && !snapshot->keepFolder(i, &said))
            return nullptr;
    }
    return snapshot;
}

bool InstallationSnapshot::keepFolder(size_t index, std::string* why) {
    Folder& folder = folders_[index];
    const auto open = os::RootFolder::open(folder.parts);
    if (!open) {
        *why = "cannot keep the entries of " + folder.drivePath + ": " + os::whyNotOpened(errno);
        return false;
    }
    const auto kept = keep_->sub(std::to_string(index), true, nullptr, 0700);
    if (!kept) {
        *why = "cannot keep the entries of " + folder.drivePath + ": " + os::whyNotOpened(errno);
        return false;
    }
    struct stat st {};
    for (const std::string& name : open->entries()) {
        if (isFolder(open->fd(), name, &st))
            continue; // the folders below are kept on their own, or are no business of the job
        // The entry itself, a link as a link: another name of the same file, or a copy held to it.
        int pin = -1;
        if (!keepEntry(*open, name, *kept, name, &st, &pin)) {
            *why = "cannot keep " + folder.drivePath + "\\" + name + ": " + reason();
            return false;
        }
        if (pin >= 0)
            pins_.push_back(pin);
        folder.entries.push_back({name, st.st_dev, st.st_ino});
    }
    return true;
}

void InstallationSnapshot::removeLeftovers() {
    const auto root = os::RootFolder::root();
    const auto keepRoot = root ? root->sub(kKeepRoot) : std::nullopt;
    if (!keepRoot)
        return;
    for (const std::string& entry : keepRoot->entries())
        if (!processAlive(pid_t(std::strtol(entry.c_str(), nullptr, 10))))
            removeTree(*keepRoot, entry);
    ::unlinkat(root->fd(), kKeepRoot, AT_REMOVEDIR); // when it is empty now
}

InstallationSnapshot::~InstallationSnapshot() {
    for (const int pin : pins_)
        ::close(pin);
    const auto root = os::RootFolder::root();
    const auto keepRoot = root ? root->sub(kKeepRoot) : std::nullopt;
    if (!keepRoot)
        return;
    removeTree(*keepRoot, keepName_);
    // The folder of kept names goes with the last of them.
    ::unlinkat(root->fd(), kKeepRoot, AT_REMOVEDIR);
}

std::vector<std::string> InstallationSnapshot::restore() {
    std::vector<std::string> left;
    if (restored_)
        return left;
    restored_ = true;
    // Files first: what the job wrote goes before anything is written back.
    for (size_t i = 0; i < folders_.size(); ++i)
        restoreEntries(i, &left);
    // Folders the job made go, children before their parents; one that holds something it did not
    // make stays, and is named.
    for (size_t i = folders_.size(); i-- > 0;) {
        const Folder& folder = folders_[i];
        if (folder.state != Folder::Missing)
            continue;
        std::vector<std::string> parts;
        const auto made = os::RootFolder::openAnyCase(kFolders[i].parts, false, nullptr, &parts);
        if (!made)
            continue;
        const auto parent = os::RootFolder::open(std::vector<std::string>(parts.begin(), parts.end() - 1));
        if (!parent || ::unlinkat(parent->fd(), parts.back().c_str(), AT_REMOVEDIR) != 0)
            left.push_back(folder.drivePath + ": " + os::whyNotOpened(errno));
    }
    restoreRegistry(&left);
    return left;
}

void InstallationSnapshot::restoreEntries(size_t index, std::vector<std::string>* left) {
    const Folder& folder = folders_[index];
    if (!folder.keepsEntries || folder.state == Folder::Unreachable)
        return;
    bool missing = false;
    const auto open = folder.state == Folder::Existed
                          ? os::RootFolder::open(folder.parts, true, &missing)
                          : os::RootFolder::openAnyCase(kFolders[index].parts, false, &missing);
    if (!open) {
        if (folder.state == Folder::Existed || !missing)
            left->push_back(folder.drivePath + ": the folder cannot be reached: " + os::whyNotOpened(errno));
        return;
    }
    const auto kept = keep_->sub(std::to_string(index));
    struct stat st {};
    // Files the job made go.
    for (const std::string& name : open->entries()) {
        if (std::none_of(folder.entries.begin(), folder.entries.end(),
                         [&](const Entry& e) { return e.name == name; }) &&
            ::fstatat(open->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(open->fd(), name.c_str(), 0) != 0 && errno != ENOENT)
            left->push_back(folder.drivePath + "\\" + name + ": " + reason());
    }
    // Entries it replaced with files, or deleted, come back under their names.
    for (const Entry& e : folder.entries) {
        if (!comesBack(open->fd(), e.name, e.dev, e.ino))
            continue;
        if (!kept || !putEntryBack(*kept, e.name, *open, e.name))
            left->push_back(folder.drivePath + "\\" + e.name + ": " + reason());
    }
}

void InstallationSnapshot::restoreRegistry(std::vector<std::string>* left) {
    try {
        if (exportedControlSet() == registry_)
            return;
        if (!registry_) {
            reg::deleteTree(kControlSet);
            return;
        }
        // The key as it was, in one change: deleted and written again from its export.
        const std::string& text = *registry_;
        const size_t header = text.find('\n') + 1;
        reg::importRegText(text.substr(0, header) + "\r\n[-" + kControlSet + "]\r\n" + text.substr(header));
    } catch (const reg::Error& e) {
        left->push_back(std::string(kControlSet) + ": " + e.what());
    }
}

} // namespace zel::setup
