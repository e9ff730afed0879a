#pragma once
// A folder of the machine root held open, and the files in it. Every program and stand-in reaches
// the files of the machine root through this one way: a folder is opened from the root one part at
// a time, never through a link, and what is done in it is done relative to that open folder. A
// link put on the way (or swapped in later) fails the open instead of leading out of the root; a
// file is read only when it is a plain file, never blocking on a FIFO or a device; files are
// written whole under a temporary name and renamed over the old one, never written through a link.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::os {

class RootFolder {
  public:
    // The machine root itself. It is the configured folder, wherever it leads.
    static std::optional<RootFolder> root();
    // A folder below the machine root by its parts ({"registry"}, {"drive_c", "WINDOWS"}), or by a
    // relative path with '/' between the parts ("registry/qt"). With `create`, missing folders are
    // made with `mode`. nullopt when a part is a link, a file, "." or "..", or missing; *missing
    // then says whether it was only that a folder on the way does not exist.
    static std::optional<RootFolder> open(const std::vector<std::string>& parts, bool create = false,
                                          bool* missing = nullptr, mode_t mode = 0755);
    static std::optional<RootFolder> open(const std::string& relativePath, bool create = false,
                                          bool* missing = nullptr, mode_t mode = 0755);

    // The same with each part matched as a Windows name (entryAnyCase); *stored gets the names as
    // they stand on the disk.
    static std::optional<RootFolder> openAnyCase(const std::vector<std::string>& parts, bool create = false,
                                                 bool* missing = nullptr,
                                                 std::vector<std::string>* stored = nullptr);
    // A host folder outside the machine root that the user named (a driver package's folder),
    // opened as it is; what is below it is reached as below the root.
    static std::optional<RootFolder> openOutside(const std::filesystem::path& folder);

    // A folder by its host path: one below the machine root is reached from the root without links
    // (missing folders made with `create`); one elsewhere, that the user chose, is taken as it is.
    static std::optional<RootFolder> openPath(const std::filesystem::path& folder, bool create = false,
                                              mode_t mode = 0755);

    RootFolder(RootFolder&& other) noexcept;
    RootFolder& operator=(RootFolder&& other) noexcept;
    RootFolder(const RootFolder&) = delete;
    RootFolder& operator=(const RootFolder&) = delete;
    ~RootFolder();

    // The sub-folder `name` (never a link); with `create`, made when missing. Like every open
    // here, a failure leaves errno for whyNotOpened.
    std::optional<RootFolder> sub(const std::string& name, bool create = false, bool* missing = nullptr,
                                  mode_t mode = 0755) const;

    // The open folder, for calls relative to it.
    int fd() const { return fd_; }
    // Where the folder is, for messages only: nothing is opened by this path.
    const std::filesystem::path& path() const { return path_; }

    // The names in the folder, "." and ".." left out, unsorted.
    std::vector<std::string> entries() const;
    // The stored name of the entry `name`: the exact one, else the first that differs only in the
    // case of ASCII letters (Windows names are case-blind).
    std::optional<std::string> entryAnyCase(const std::string& name) const;
    // Whether the entry is a plain file, not a link, folder or special file.
    bool isRegularFile(const std::string& name) const;

    // A descriptor of a plain file for reading (the caller closes it); -1 for a link, a folder, a
    // special file or none. It never blocks on the open.
    int openFile(const std::string& name) const;
    // The whole plain file; nullopt for none, a link, a special file, or one longer than `limit`
    // (errno EFBIG), with errno for whyNotOpened.
    std::optional<std::string> readFile(const std::string& name, size_t limit = size_t(1) << 30) const;
    // A plain file opened read-write and made when missing, for locks and appended logs (the caller
    // closes it); -1 for a link, a folder or a special file. `mode` is enforced on the open file
    // when `enforceMode` is set (a file that can hold a secret stays owner-only).
    int openShared(const std::string& name, mode_t mode = 0644, bool append = false,
                   bool enforceMode = false) const;

    // Writes a whole file under `name` so that a reader never sees half of it and a module loaded
    // from the old file keeps its pages: a new file, filled by `fill` (or with `bytes`), flushed
    // when `durable`, renamed over the old one. A link standing there is replaced, never written
    // through.
    bool writeFrom(const std::string& name, const std::function<bool(int fd)>& fill, mode_t mode = 0644,
                   bool durable = false) const;
    bool writeFile(const std::string& name, const std::string& bytes, mode_t mode = 0644,
                   bool durable = false) const;

    // Removes the entry when it is a file or a link (a link itself, never what it names); a folder
    // stays.
    bool removeFile(const std::string& name) const;
    // Gives the folder itself `mode` (through the open folder, never through a link).
    bool setMode(mode_t mode) const;

  private:
    RootFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    // `folder`, then each of `parts` below it in turn, as sub() opens them.
    static std::optional<RootFolder> descend(std::optional<RootFolder> folder,
                                             const std::vector<std::string>& parts, bool create,
                                             bool* missing, mode_t mode);

    int fd_ = -1;
    std::filesystem::path path_;
};

// Whether `name` is a single folder entry name: not empty, no '/', not "." or "..".
bool isPlainEntryName(const std::string& name);

// Closes a descriptor (none for -1) with errno left as it was: a folder that goes out of scope
// between a failed call and its message never changes what the message says.
void closeKeepingErrno(int fd);

// A name in the folder of `name` to make a new entry under before it is renamed into place: one of
// this process and call alone, so that two threads never share it.
std::string temporaryName(const std::string& name);

// The errnos of RootFolder::root() where the default machine root is refused (machine_root.h),
// because another user could change what lies on its way, or because the user has no home: ones
// that no open or mkdir gets from the system, so that a refusal is never said as the system's
// "Permission denied" or "No such file or directory".
inline constexpr int kRootNotPrivate = ENOTUNIQ;
inline constexpr int kRootNoHome = ENOMEDIUM;

// Why an open here failed, from the errno it left: what stands in the way ("a link stands there",
// "not a folder", "a folder stands there", "not a plain file"), a default root refused (with the
// reason of the last refusal in this thread: what on its way another user could change, whose
// home is missing), else the system's own reason ("Permission denied", "Too many open files"). An
// open refuses a device, FIFO or socket where a plain file is wanted with EINVAL, which the opens
// here never get from the system.
std::string whyNotOpened(int error);

// Reads what is left of an open descriptor, up to `limit` bytes; nullopt on an error or past it
// (errno EFBIG). A plain file past the limit is refused by its size before anything is read.
std::optional<std::string> readAll(int fd, size_t limit);
// Writes all of `size` bytes to an open descriptor.
bool writeAll(int fd, const void* data, size_t size);
// Writes what is left of descriptor `from` to descriptor `to`.
bool copyAll(int from, int to);

} // namespace zel::os
