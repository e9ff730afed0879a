#include "platform/setup/driver_module.h"

#include "platform/kernel/device.h"
#include "platform/kernel/module_name.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::setup {
namespace {

// Modules past this size are not read.
constexpr off_t kMaxModuleBytes = off_t(256) << 20;

std::optional<std::vector<char>> contents(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxModuleBytes)
        return std::nullopt;
    std::vector<char> bytes(size_t(st.st_size));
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

template <typename T> const T* at(const std::vector<char>& bytes, uint64_t offset, uint64_t count = 1) {
    if (offset > bytes.size() || count > (bytes.size() - offset) / sizeof(T))
        return nullptr;
    return reinterpret_cast<const T*>(bytes.data() + offset);
}

bool exportsEntry(const std::vector<char>& bytes, const ElfW(Ehdr) & h) {
    if (h.e_shentsize != sizeof(ElfW(Shdr)))
        return false;
    const auto* sections = at<ElfW(Shdr)>(bytes, h.e_shoff, h.e_shnum);
    if (!sections)
        return false;
    const std::string wanted = kernel::kDriverEntrySymbol;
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

} // namespace

bool isDriverModule(int fd) {
    const auto bytes = contents(fd);
    const auto* h = bytes ? at<ElfW(Ehdr)>(*bytes, 0) : nullptr;
    const ElfW(Ehdr)& own = ownHeader();
    return h && std::memcmp(h->e_ident, ELFMAG, SELFMAG) == 0 &&
           h->e_ident[EI_CLASS] == own.e_ident[EI_CLASS] && h->e_ident[EI_DATA] == own.e_ident[EI_DATA] &&
           h->e_type == ET_DYN && h->e_machine == own.e_machine && own.e_machine != 0 &&
           exportsEntry(*bytes, *h);
}

bool isLoadableImageName(const std::string& imagePath) {
    return !kernel::moduleBaseName(imagePath).empty();
}

} // namespace zel::setup
