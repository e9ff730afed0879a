#include "platform/registry/key_path.h"

#include <array>

#include "platform/os/utf8.h"

namespace zel::reg::detail {
namespace {

// Lower-case form of one code point, for the alphabets that key names of this machine use.
char32_t foldCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1 capitals
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;              // А..Я
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;              // Ѐ..Џ (Ё among them)
    return c;
}

struct HiveAlias {
    std::string_view name;
    Hive hive;
};
constexpr std::array<HiveAlias, 10> kHiveAliases{{
    {"HKEY_LOCAL_MACHINE", Hive::LocalMachine},
    {"HKLM", Hive::LocalMachine},
    {"HKEY_CURRENT_USER", Hive::CurrentUser},
    {"HKCU", Hive::CurrentUser},
    {"HKEY_CLASSES_ROOT", Hive::ClassesRoot},
    {"HKCR", Hive::ClassesRoot},
    {"HKEY_USERS", Hive::Users},
    {"HKU", Hive::Users},
    {"HKEY_CURRENT_CONFIG", Hive::CurrentConfig},
    {"HKCC", Hive::CurrentConfig},
}};

}  // namespace

std::string foldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            out += char(foldCodePoint(b));
            ++i;
            continue;
        }
        // Two-byte sequences cover Latin-1 and Cyrillic; anything else is copied unchanged.
        if ((b & 0xE0) == 0xC0 && i + 1 < name.size() &&
            (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
            const char32_t c = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3F);
            if (c >= 0x80) {
                zel::os::appendUtf8(out, foldCodePoint(c));
                i += 2;
                continue;
            }
        }
        out += name[i];
        ++i;
    }
    return out;
}

std::vector<std::string> splitSubPath(std::string_view subPath) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= subPath.size()) {
        size_t end = subPath.find('\\', start);
        if (end == std::string_view::npos) end = subPath.size();
        if (end > start) {
            if (end - start > kMaxKeyName)
                throw Error(Errc::BadPath, "registry key name longer than 255 bytes in \"" +
                                               std::string(subPath) + "\"");
            parts.emplace_back(subPath.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

std::optional<Hive> hiveFromName(std::string_view name) {
    const std::string folded = foldName(name);
    for (const auto& alias : kHiveAliases)
        if (foldName(alias.name) == folded) return alias.hive;
    return std::nullopt;
}

ParsedPath parsePath(std::string_view path) {
    auto parts = splitSubPath(path);
    if (parts.empty()) throw Error(Errc::BadPath, "empty registry path");
    const auto hive = hiveFromName(parts.front());
    if (!hive)
        throw Error(Errc::BadPath, "registry path \"" + std::string(path) +
                                       "\" does not start with a known root key such as HKEY_LOCAL_MACHINE");
    parts.erase(parts.begin());
    return {*hive, std::move(parts)};
}

void checkValueName(std::string_view name) {
    if (name.size() > kMaxValueName)
        throw Error(Errc::BadPath, "registry value name longer than 16383 bytes");
}

}  // namespace zel::reg::detail
