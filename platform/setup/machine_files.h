#pragma once
// The Windows folders of the simulated machine and file operations on them. Windows names match
// without regard to case, so every lookup walks the host folders and takes an existing entry of
// the same name in any case; nothing here ever reaches outside the machine root.
#include "platform/os/root_folder.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel::setup {

// "C:\WINDOWS", "C:\WINDOWS\system32", "C:\WINDOWS\system32\drivers", "C:\WINDOWS\inf".
std::string windowsFolder();
std::string systemFolder();
std::string driversFolder();
std::string infFolder();

// The host path of a drive path ("C:\WINDOWS\inf\oem0.inf"), each component matched without case
// against what exists; nullopt for a path that is malformed or would leave the machine root, also
// through a symbolic link on the way. The path is checked once, when it is made: what changes the
// machine goes through MachineFolder, which no link swapped in later can lead out.
std::optional<std::filesystem::path> machinePath(const std::string& windowsPath);
// A host path as it is when absolute ("/..."), else machinePath.
std::optional<std::filesystem::path> anyPath(const std::string& path);

// Names in `folder` that match a pattern with '*' and '?' without regard to case, sorted.
std::vector<std::string> matchingNames(const std::filesystem::path& folder, const std::string& pattern);
bool wildcardMatch(const std::string& pattern, const std::string& name);

// Whether two drive paths name the same folder or file ("C:\WINDOWS\System32\" and
// "c:\windows\system32"); false when either is malformed.
bool sameDrivePath(const std::string& a, const std::string& b);

// A folder of the machine held open. It is reached from the machine root one folder at a time,
// never through a link, and what is done in it is done relative to that open folder: a link that
// another program puts on the way fails the open, and a folder renamed or swapped after the open
// is still the one acted in, so nothing here reaches outside the machine root.
class MachineFolder {
  public:
    // The folder of a drive path ("C:\WINDOWS\inf"), each part matched without case; with
    // `create`, missing folders are made. nullopt when the path is malformed, would leave the
    // drive, or meets a link or a file on the way; *missing then says whether it was only that a
    // folder on the way does not exist.
    static std::optional<MachineFolder> open(const std::string& windowsPath, bool create = false,
                                             bool* missing = nullptr);

    // Whether it is the Windows folder or lies in it, which only an administrator may change.
    bool inWindowsFolder() const;
    // The stored name of the entry that matches `name` without case.
    std::optional<std::string> entry(const std::string& name) const;
    // Entries that match a pattern with '*' and '?' without regard to case, sorted.
    std::vector<std::string> matchingNames(const std::string& pattern) const;
    // Whether the entry (matched without case) is a file, not a link or a folder.
    bool isRegularFile(const std::string& name) const;
    // A descriptor of the file for reading (the caller closes it), -1 for a link, folder or none.
    int openFile(const std::string& name) const;
    // The whole file; nullopt for none, a link, a folder, or one longer than `limit`.
    std::optional<std::string> readFile(const std::string& name, size_t limit = size_t(1) << 30) const;
    // Writes a whole file (a copy of an open file) under the name, matched without case, so that
    // a reader never sees half of it and a module already loaded from the old file keeps its pages:
    // a new file renamed over the old one. A link standing there is replaced, never written through.
    bool writeFile(const std::string& name, const std::string& bytes) const;
    bool copyFile(int sourceFd, const std::string& name) const;
    // Removes the entry (matched without case) when it is a file or a link; a folder stays.
    bool removeFile(const std::string& name) const;

  private:
    MachineFolder(os::RootFolder folder, std::vector<std::string> parts)
        : folder_(std::move(folder)), parts_(std::move(parts)) {}

    os::RootFolder folder_;
    std::vector<std::string> parts_; // below the machine root, as stored: "drive_c", "WINDOWS", ...
};

// The open file of a package folder (a host folder) for reading, matched without case (the caller
// closes it). kPackageFileMissing when there is none; kPackageFileRefused when it is a link, a
// folder or anything but a plain file: a package's files are its own, never a way to another file.
// (kPackageFileTooLong: a plain file past the limit of a read.)
inline constexpr int kPackageFileMissing = -1, kPackageFileRefused = -2, kPackageFileTooLong = -3;
int openPackageFile(const std::filesystem::path& folder, const std::string& name);

// A package's INF, named by a host path ("/opt/zel/bt878cap.inf") or a drive path, read as its
// module is: never through a link, a plain file only, at most `limit` bytes, and never waiting (a
// FIFO or a device in its place is refused, not read). *refusal, when given, says why there is
// nothing: kPackageFileMissing, kPackageFileRefused for a link or anything but a plain file, or
// kPackageFileTooLong. Every read of a package goes through here.
std::optional<std::string> readPackageFile(const std::string& path, size_t limit, int* refusal = nullptr);

// A host file read whole the same way (no link, a plain file, at most `limit` bytes, no waiting),
// its name matched without case.
std::optional<std::string> readFile(const std::filesystem::path& file, size_t limit = size_t(1) << 30);

} // namespace zel::setup
