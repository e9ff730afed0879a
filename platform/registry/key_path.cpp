#include "platform/registry/key_path.h"

#include <array>
#include <climits>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/os/utf8.h"

namespace zel::reg::detail {
namespace {

// The folding of stores written before names were folded over all of Unicode: ASCII, Latin-1
// and Cyrillic capitals only.
char32_t foldCodePointBeforeUnicode(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1 capitals
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;              // А..Я
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;              // Ѐ..Џ (Ё among them)
    return c;
}

// The text with each code point folded; bytes that are no UTF-8 are kept as they are, so that
// names that differ in them stay apart.
template <typename Fold> std::string foldEach(std::string_view name, Fold fold) {
    std::string out;
    out.reserve(name.size());
    if (name.size() > size_t(INT32_MAX))
        return std::string(name); // no name is this long
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = int32_t(name.size());
    for (int32_t i = 0; i < length;) {
        if (s[i] < 0x80) { // the common case, without a table
            out += char(s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 0x20 : s[i]);
            ++i;
            continue;
        }
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out.append(name.substr(size_t(start), size_t(i - start)));
        else
            zel::os::appendUtf8(out, fold(char32_t(c)));
    }
    return out;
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
    // Simple case folding, one code point for one: "Straße" and "STRASSE" stay two names, as
    // they are in the registry of Windows, which compares names upper-cased unit by unit.
    return foldEach(name, [](char32_t c) { return char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT)); });
}

std::string foldNameBeforeUnicode(std::string_view name) {
    return foldEach(name, foldCodePointBeforeUnicode);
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
