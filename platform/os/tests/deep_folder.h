/*
 * Builds a chain of equally named folders below a base until the path string passes PATH_MAX, and
 * takes it down again in the destructor. Building, reading and removing start from base_ and go
 * down through a descriptor of the current folder, handing the system one name at a time. The
 * constructor records the number of levels in depth_, which read() uses to walk the same chain, so
 * check made() before using path() or read().
 */
#pragma once
// A folder whose path is longer than the system takes in one call (PATH_MAX), as a deep home
// gives: made, read and removed one part at a time.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zel::os::test {

class DeepFolder {
  public:
    // Made below `base`, which stays.
    explicit DeepFolder(const std::filesystem::path& base) : base_(base), path_(base) {
        int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // A round adds 201 characters, the separator and 200 letters: a base of 20 characters
        // stands at 4040 after 20 rounds, still within a PATH_MAX of 4096, and ends at 4241 after
        // 21.
        while (fd >= 0 && path_.string().size() <= PATH_MAX) {
            ::mkdirat(fd, kPart.c_str(), 0755);
            // This open, not mkdirat, decides whether the level is usable; a failure leaves fd
            // negative, which ends the loop and makes made_ false.
            const int next = ::openat(fd, kPart.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = next;
            path_ /= kPart;
            ++depth_;
        }
        made_ = fd >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    ~DeepFolder() {
        const int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            removeTree(fd, kPart);
            ::close(fd);
        }
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    bool made() const { return made_; }
    const std::filesystem::path& path() const { return path_; }

    // The whole file at `below` (parts with '/' between them) under the deep folder, if it is there.
    std::optional<std::string> read(const std::string& below) const {
        std::vector<std::string> parts(depth_, kPart);
        for (const auto& part : std::filesystem::path(below))
            parts.push_back(part.string());
        int fd = ::open(base_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
            // Only the last part is opened for reading; O_PATH is enough for the folders on the
            // way, which serve just as starting points for the next openat.
            const int next =
                ::openat(fd, parts[i].c_str(), (i + 1 < parts.size() ? O_PATH : O_RDONLY) | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        if (fd < 0)
            return std::nullopt;
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(n));
        ::close(fd);
        return text;
    }

  private:
    // Removes `name` in `folderFd` with everything below it.
    static void removeTree(int folderFd, const std::string& name) {
        // With no flags unlinkat removes files and links but not folders, so a link goes without
        // being followed and only what remains is opened as a folder.
        if (::unlinkat(folderFd, name.c_str(), 0) == 0)
            return;
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        for (const std::string& entry : entries(fd))
            removeTree(fd, entry);
        ::close(fd);
        ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    }
    static std::vector<std::string> entries(int fd) {
        std::vector<std::string> names;
        // closedir also closes the descriptor given to fdopendir, so the listing gets one of its
        // own and the caller's fd stays usable for the removals.
        const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
        if (own >= 0 && !dir)
            ::close(own);
        while (dir)
            if (const dirent* e = ::readdir(dir)) {
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.emplace_back(e->d_name);
            } else {
                ::closedir(dir);
                dir = nullptr;
            }
        return names;
    }

    inline static const std::string kPart = std::string(200, 'd');
    std::filesystem::path base_;
    std::filesystem::path path_;
    size_t depth_ = 0;
    bool made_ = false;
};

} // namespace zel::os::test
