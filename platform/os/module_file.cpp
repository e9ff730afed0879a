#include "platform/os/module_file.h"

#include "platform/os/root_folder.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <optional>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zel::os {
namespace {

// Modules past this size are not read.
constexpr off_t kMaxModuleBytes = off_t(256) << 20;

std::optional<std::string> contents(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxModuleBytes)
        return std::nullopt;
    std::string bytes(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n <= 0)
            return std::nullopt;
        done += size_t(n);
    }
    return bytes;
}

// The header of this process's own program: a module must be of its class, byte order and machine.
const ElfW(Ehdr) & ownHeader() {
    static const ElfW(Ehdr) header = [] {
        ElfW(Ehdr) h{};
        const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (::pread(fd, &h, sizeof h, 0) != ssize_t(sizeof h))
                h = ElfW(Ehdr){};
            ::close(fd);
        }
        return h;
    }();
    return header;
}

template <typename T> const T* at(const std::string& bytes, uint64_t offset, uint64_t count = 1) {
    if (offset > bytes.size() || count > (bytes.size() - offset) / sizeof(T))
        return nullptr;
    return reinterpret_cast<const T*>(bytes.data() + offset);
}

bool insideFile(const std::string& bytes, uint64_t offset, uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

// The loader maps the segments from the file and reads the dynamic section, notes and the rest
// through the mapping: a page of a segment past the end of the file is a bus error in the loader.
bool segmentsInsideFile(const std::string& bytes, const ElfW(Ehdr) & h) {
    if (h.e_phentsize != sizeof(ElfW(Phdr)) || h.e_phnum == 0)
        return false;
    const auto* segments = at<ElfW(Phdr)>(bytes, h.e_phoff, h.e_phnum);
    if (!segments)
        return false;
    bool loadable = false, dynamic = false;
    for (size_t i = 0; i < h.e_phnum; ++i) {
        const ElfW(Phdr)& p = segments[i];
        if (!insideFile(bytes, p.p_offset, p.p_filesz))
            return false;
        if (p.p_type == PT_LOAD) {
            if (p.p_filesz > p.p_memsz)
                return false;
            loadable = true;
        }
        dynamic = dynamic || p.p_type == PT_DYNAMIC;
    }
    return loadable && dynamic;
}

bool exportsFunction(const std::string& bytes, const ElfW(Ehdr) & h, const std::string& wanted) {
    if (h.e_shentsize != sizeof(ElfW(Shdr)))
        return false;
    const auto* sections = at<ElfW(Shdr)>(bytes, h.e_shoff, h.e_shnum);
    if (!sections)
        return false;
    for (size_t i = 0; i < h.e_shnum; ++i) {
        const ElfW(Shdr)& symtab = sections[i];
        if (symtab.sh_type != SHT_DYNSYM || symtab.sh_link >= h.e_shnum ||
            symtab.sh_entsize != sizeof(ElfW(Sym)))
            continue;
        const ElfW(Shdr)& strtab = sections[symtab.sh_link];
        const auto* symbols = at<ElfW(Sym)>(bytes, symtab.sh_offset, symtab.sh_size / sizeof(ElfW(Sym)));
        const char* names = at<char>(bytes, strtab.sh_offset, strtab.sh_size);
        if (!symbols || !names)
            continue;
        for (size_t k = 0; k < symtab.sh_size / sizeof(ElfW(Sym)); ++k) {
            const ElfW(Sym)& s = symbols[k];
            if (s.st_name >= strtab.sh_size || s.st_shndx == SHN_UNDEF ||
                ELF64_ST_TYPE(s.st_info) != STT_FUNC)
                continue;
            const size_t room = strtab.sh_size - s.st_name;
            if (strnlen(names + s.st_name, room) == wanted.size() && wanted == names + s.st_name)
                return true;
        }
    }
    return false;
}

bool loadable(const std::string& bytes, const std::string& entrySymbol) {
    const auto* h = at<ElfW(Ehdr)>(bytes, 0);
    const ElfW(Ehdr)& own = ownHeader();
    return h && std::memcmp(h->e_ident, ELFMAG, SELFMAG) == 0 &&
           h->e_ident[EI_CLASS] == own.e_ident[EI_CLASS] && h->e_ident[EI_DATA] == own.e_ident[EI_DATA] &&
           h->e_type == ET_DYN && h->e_machine == own.e_machine && own.e_machine != 0 &&
           segmentsInsideFile(bytes, *h) && exportsFunction(bytes, *h, entrySymbol);
}

void fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

// MFD_EXEC (Linux 6.3): a memory file that may be mapped executable whatever the system's default
// for memory files is. Older kernels refuse the flag (EINVAL); a kernel that keeps memory files
// from being run (vm.memfd_noexec=2) refuses it too (EACCES, EPERM) but still lets the loader map
// a plain one.
constexpr unsigned kMemoryFileExec = 0x0010U;

// A module's bytes where the loader can map them, under a name the loader has not seen before (it
// knows modules by name, so a reused name would hand back another module still loaded). The place
// goes with this object; a module loaded from it keeps its pages.
class ModulePlace {
  public:
    ModulePlace(int fd, std::string name, std::string how, std::optional<RootFolder> folder = std::nullopt,
                std::string entry = {})
        : fd_(fd), name_(std::move(name)), how_(std::move(how)), folder_(std::move(folder)),
          entry_(std::move(entry)) {}
    ModulePlace(ModulePlace&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), how_(std::move(other.how_)),
          folder_(std::move(other.folder_)), entry_(std::exchange(other.entry_, {})) {}
    ModulePlace(const ModulePlace&) = delete;
    ModulePlace& operator=(const ModulePlace&) = delete;
    ModulePlace& operator=(ModulePlace&&) = delete;
    ~ModulePlace() {
        if (folder_ && !entry_.empty())
            ::unlinkat(folder_->fd(), entry_.c_str(), 0);
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    // The name the loader opens: the descriptor itself, so the loader maps the very bytes written
    // and checked, whatever is put under the file's name afterwards.
    const std::string& name() const { return name_; }
    // Which way the module is loaded, for the log.
    const std::string& how() const { return how_; }

  private:
    int fd_;
    std::string name_;
    std::string how_;
    std::optional<RootFolder> folder_;
    std::string entry_;
};

std::string reason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// The loader's name of the open file `fd` ("/proc/self/fd/N"): a number whose name belongs to a
// module still loaded is left for another, so `fd` may move. nullopt (fd closed) when no number is
// free of one.
std::optional<std::string> freshName(int& fd) {
    for (int tries = 0; tries < 64; ++tries) {
        const std::string name = "/proc/self/fd/" + std::to_string(fd);
        void* loaded = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!loaded)
            return name;
        ::dlclose(loaded);
        const int other = ::fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
        ::close(fd);
        if ((fd = other) < 0)
            return std::nullopt;
    }
    ::close(fd);
    fd = -1;
    return std::nullopt;
}

// An anonymous memory file with the bytes, sealed against any change: it depends on no folder of
// the machine (the temporary folder may be noexec, full, missing or a file).
std::optional<ModulePlace> memoryFile(const std::string& bytes, std::string* why) {
    const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    int fd = ::memfd_create("zel-module", flags | kMemoryFileExec);
    if (fd < 0 && (errno == EINVAL || errno == EACCES || errno == EPERM))
        fd = ::memfd_create("zel-module", flags);
    if (fd < 0) {
        *why = reason("no memory file", errno);
        return std::nullopt;
    }
    if (!writeAll(fd, bytes.data(), bytes.size())) {
        *why = reason("cannot fill a memory file", errno);
        ::close(fd);
        return std::nullopt;
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    const auto name = freshName(fd);
    if (!name) {
        *why = "no memory file under a name of its own";
        return std::nullopt;
    }
    return ModulePlace(fd, *name, "from a memory file");
}

// Why the module folder is not the effective user's alone (another user could put a module of
// theirs in it); empty when it is.
std::string whyNotOwn(const RootFolder& folder) {
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0)
        return reason("cannot look at " + folder.path().string(), errno);
    if (st.st_uid != ::geteuid())
        return folder.path().string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return folder.path().string() + " may be written by its group or by others";
    return {};
}

// A file of the machine root's private module folder (the user's own, reached without links), for
// a system whose memory files cannot be had or mapped executable.
std::optional<ModulePlace> folderFile(const std::string& bytes, std::string* why) {
    std::optional<RootFolder> folder = RootFolder::open("modules", true, nullptr, 0700);
    if (!folder) {
        *why = "the machine's folder \"modules\" cannot be made: " + whyNotOpened(errno);
        return std::nullopt;
    }
    if (const std::string notOwn = whyNotOwn(*folder); !notOwn.empty()) {
        *why = "the machine's folder \"modules\" is not used: " + notOwn;
        return std::nullopt;
    }
    // A name of this process that no other copy has (one left by an ended process of the same
    // number is passed over).
    static std::atomic<unsigned> counter{0};
    std::string entry;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        entry = "module-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::openat(folder->fd(), entry.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    const std::string where = folder->path().string();
    if (fd < 0) {
        *why = reason("cannot make a copy in " + where, errno);
        return std::nullopt;
    }
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    const int error = errno;
    const auto name = written ? freshName(fd) : std::nullopt;
    ModulePlace place(fd, name.value_or(""), "from a copy in " + where, std::move(folder), entry);
    if (!written) {
        *why = reason("cannot write a copy in " + where, error);
        return std::nullopt;
    }
    if (!name) {
        *why = "no copy in " + where + " under a name of its own";
        return std::nullopt;
    }
    return place;
}

// Puts the bytes in each place in turn until `use` succeeds there: true then, with which way in
// *how (and why the places before were passed over), else false with the reason of every place.
template <class Use>
bool inSomePlace(const std::string& bytes, Use use, std::string* error, std::string* how = nullptr) {
    std::string reasons;
    for (auto place : {memoryFile, folderFile}) {
        std::string why;
        if (auto at = place(bytes, &why); at && use(*at, &why)) {
            if (how)
                *how = at->how() + (reasons.empty() ? "" : " (" + reasons + ")");
            return true;
        }
        reasons += (reasons.empty() ? "" : "; ") + why;
    }
    fail(error, "cannot load the module: " + reasons);
    return false;
}

// Whether the place can be mapped executable, as the loader maps a module's code.
bool executable(const ModulePlace& place, std::string* why) {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* at = ::mmap(nullptr, size_t(page), PROT_READ | PROT_EXEC, MAP_PRIVATE, place.fd(), 0);
    if (at == MAP_FAILED) {
        const int error = errno;
        *why = reason("cannot map " + place.name() + " executable", error);
        return false;
    }
    ::munmap(at, size_t(page));
    return true;
}

} // namespace

bool isLoadableModule(int fd, const std::string& entrySymbol, std::string* why) {
    const auto bytes = contents(fd);
    if (!bytes || !loadable(*bytes, entrySymbol)) {
        fail(why, "not a loadable driver module");
        return false;
    }
    return inSomePlace(*bytes, executable, why);
}

LibraryHandle loadCheckedModule(int fd, const std::string& entrySymbol, std::string* error,
                                std::string* how) {
    const auto bytes = contents(fd);
    if (!bytes || !loadable(*bytes, entrySymbol)) {
        fail(error, "not a loadable driver module");
        return nullptr;
    }
    void* handle = nullptr;
    inSomePlace(
        *bytes,
        [&](const ModulePlace& place, std::string* why) {
            ::dlerror();
            handle = ::dlopen(place.name().c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* said = ::dlerror();
                *why = said ? said : "unknown error";
            }
            return handle != nullptr;
        },
        error, how);
    return handle;
}

} // namespace zel::os
