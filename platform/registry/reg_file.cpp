/*
 * Turns a key tree into registry text and such text back into changes of the hives. Export walks
 * one hive snapshot from the requested key downwards and picks for each value a text form that can
 * carry its bytes. Import decodes the text, joins folded lines, parses it into a list of sections,
 * queues these in file order in a Batch and commits last, so a syntax error stops it before a hive
 * is touched. The two halves mirror each other: a change to quoting, line folding or type prefixes
 * on one side needs its counterpart on the other.
 */
#include "platform/registry/reg_file.h"

#include "platform/registry/hive_store.h"
#include "platform/registry/key_path.h"
#include "platform/os/utf8.h"

#include <charconv>
#include <cstdio>
#include <variant>

namespace zel::reg {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// The older header is accepted on import, but nothing else depends on which header was found: the
// lines below it are parsed by the same rules. Export writes kHeader.
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr size_t kHexLineWidth = 76;

// ---- export ----

std::string quoteText(std::string_view s) {
    // Backslash and quote are the two characters that get a backslash in front, which is what
    // parseQuoted undoes. For example C:\a becomes "C:\\a".
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Walks the text one sequence at a time: the lead byte gives the length, and the bytes after it
// must have the form 10xxxxxx. For example C3 A9 passes as one sequence of two bytes, while a lone
// A9 has length 0 and fails. Empty text passes.
bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // C0 and C1 could start nothing but overlong two-byte forms of ASCII, hence the bound C2.
        // The test against s.size() must come before the loop below, which reads the bytes that
        // follow.
        if (len == 0 || (len == 2 && b < 0xC2) || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// A REG_SZ goes out as quoted text when that form can carry it on one line.
bool printable(const Bytes& data) {
    // Control characters are refused because a line feed in the data would end the line on import,
    // and a zero byte has no quoted form here. Such a string goes out through hexData as hex(1):
    // instead. Empty data passes and is written as "".
    for (uint8_t b : data)
        if (b < 0x20 || b == 0x7F) return false;
    return validUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// The prefix already holds the value name and the type, so the first line's width counts them too.
// Empty data returns the bare prefix, which parseHex reads back as no bytes.
std::string hexData(std::string prefix, const Bytes& data) {
    std::string out = std::move(prefix);
    size_t lineStart = 0;
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
        // Leaving before the comma keeps the last byte from being followed by a comma or by a fold
        // with nothing after it.
        if (i + 1 == data.size()) break;
        out += ',';
        // Folding happens only after a comma, because continues() takes a trailing backslash as a
        // fold only behind a comma or colon. A continuation line starts at width 2 for its indent
        // and grows by 3 per byte, so it folds after 25 bytes: 2 + 75 = 77, which is over 76.
        if (out.size() - lineStart > kHexLineWidth) {
            out += "\\\n  ";
            // Step back over the two indent spaces so that they count towards the width of the new
            // line.
            lineStart = out.size() - 2;
        }
    }
    return out;
}

std::string valueLine(const Value& v) {
    std::string out = v.name.empty() ? "@=" : quoteText(v.name) + "=";
    // The cases run from the most readable form to the general one. A string that is not
    // printable, or a REG_DWORD whose data is not 4 bytes long, falls through to hex(N): with its
    // own type code, so neither the type nor the bytes are lost.
    if (v.type == REG_SZ && printable(v.data)) return out + quoteText(v.asString());
    if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v.asDword());
        return out + buf;
    }
    if (v.type == REG_BINARY) return hexData(out + "hex:", v.data);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
    return hexData(out + prefix, v.data);
}

// From one snapshot of the hive, so the export is one consistent state of the tree.
void exportNode(std::string& out, const std::string& path, const detail::Node& node) {
    out += "\r\n[" + path + "]\r\n";
    for (const auto& sv : node.values) {
        // valueLine folds with a bare line feed; the carriage return is added here so that the
        // whole file has CRLF line ends. Quoted string data cannot contain a line feed, since
        // printable() refuses it.
        for (char c : valueLine(sv.value)) {
            if (c == '\n') out += '\r';
            out += c;
        }
        out += "\r\n";
    }
    // Depth first, with a parent's section written before those of its children. The path is built
    // from the stored child names.
    for (const auto& child : node.children) exportNode(out, path + "\\" + child.name, child);
}

// ---- import ----

struct SetValue {
    Value value;
};
struct DeleteValue {
    std::string name;
};
// One bracketed key line and the value lines below it. The changes stay in file order, so a value
// that is set and then deleted in the same section ends up deleted. With remove set, changes stays
// empty because parse() refuses value lines there.
struct Section {
    std::string path;
    bool remove = false;
    std::vector<std::variant<SetValue, DeleteValue>> changes;
};

[[noreturn]] void syntax(size_t line, const std::string& why) {
    throw Error(Errc::Syntax, "registry file line " + std::to_string(line) + ": " + why);
}

std::string utf16ToUtf8(std::string_view bytes) {
    return zel::os::utf16ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Hex data lines continue on the next line after a trailing ",\\" (or ":\\").
bool continues(const std::string& line) {
    if (line.empty() || line.back() != '\\') return false;
    size_t i = line.size() - 1;
    while (i > 0 && line[i - 1] == ' ') --i;
    // The comma or colon before the backslash tells a fold from other text that happens to end in
    // a backslash. Spaces between the two are allowed, so "01, \" continues as well.
    return i > 0 && (line[i - 1] == ',' || line[i - 1] == ':');
}

// The logical lines of the text, CR dropped and continuations joined, each with the number of its
// first physical line.
std::vector<std::pair<size_t, std::string>> logicalLines(std::string_view text) {
    std::vector<std::pair<size_t, std::string>> lines;
    std::string current;
    size_t first = 0;
    bool continuing = false;
    size_t number = 0;
    // The bound is <= so that text after the last line feed, even empty text, still counts as a
    // line. Without a further line feed, end becomes text.size() and pos moves one past it, which
    // ends the loop.
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (continuing) {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        } else {
            first = number;
            current.clear();
        }
        current += line;
        // The test runs on the joined text and not on the new piece alone, so a continuation line
        // holding just a backslash still sees the comma from the line before.
        continuing = continues(current);
        if (continuing) {
            current.pop_back();
            continue;
        }
        lines.emplace_back(first, current);
    }
    // The text ended while a fold was open. What was collected is still handed on, and since
    // parseHex allows a trailing comma, hex data cut off there is read up to that point.
    if (continuing) lines.emplace_back(first, current);
    return lines;
}

// A quoted name or text starting at s[pos] == '"'; pos ends after the closing quote.
std::string parseQuoted(std::string_view s, size_t& pos, size_t line) {
    // A backslash makes the next character literal, whatever it is: \" gives a quote, and \n gives
    // the letter n, not a line feed.
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        if (s[pos] == '\\' && pos + 1 < s.size()) {
            out += s[++pos];
        } else if (s[pos] == '"') {
            ++pos;
            return out;
        } else {
            out += s[pos];
        }
    }
    syntax(line, "a quoted text does not end");
}

Bytes parseHex(std::string_view s, size_t line) {
    Bytes out;
    size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
        if (pos == s.size()) break;
        // One or two digits make a byte, so "a" is 0a, while "001" is refused for its length.
        // from_chars takes no 0x prefix here, so "0x1" stops after the 0 and fails at the comma
        // test below.
        unsigned v = 0;
        auto [next, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), v, 16);
        const size_t len = size_t(next - (s.data() + pos));
        if (ec != std::errc() || len == 0 || len > 2) syntax(line, "bad hex byte in \"" + std::string(s) + "\"");
        out.push_back(uint8_t(v));
        pos += len;
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
        if (pos < s.size()) {
            if (s[pos] != ',') syntax(line, "hex bytes must be separated by commas");
            ++pos;
        }
    }
    return out;
}

std::variant<SetValue, DeleteValue> parseValueLine(std::string_view s, size_t line) {
    std::string name;
    size_t pos = 0;
    // The caller passes a line that is not empty, which front() needs. The name stays empty for @,
    // and an empty name stands for the unnamed value.
    if (s.front() == '@') {
        pos = 1;
    } else if (s.front() == '"') {
        name = parseQuoted(s, pos, line);
    } else {
        syntax(line, "a value line starts with a quoted name or @");
    }
    // Checked while the line number is at hand and before anything is queued. The same check
    // covers names that are to be deleted.
    detail::checkValueName(name);
    while (pos < s.size() && s[pos] == ' ') ++pos;
    if (pos >= s.size() || s[pos] != '=') syntax(line, "'=' expected after the value name");
    std::string_view data = s.substr(pos + 1);
    while (!data.empty() && data.front() == ' ') data.remove_prefix(1);
    while (!data.empty() && (data.back() == ' ' || data.back() == '\t')) data.remove_suffix(1);

    if (data == "-") return DeleteValue{name};
    if (!data.empty() && data.front() == '"') {
        size_t p = 0;
        std::string text = parseQuoted(data, p, line);
        if (p != data.size()) syntax(line, "text after the closing quote");
        return SetValue{Value::string(name, text)};
    }
    if (data.starts_with("dword:")) {
        uint32_t v = 0;
        auto digits = data.substr(6);
        auto [next, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        // The length test is needed besides the range test: "0000000001" fits 32 bits but has ten
        // digits. Comparing next with the end refuses trailing text such as "1g".
        if (ec != std::errc() || next != digits.data() + digits.size() || digits.empty() || digits.size() > 8)
            syntax(line, "dword: takes up to 8 hex digits");
        return SetValue{Value::dword(name, v)};
    }
    uint32_t type = REG_BINARY;
    if (data.starts_with("hex(")) {
        const size_t close = data.find(')');
        if (close == std::string_view::npos || close + 1 >= data.size() || data[close + 1] != ':')
            syntax(line, "hex(N): expected");
        // For "hex(7):01" close is 5, so the code is the one character at index 4, and removing
        // close + 2 = 7 characters leaves "01".
        auto code = data.substr(4, close - 4);
        auto [next, ec] = std::from_chars(code.data(), code.data() + code.size(), type, 16);
        if (ec != std::errc() || next != code.data() + code.size() || code.empty()) syntax(line, "bad type in hex(N)");
        data.remove_prefix(close + 2);
    } else if (data.starts_with("hex:")) {
        data.remove_prefix(4);
    } else {
        syntax(line, "value data must be \"text\", dword:, hex: or hex(N):");
    }
    const Bytes bytes = parseHex(data, line);
    return SetValue{Value::binary(name, bytes, type)};
}

std::vector<Section> parse(std::string_view text) {
    // After a conversion, text is a view into this string, so it must be declared outside the
    // branch and live until the loop is done. The returned sections hold copies and do not depend
    // on it.
    std::string converted;
    if (text.starts_with("\xFF\xFE")) {
        converted = utf16ToUtf8(text.substr(2));
        text = converted;
    } else if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::vector<Section> sections;
    bool sawHeader = false;
    for (const auto& [line, content] : logicalLines(text)) {
        std::string_view s = content;
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        if (s.empty() || s.front() == ';') continue;
        if (!sawHeader) {
            while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
            if (s != kHeader && s != kOldHeader) syntax(line, "the file must start with \"" + std::string(kHeader) + "\"");
            sawHeader = true;
            continue;
        }
        if (s.front() == '[') {
            // The last bracket ends the path, so a key name may itself contain ']'.
            const size_t close = s.rfind(']');
            if (close == std::string_view::npos) syntax(line, "']' missing");
            Section sec;
            std::string_view path = s.substr(1, close - 1);
            if (!path.empty() && path.front() == '-') {
                sec.remove = true;
                path.remove_prefix(1);
            }
            try {
                // The parsed result is dropped. The call is there to report a bad path with its
                // line number; Batch parses the kept text again.
                detail::parsePath(path);
            } catch (const Error& e) {
                syntax(line, e.what());
            }
            sec.path = std::string(path);
            sections.push_back(std::move(sec));
            continue;
        }
        if (sections.empty() || sections.back().remove) syntax(line, "a value line outside a key section");
        sections.back().changes.push_back(parseValueLine(s, line));
    }
    if (!sawHeader) syntax(1, "empty file");
    return sections;
}

}  // namespace

std::string exportRegText(std::string_view keyPath) {
    // The hive pointer must stay in scope until exportNode returns, because node points into the
    // tree it owns.
    const auto parsed = detail::parsePath(keyPath);
    const auto hive = detail::readHive(parsed.hive);
    // The path in the spelling stored with the keys.
    std::string path(hiveName(parsed.hive));
    const detail::Node* node = hive.get();
    for (const auto& part : parsed.parts) {
        node = node->child(detail::foldName(part));
        if (!node) throw Error(Errc::NotFound, "registry key " + std::string(keyPath) + " does not exist");
        path += "\\" + node->name;
    }
    std::string out = std::string(kHeader) + "\r\n";
    exportNode(out, path, *node);
    return out + "\r\n";
}

void importRegText(std::string_view text) {
    Batch batch;
    for (const auto& sec : parse(text)) {
        if (sec.remove) {
            batch.deleteKey(sec.path);
            continue;
        }
        // Queued even when the section has no value lines, so an empty section still creates its
        // key.
        batch.createKey(sec.path);
        for (const auto& change : sec.changes) {
            if (const auto* set = std::get_if<SetValue>(&change))
                batch.setValues(sec.path, std::span(&set->value, 1));
            else
                batch.deleteValues(sec.path, std::span(&std::get<DeleteValue>(change).name, 1));
        }
    }
    // Until here the batch has just collected changes. A throw from the loop, such as deleteKey
    // refusing a root key, leaves the hives as they were.
    batch.commit();
}

}  // namespace zel::reg
