#pragma once
// The device installation's part of the machine as it stands at one moment, kept so that it can be
// put back: the driver store, the system folder and its drivers folder with every entry in them,
// and the registry's CurrentControlSet (device nodes, driver classes, services). An installer takes
// one before a job that must happen whole or not at all, and puts it back when the job fails.
//
// The entries of the folders are kept as further names of the same files in a folder of the
// machine root ("setup-undo"), so that neither keeping nor putting them back needs room on the
// disk, and a file the job replaces or deletes keeps its bytes (the programs replace a file whole,
// never write into it: root_folder.h). A folder on another file system than the root's has its
// entries copied instead (kept_entry.h), each held open until the snapshot goes, so that an entry
// is still told from a file the job makes by its device and inode. The registry part is kept in
// memory and written back in one change, and only when it differs.
#include "platform/os/root_folder.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::setup {

class InstallationSnapshot {
  public:
    // Null with *why when it cannot be taken: the registry cannot be read, or the folder of the
    // kept names cannot be made or filled. Kept names that programs killed during their jobs left
    // behind go first.
    static std::unique_ptr<InstallationSnapshot> take(std::string* why);
    // Removes the kept names that programs killed during their jobs left behind.
    static void removeLeftovers();

    InstallationSnapshot(const InstallationSnapshot&) = delete;
    InstallationSnapshot& operator=(const InstallationSnapshot&) = delete;
    // The kept names go; the machine stays as it is.
    ~InstallationSnapshot();

    // Puts the machine back as it was when the snapshot was taken: files the job made go, entries
    // it replaced with files or deleted come back, folders it made go, the registry part is written
    // back. What the job cannot make (a link, a folder, a folder reached through a link) is another
    // program's, and stays as it is.
    // What could not be put back, by drive path or registry key with the reason; empty when the
    // machine is as it was.
    std::vector<std::string> restore();

  private:
    struct Entry {
        std::string name;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    struct Folder {
        std::vector<std::string> parts; // below the machine root, as stored when it existed
        std::string drivePath;          // "C:\WINDOWS\inf", for what is said
        enum { Existed, Missing, Unreachable } state = Missing;
        bool keepsEntries = false;
        std::vector<Entry> entries; // kept under keepFolder_/<index of the folder>/<name>
    };

    InstallationSnapshot() = default;
    bool keepFolder(size_t index, std::string* why);
    void restoreEntries(size_t index, std::vector<std::string>* left);
    void restoreRegistry(std::vector<std::string>* left);

    std::optional<os::RootFolder> keep_; // setup-undo/<pid>-<n>
    std::string keepName_;
    std::vector<Folder> folders_;
    std::optional<std::string> registry_; // the exported key; none when it was missing
    std::vector<int> pins_;               // the entries kept as copies, held open
    bool restored_ = false;
};

} // namespace zel::setup
