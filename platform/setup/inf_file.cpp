/*
 * Turns the bytes of an INF file into sections of keyed lines and answers an installer's questions
 * from them. Parsing runs in stages: the bytes are decoded to UTF-8, split into sections, and each
 * line is then cut into key and values with the Strings table filled in. The answers chain: a
 * hardware id leads to a model, the model to its install section, installSectionFor to the variant
 * present in the file, and that name to the file copies and services. Nothing here touches the
 * disk; folder ids become paths by text replacement under the Windows folder the caller passes in.
 */
#include "platform/setup/inf_file.h"

#include <algorithm>
#include <map>

#include "platform/os/utf8.h"

namespace zel::setup {
namespace {

std::string fromUtf16(std::span<const uint8_t> b, bool bigEndian) {
    return zel::os::utf16ToUtf8(b.data(), b.size(), bigEndian);
}

// Judges by bit patterns: the lead byte gives the length, and each byte after it must look like
// 10xxxxxx. A single-byte 0xE9 followed by 'r' (0x72) announces three bytes but fails at the
// second, which is how decode tells such text from UTF-8.
bool validUtf8(std::span<const uint8_t> b) {
    for (size_t i = 0; i < b.size();) {
        const uint8_t c = b[i];
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > b.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// The order of the tests matters. UTF-16 without its mark is recognised by two leading ASCII
// characters, as in 5B 00 56 00 for "[V", and this must come before the UTF-8 test, which those
// bytes would pass because zero is a valid character there.
std::string decode(std::span<const uint8_t> b) {
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return fromUtf16(b.subspan(2), false);
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return fromUtf16(b.subspan(2), true);
    // Left in place, the mark would stand before the first '[' and that heading would not be
    // recognised.
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        b = b.subspan(3);
    else if (b.size() >= 4 && b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0)
        return fromUtf16(b, false); // UTF-16 without its mark
    if (validUtf8(b))
        return std::string(b.begin(), b.end());
    // Neither UTF-16 nor UTF-8: each byte is taken as the code point of the same value, so this
    // step cannot fail.
    std::string out;
    for (uint8_t c : b)
        zel::os::appendUtf8(out, c);
    return out;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The line without its comment (a ';' outside quotes).
std::string stripComment(const std::string& line) {
    // A doubled quote inside a quoted text flips this twice and so leaves it as it was.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ';' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

struct RawSection {
    std::string name;
    std::vector<std::string> lines;
};

// Cuts the text into headings and their lines, still unparsed. Blank lines vanish, and so do lines
// before the first heading or under one with an empty name. Lines longer than kMaxLineChars are
// dropped and counted in *refused.
std::vector<RawSection> splitSections(const std::string& text, size_t* refused) {
    std::vector<RawSection> sections;
    std::string pending;
    size_t pos = 0;
    // The pass at pos == text.size() is needed: when the text ends in a backslash and a newline,
    // it is the one that releases what is still pending.
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\n", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(stripComment(text.substr(pos, end - pos)));
        pos = end + 1;
        // On the last line, when no newline follows, pos is already past the end: there is nothing
        // to join, and the backslash stays as text.
        if (!line.empty() && line.back() == '\\' && pos <= text.size()) {
            line.pop_back();
            if (pending.size() <= kMaxLineChars) // past it the joined line is refused anyway
                pending += line;
            continue;
        }
        line = trim(pending + line);
        pending.clear();
        if (line.empty())
            continue;
        if (line.size() > kMaxLineChars) {
            ++*refused;
            continue;
        }
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos)
                continue; // a broken heading: its lines go to no section
            sections.push_back({trim(line.substr(1, close - 1)), {}});
        } else if (!sections.empty() && !sections.back().name.empty()) {
            sections.back().lines.push_back(line);
        }
    }
    return sections;
}

using Strings = std::map<std::string, std::string>; // lower-case key -> text

// Splits a line into its key and values: quotes removed ("" is one quote), %name% substituted
// outside quotes, each piece trimmed outside quotes. nullopt when the substituted line would pass
// kMaxLineChars.
std::optional<InfLine> tokenize(const std::string& line, const Strings& strings) {
    size_t length = 0; // of the pieces so far
    InfLine out;
    std::string current;
    bool quoted = false, sawEquals = false, anyQuote = false;
    std::vector<std::string> pieces;
    // Ends one value. A piece that had quotes is not trimmed, so blanks written inside them
    // survive.
    auto finish = [&] {
        length += current.size();
        pieces.push_back(anyQuote ? current : trim(current));
        current.clear();
        anyQuote = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                current += '"';
                ++i;
            } else {
                if (!quoted && !anyQuote)
                    current = trim(current); // blanks before an opening quote do not count
                quoted = !quoted;
                anyQuote = true;
            }
        } else if (quoted) {
            current += c;
        } else if (c == '%') {
            const size_t close = line.find('%', i + 1);
            if (close == std::string::npos) {
                // A percent sign without a partner is plain text.
                current += c;
            } else if (close == i + 1) {
                // Two in a row stand for one percent sign.
                current += '%';
                i = close;
            } else {
                const std::string name = line.substr(i + 1, close - i - 1);
                auto it = strings.find(asciiLower(name));
                // An unknown name stays as written, percent signs included. Directory ids rely on
                // this: "%12%\a.sys" passes through untouched, and expandDirIds resolves it later.
                const std::string text = it != strings.end() ? it->second : line.substr(i, close - i + 1);
                // Tested before the text is appended, so a short line that repeats the name of a
                // long string cannot grow without bound.
                if (length + current.size() + text.size() > kMaxLineChars)
                    return std::nullopt;
                current += text;
                i = close;
            }
        } else if (c == '=' && !sawEquals && pieces.empty()) {
            // Only the first '=' ahead of any comma ends the key: "A=B=C" gives key "A" and the
            // value "B=C". A line without one keeps an empty key and has values only.
            out.key = trim(current);
            current.clear();
            anyQuote = false;
            sawEquals = true;
        } else if (c == ',') {
            finish();
        } else {
            current += c;
        }
    }
    // The last piece has no comma after it. A trailing comma therefore adds an empty value, and
    // callers have to skip those.
    finish();
    // "Key=" means no values at all, not one empty value.
    if (pieces.size() == 1 && pieces[0].empty() && sawEquals)
        pieces.clear();
    out.values = std::move(pieces);
    return out;
}

// Base 0 lets the prefix decide: "0x10" is 16, "010" is 8 and "10" is ten. The whole text must be
// used up, so "2x" gives the fallback, as does an empty text, for which stoul throws.
uint32_t parseNumber(const std::string& s, uint32_t fallback) {
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(s, &used, 0);
        return used == s.size() ? uint32_t(v) : fallback;
    } catch (...) {
        return fallback;
    }
}

} // namespace

// Folds A to Z only, so the other bytes of UTF-8 text stay intact and the result does not depend
// on the locale. Index and string keys are stored in this form and must be looked up in it.
std::string asciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Must fold the same letters as asciiLower, because sections are found through one and keys within
// them through the other.
bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// With "C:\WINDOWS" as the folder, "%12%\a.sys" becomes "C:\WINDOWS\system32\drivers\a.sys". An id
// outside the table stays in the text with its percent signs, which destinationFolder uses to
// detect it.
std::string expandDirIds(const std::string& path, const std::string& windowsFolder) {
    static const std::map<std::string, std::string> ids = {
        {"10", ""}, {"11", "\\system32"}, {"12", "\\system32\\drivers"}, {"17", "\\inf"}};
    std::string out = path;
    for (const auto& [id, sub] : ids) {
        const std::string token = "%" + id + "%";
        for (size_t at; (at = out.find(token)) != std::string::npos;)
            out.replace(at, token.size(), windowsFolder + sub);
    }
    return out;
}

InfFile InfFile::parse(std::span<const uint8_t> bytes) {
    return parseText(decode(bytes));
}

InfFile InfFile::parseText(const std::string& utf8) {
    InfFile inf;
    const std::vector<RawSection> raw = splitSections(utf8, &inf.refusedLines_);
    // Collected in a pass of its own, since the Strings section may stand after the lines that use
    // it. Its own lines are read against an empty table, so strings do not expand one another, and
    // the first definition of a name wins.
    Strings strings;
    for (const RawSection& s : raw)
        if (equalsNoCase(s.name, "Strings"))
            for (const std::string& line : s.lines) {
                auto l = tokenize(line, {});
                if (l && !l->key.empty() && !l->values.empty())
                    strings.emplace(asciiLower(l->key), l->values.front());
            }
    for (const RawSection& s : raw) {
        // A section that appears twice is one section (Windows merges them).
        auto [at, added] = inf.index_.emplace(asciiLower(s.name), inf.sections_.size());
        if (added)
            inf.sections_.push_back(InfSection{s.name, {}});
        // Fetched only after the push above, which may move the elements. For a repeated heading,
        // emplace has returned the existing entry, so its lines are added to the first section,
        // which keeps its spelling.
        InfSection& section = inf.sections_[at->second];
        for (const std::string& line : s.lines) {
            if (auto l = tokenize(line, strings))
                section.lines.push_back(std::move(*l));
            else
                ++inf.refusedLines_;
        }
    }
    return inf;
}

// The pointer leads into sections_, so it must not outlive this object. It is null when there is
// no such section.
const InfSection* InfFile::section(const std::string& name) const {
    auto it = index_.find(asciiLower(name));
    return it == index_.end() ? nullptr : &sections_[it->second];
}

// The first matching line counts. A key without a value gives an empty string and a missing key
// gives nullopt, so callers can tell the two apart.
std::optional<std::string> InfFile::value(const std::string& sectionName, const std::string& key) const {
    if (const InfSection* s = section(sectionName))
        for (const InfLine& l : s->lines)
            if (equalsNoCase(l.key, key))
                return l.values.empty() ? std::string() : l.values.front();
    return std::nullopt;
}

std::string InfFile::provider() const {
    return value("Version", "Provider").value_or("");
}

// Follows the Manufacturer lines to the model sections. "Maker = Models, NTx86" names two of them,
// "Models" and "Models.NTx86", and those absent from the file are passed over. A device listed in
// both is returned twice, the undecorated entry first.
std::vector<InfModel> InfFile::models() const {
    std::vector<InfModel> found;
    const InfSection* manufacturer = section("Manufacturer");
    if (!manufacturer)
        return found;
    for (const InfLine& m : manufacturer->lines) {
        if (m.values.empty() || m.values.front().empty())
            continue;
        std::vector<std::string> names = {m.values.front()};
        for (size_t i = 1; i < m.values.size(); ++i)
            if (!m.values[i].empty())
                names.push_back(m.values.front() + "." + m.values[i]);
        for (const std::string& name : names) {
            const InfSection* models = section(name);
            if (!models)
                continue;
            for (const InfLine& l : models->lines) {
                // A model needs an install section and at least one more value; lines without them
                // are skipped.
                if (l.values.size() < 2 || l.values[0].empty())
                    continue;
                InfModel model{l.key, l.values[0], {}};
                for (size_t i = 1; i < l.values.size(); ++i)
                    if (!l.values[i].empty())
                        model.hardwareIds.push_back(l.values[i]);
                found.push_back(std::move(model));
            }
        }
    }
    return found;
}

// The first match in file order wins. The list is built anew on each call, and the model is
// returned as a copy.
std::optional<InfModel> InfFile::modelFor(const std::string& hardwareId) const {
    for (const InfModel& m : models())
        for (const std::string& id : m.hardwareIds)
            if (equalsNoCase(id, hardwareId))
                return m;
    return std::nullopt;
}

// Tries the most specific name first: for "Inst" that is "Inst.NTx86", then "Inst.NT", then
// "Inst". The result is spelled as in the file, and is empty when none of them exists.
std::string InfFile::installSectionFor(const std::string& undecorated) const {
    for (const std::string& name : {undecorated + ".NTx86", undecorated + ".NT", undecorated})
        if (const InfSection* s = section(name))
            return s->name;
    return {};
}

// A line for the copy section itself beats DefaultDestDir, which beats the drivers folder. "Files
// = 11, sub" under "C:\WINDOWS" gives "C:\WINDOWS\system32\sub". An empty result means the folder
// is unknown, and fileCopies gives up on it.
std::string InfFile::destinationFolder(const std::string& copySection,
                                       const std::string& windowsFolder) const {
    const InfSection* dirs = section("DestinationDirs");
    const InfLine* chosen = nullptr;
    if (dirs) {
        for (const InfLine& l : dirs->lines)
            if (equalsNoCase(l.key, copySection))
                chosen = &l;
        if (!chosen)
            for (const InfLine& l : dirs->lines)
                if (equalsNoCase(l.key, "DefaultDestDir"))
                    chosen = &l;
    }
    std::string folder = expandDirIds("%12%", windowsFolder); // the system's own default
    if (chosen && !chosen->values.empty()) {
        folder = expandDirIds("%" + chosen->values[0] + "%", windowsFolder);
        if (folder.find('%') != std::string::npos)
            return {}; // a directory id this system does not know
        if (chosen->values.size() > 1 && !chosen->values[1].empty())
            folder += "\\" + chosen->values[1];
    }
    return folder;
}

// An empty list and nullopt differ: the list is empty when the install section is missing or
// copies nothing, while nullopt means a named copy section or its folder could not be resolved. In
// that case the copies found so far are dropped too, so a caller never gets a partial list.
std::optional<std::vector<InfFileCopy>> InfFile::fileCopies(const std::string& installSection,
                                                            const std::string& windowsFolder) const {
    std::vector<InfFileCopy> copies;
    const InfSection* install = section(installSection);
    if (!install)
        return copies;
    for (const InfLine& l : install->lines) {
        if (!equalsNoCase(l.key, "CopyFiles"))
            continue;
        for (const std::string& v : l.values) {
            if (v.empty())
                continue;
            if (v.front() == '@') { // one file straight to the default folder
                const std::string folder = destinationFolder("", windowsFolder);
                if (folder.empty())
                    return std::nullopt;
                copies.push_back({folder, v.substr(1), v.substr(1)});
                continue;
            }
            const InfSection* files = section(v);
            const std::string folder = destinationFolder(v, windowsFolder);
            if (!files || folder.empty())
                return std::nullopt;
            for (const InfLine& f : files->lines) {
                // "target[,source]" or a key-less line of one name.
                const std::string target = f.key.empty() ? (f.values.empty() ? "" : f.values[0]) : f.key;
                // The file has the same name at its source unless a second value gives another:
                // "a.sys,b.sys" copies b.sys to a.sys.
                std::string source = target;
                if (f.key.empty() && f.values.size() > 1 && !f.values[1].empty())
                    source = f.values[1];
                if (!target.empty())
                    copies.push_back({folder, target, source});
            }
        }
    }
    return copies;
}

// Looks for the given name with ".Services" added, so it needs the name as installSectionFor
// returned it. A line reads "AddService = name, flags, section"; the flags are not evaluated.
std::vector<InfService> InfFile::services(const std::string& installSection,
                                          const std::string& windowsFolder) const {
    std::vector<InfService> found;
    const InfSection* s = section(installSection + ".Services");
    if (!s)
        return found;
    for (const InfLine& l : s->lines) {
        if (!equalsNoCase(l.key, "AddService") || l.values.size() < 3 || l.values[0].empty())
            continue;
        InfService service;
        service.name = l.values[0];
        // If the section it names is missing, the service is still reported, with the defaults of
        // InfService.
        if (const InfSection* inst = section(l.values[2]))
            for (const InfLine& v : inst->lines) {
                // Empty when the key has no value; parseNumber then falls back to the number
                // already in the service.
                const std::string first = v.values.empty() ? "" : v.values.front();
                if (equalsNoCase(v.key, "ServiceType"))
                    service.type = parseNumber(first, service.type);
                else if (equalsNoCase(v.key, "StartType"))
                    service.start = parseNumber(first, service.start);
                else if (equalsNoCase(v.key, "ErrorControl"))
                    service.errorControl = parseNumber(first, service.errorControl);
                else if (equalsNoCase(v.key, "ServiceBinary"))
                    service.binary = expandDirIds(first, windowsFolder);
            }
        found.push_back(std::move(service));
    }
    return found;
}

} // namespace zel::setup
