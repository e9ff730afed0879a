#pragma once
// Names and paths of registry keys: case folding for comparisons and the parsing of
// "HKEY_LOCAL_MACHINE\\Software\\..." paths.
#include "platform/registry/registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace zel::reg::detail {

// Longest key name and value name the store accepts, in bytes.
inline constexpr size_t kMaxKeyName = 255;
inline constexpr size_t kMaxValueName = 16383;

// The form in which names are compared: every letter of the UTF-8 text case-folded (Unicode's
// simple folding: "Ґрунт" and "ґРУНТ", "ΣΊΓΜΑΣ" and "σίγμας" are one name; "ß" and "SS" two).
std::string foldName(std::string_view name);
// The form stores were sorted and checked by while only ASCII, Latin-1 and Cyrillic letters
// folded; read only to accept such stores.
std::string foldNameBeforeUnicode(std::string_view name);

// Splits a path below a hive into its key names (empty components dropped); Error(BadPath) for a
// name that is too long.
std::vector<std::string> splitSubPath(std::string_view subPath);
std::string joinPath(const std::vector<std::string>& parts);

struct ParsedPath {
    Hive hive;
    std::vector<std::string> parts;
};
// "HKEY_LOCAL_MACHINE\\a\\b", "HKLM\\a\\b", "HKLM"; Error(BadPath) without a known hive.
ParsedPath parsePath(std::string_view path);
std::optional<Hive> hiveFromName(std::string_view name);

void checkValueName(std::string_view name);

}  // namespace zel::reg::detail
