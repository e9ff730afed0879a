#pragma once
// Text helpers of DrvRefresh: formatting into the fixed buffers its lines use, and the conversions
// between wide text and the narrow text of the process (UTF-8 here).
#include <cstdarg>
#include <string>

namespace drvrefresh {

inline constexpr size_t kLineChars = 1000; // a line is cut to 999 characters or bytes

std::string formatLineV(const char* format, va_list args);
// The whole text, with no limit.
std::string formatV(const char* format, va_list args);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The first `chars` characters of a UTF-8 text.
std::string firstChars(const std::string& utf8, size_t chars);
std::wstring formatLineV(const wchar_t* format, va_list args);
std::string narrow(const std::wstring& wide);
std::wstring widen(const std::string& utf8);
std::string lowerCase(std::string utf8); // letters of every alphabet, as the platform's lower-casing

} // namespace drvrefresh
