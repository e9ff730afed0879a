/*
 * Formats printf-style text and handles UTF-8 by whole characters, for both byte and wide strings.
 * The line formatters cut their result to fit kLineChars, while the plain ones return the full
 * length. Lower-casing goes through the wide form and back, so it compares code points instead of
 * bytes. The functions keep no state between calls.
 */
#include "drvrefresh/text.h"

#include "platform/os/utf8.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace drvrefresh {

std::string formatLineV(const char* format, va_list args) {
    char buffer[kLineChars];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0)
        return {};
    std::string line(buffer);
    // A cut must not leave half a character of several bytes at the end.
    if (size_t(n) >= kLineChars) {
        // Count the continuation bytes at the end, then compare with what their lead byte needs.
        // If "Д" (D0 94) is cut after D0, tail is 0 but need is 1, so D0 is dropped; with both
        // bytes present the two match and the letter stays.
        size_t i = line.size(), tail = 0;
        while (tail < 4 && i > 0 && (static_cast<unsigned char>(line[i - 1]) & 0xC0) == 0x80)
            --i, ++tail;
        if (i > 0) {
            const unsigned char lead = static_cast<unsigned char>(line[i - 1]);
            const size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
            if (lead >= 0xC0 && need != tail)
                line.resize(i - 1);
        }
    }
    return line;
}

std::string formatV(const char* format, va_list args) {
    // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    // The extra byte holds the terminator vsnprintf writes; the resize below removes it.
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(n));
    return text;
}

std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    return text;
}

std::string firstChars(const std::string& utf8, size_t chars) {
    size_t i = 0;
    for (size_t seen = 0; i < utf8.size() && seen < chars; ++seen) {
        // Take one byte plus its continuation bytes as one character: one character of "Дa" is two
        // bytes.
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80)
            ++i;
    }
    return utf8.substr(0, i);
}

std::wstring formatLineV(const wchar_t* format, va_list args) {
    std::vector<wchar_t> buffer(kLineChars);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (n >= 0)
        return buffer.data();
    // Longer than the buffer: vswprintf gives nothing, so format in full and cut.
    for (size_t size = kLineChars * 4; size <= (1u << 24); size *= 2) {
        // A negative result doesn't tell the needed size and may also mean a conversion error, so
        // the size doubles up to a limit, after which the result is empty.
        buffer.assign(size, 0);
        va_copy(copy, args);
        const int m = std::vswprintf(buffer.data(), size, format, copy);
        va_end(copy);
        if (m >= 0)
            return std::wstring(buffer.data()).substr(0, kLineChars - 1);
    }
    return {};
}

std::string narrow(const std::wstring& wide) {
    std::string out;
    for (wchar_t w : wide)
        zel::os::appendUtf8(out, char32_t(w));
    return out;
}

std::wstring widen(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        // Stays U+FFFD, advancing one byte, for a stray continuation byte or a sequence cut off by
        // the end. For D0 96 the two-byte branch gives 0x10 << 6 | 0x16 = 0x416.
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < s.size()) {
            cp = (c & 0x1F) << 6 | (s[i + 1] & 0x3F), n = 2;
        } else if ((c >> 4) == 14 && i + 2 < s.size()) {
            cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F), n = 3;
        } else if ((c >> 3) == 30 && i + 3 < s.size()) {
            cp = (c & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F),
            n = 4;
        }
        out += wchar_t(cp);
        i += n;
    }
    return out;
}

std::string lowerCase(std::string utf8) {
    std::wstring w = widen(utf8);
    // Only Latin A-Z and Russian capitals change. Ё needs its own case because it lies outside
    // А..Я and its offset is 0x50, not 0x20.
    for (wchar_t& c : w) {
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
        else if (c >= 0x410 && c <= 0x42F) // А..Я
            c = wchar_t(c + 0x20);
        else if (c == 0x401) // Ё
            c = 0x451;
    }
    return narrow(w);
}

} // namespace drvrefresh
