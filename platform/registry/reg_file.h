#pragma once
// Registry files in the familiar text form ("Windows Registry Editor Version 5.00"): sections
// "[HKEY_LOCAL_MACHINE\\Key]" and "[-HKEY_...\\Key]" (delete), lines "\"Name\"=\"text\"",
// "@=..." (the unnamed value), "\"Name\"=dword:0000002a", "\"Name\"=hex:01,02" (binary),
// "\"Name\"=hex(N):..." (any other type code N, in hex) and "\"Name\"=-" (delete). Long hex lines
// continue after a trailing backslash. The text is UTF-8; hex(N) data are the bytes as stored
// (strings in UTF-8), so every value comes back exactly as it was exported.
#include "platform/registry/registry.h"

#include <string>
#include <string_view>

namespace zel::reg {

// The key and everything below it; Error(NotFound) when the key is missing.
std::string exportRegText(std::string_view keyPath);

// Parses the whole text first (Error(Syntax) with the line number, nothing changed) and then
// stores it in one change of each hive it names, in the order of the file.
void importRegText(std::string_view text);

}  // namespace zel::reg
