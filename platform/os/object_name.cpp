#include "platform/os/object_name.h"

#include "platform/os/machine_root.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sys/file.h>

namespace zel::os::detail {

namespace {

uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string rootHash(const std::filesystem::path& root) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(root, ec);
    return hex(fnv1a(ec ? root.string() : canonical.string()));
}

} // namespace

std::string escapedName(const std::string& fullName) {
    // One session here: "Local\X" and "Global\X" name the same object as "X".
    std::string name = fullName;
    for (const char* prefix : {"Local\\", "Global\\"})
        if (name.rfind(prefix, 0) == 0)
            name = name.substr(std::char_traits<char>::length(prefix));
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    if (out.empty() || out[0] == '.')
        out.insert(0, "%"); // never "", "." or ".."
    if (out.size() > 120)
        out = out.substr(0, 100) + "~" + hex(fnv1a(name));
    return out;
}

std::string shmPrefix(const std::filesystem::path& root) {
    return "/zel-" + rootHash(root) + "-";
}

std::string shmName(const std::string& kind, const std::string& name) {
    return shmPrefix(machineRoot()) + kind + "-" + escapedName(name);
}

std::filesystem::path objectFile(const std::string& folder, const std::string& kind, const std::string& name,
                                 const std::string& suffix) {
    return machineRoot() / folder / (kind + "-" + escapedName(name) + suffix);
}

std::optional<RootFolder> objectFolder(const std::filesystem::path& file) {
    // The root the name was made under, wherever it leads; below it, nothing through a link.
    const auto root = RootFolder::openOutside(file.parent_path().parent_path());
    return root ? root->sub(file.parent_path().filename().string(), true) : std::nullopt;
}

int openObjectFile(const std::filesystem::path& file) {
    const auto folder = objectFolder(file);
    return folder ? folder->openShared(file.filename().string(), 0600) : -1;
}

int lockFile(int fd, int op) {
    int r;
    do {
        r = ::flock(fd, op);
    } while (r != 0 && errno == EINTR);
    return r;
}

} // namespace zel::os::detail
