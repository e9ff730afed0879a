#include "platform/os/module_file.h"

#include "platform/os/root_folder.h"

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <link.h>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

} // namespace

bool isLoadableModule(int fd, const std::string& entrySymbol) {
    const auto bytes = contents(fd);
    return bytes && loadable(*bytes, entrySymbol);
}

LibraryHandle loadCheckedModule(int fd, const std::string& entrySymbol, std::string* error) {
    const auto bytes = contents(fd);
    if (!bytes || !loadable(*bytes, entrySymbol)) {
        fail(error, "not a loadable driver module");
        return nullptr;
    }
    // A private copy under a name of its own: the loader knows modules by name, so a reused name
    // could hand back another module still loaded.
    std::error_code ec;
    std::string name = (std::filesystem::temp_directory_path(ec) / "zel-module-XXXXXX").string();
    const int copy = ::mkostemp(name.data(), O_CLOEXEC);
    if (copy < 0) {
        fail(error, "cannot make a copy of the module: " + std::string(std::strerror(errno)));
        return nullptr;
    }
    const bool written = writeAll(copy, bytes->data(), bytes->size());
    ::close(copy);
    void* handle = nullptr;
    if (written) {
        ::dlerror();
        handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            fail(error, why ? why : "unknown error");
        }
    } else {
        fail(error, "cannot make a copy of the module");
    }
    ::unlink(name.c_str()); // the mapping stays
    return handle;
}

} // namespace zel::os
