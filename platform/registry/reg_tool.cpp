// reg: query, add, delete, export and import registry keys from the command line.
//
//   reg query KEY [/v NAME | /ve] [/s]
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
//   reg export KEY FILE [/y]
//   reg import FILE
//
// Exit code 0 on success, 1 on failure. Without /f (or /y) a change that replaces or deletes
// something asks on standard input first.
#include "platform/os/owner_file.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

namespace reg = zel::reg;

namespace {

// Thrown for mistakes on the command line. main() prints the usage text after this error but not
// after others, so failures of the registry or of a file should use another type.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* kUsage =
    "Usage:\n"
    "  reg query KEY [/v NAME | /ve] [/s]\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  reg export KEY FILE [/y]\n"
    "  reg import FILE\n"
    "KEY is a full path such as HKLM\\Software\\qx\\zel; TYPE one of REG_SZ, REG_EXPAND_SZ,\n"
    "REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE.\n";

constexpr const char* kDone = "The operation completed successfully.";

// Switches ("/v NAME", "-f") and plain arguments, switches without case.
struct Args {
    // The order is kept, and the operations read these by position: the key first, then the file
    // for an export.
    std::vector<std::string> plain;
    std::map<std::string, std::string> options;  // "v" -> NAME, "f" -> ""

    bool has(const std::string& k) const { return options.count(k) != 0; }
    // A missing switch and one with an empty value both give "", so callers that must tell them
    // apart ask has() first.
    std::string get(const std::string& k) const {
        auto it = options.find(k);
        return it == options.end() ? std::string() : it->second;
    }
};

// Only the switches the operation knows are switches: "/tmp/x.reg" is a file name.
Args parseArgs(int argc, char** argv, int first, const std::vector<std::string>& withValue,
               const std::vector<std::string>& flags) {
    auto known = [](const std::vector<std::string>& list, const std::string& k) {
        return std::find(list.begin(), list.end(), k) != list.end();
    };
    Args a;
    for (int i = first; i < argc; ++i) {
        // An empty argument is possible. s[0] is then the terminating zero, which is no switch
        // sign, so it lands among the plain arguments.
        std::string s = argv[i];
        std::string k = s.size() >= 2 ? s.substr(1) : std::string();
        for (auto& c : k) c = char(std::tolower(static_cast<unsigned char>(c)));
        const bool isSwitch = (s[0] == '/' || s[0] == '-') && (known(withValue, k) || known(flags, k));
        if (isSwitch && known(withValue, k)) {
            if (i + 1 >= argc) throw Usage("switch " + s + " needs a value");
            // The next argument is taken whatever it looks like, so "/v /f" names a value "/f" and
            // does not set the flag f. When a switch is repeated, the last one counts.
            a.options[k] = argv[++i];
        } else if (isSwitch) {
            a.options[k] = "";
        } else if (s.size() >= 2 && s[0] == '/' && s.find('/', 1) == std::string::npos && s.size() <= 4) {
            throw Usage("unknown switch " + s);
        } else {
            a.plain.push_back(s);
        }
    }
    return a;
}

bool confirm(const std::string& question) {
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    // End of input counts as no, so a script without an answer on standard input does not
    // overwrite or delete anything by accident.
    if (!std::getline(std::cin, answer)) return false;
    // The first character decides, without skipping blanks: "y" and "Yes" agree, and an empty line
    // declines.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Two upper-case digits per byte with no separators, the form that parseHexDigits accepts, so
// binary data shown by a query can be given back with /d.
std::string hex(const reg::Bytes& data) {
    std::string out;
    char buf[4];
    for (auto b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

std::string shownData(const reg::Value& v) {
    char buf[32];
    // A type and its data need not agree, because any bytes can be stored under any type code. A
    // number whose size does not fit its type therefore breaks out of the switch and is shown as
    // hex.
    switch (v.type) {
    case reg::REG_SZ:
    case reg::REG_EXPAND_SZ:
        return v.asString();
    case reg::REG_DWORD:
    case reg::REG_DWORD_BIG_ENDIAN:
        if (v.data.size() != 4) break;
        std::snprintf(buf, sizeof buf, "0x%x", v.asDword());
        return buf;
    case reg::REG_QWORD:
        if (v.data.size() != 8) break;
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v.asQword()));
        return buf;
    case reg::REG_MULTI_SZ: {
        std::string out;
        // The items are joined by the two characters backslash and 0, not by a zero byte.
        // makeValue splits at the same pair when no /s is given.
        for (const auto& s : v.asMultiString()) out += (out.empty() ? "" : "\\0") + s;
        return out;
    }
    default:
        break;
    }
    return hex(v.data);
}

void printValue(const reg::Value& v) {
    std::cout << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << reg::typeName(v.type) << "    "
              << shownData(v) << "\n";
}

std::string valueNameArg(const Args& a) {
    // After this check the result is the name given with /v, or "" for /ve, which is the unnamed
    // value.
    if (a.has("v") && a.has("ve")) throw Usage("/v and /ve cannot be given together");
    return a.get("v");
}

void queryKey(const reg::Key& key, bool recursive) {
    std::cout << "\n" << key.path() << "\n";
    // values(), subKeyNames() and openSubKey() each read the hive anew, so one listing may mix
    // states if another process writes meanwhile.
    for (const auto& v : key.values()) printValue(v);
    for (const auto& name : key.subKeyNames()) {
        auto sub = key.openSubKey(name);
        // The subkey may have been deleted since its name was listed; it is then left out and the
        // listing goes on.
        if (!sub) continue;
        if (recursive)
            queryKey(*sub, true);
        else
            std::cout << "\n" << sub->path();
    }
    // The plain listing starts each subkey line with a line feed and does not end it, so the last
    // one is closed here. The recursive listing ends its own lines.
    if (!recursive && !key.subKeyNames().empty()) std::cout << "\n";
}

int query(int argc, char** argv) {
    // Arguments are read from index 2, since argv[0] is the program and argv[1] the operation.
    const Args a = parseArgs(argc, argv, 2, {"v"}, {"ve", "s"});
    if (a.plain.size() != 1) throw Usage("reg query takes one key");
    const auto key = reg::Key::open(a.plain[0]);
    if (!key) throw reg::Error(reg::Errc::NotFound, "The system was unable to find the specified registry key or value.");
    if (a.has("v") || a.has("ve")) {
        const auto v = key->value(valueNameArg(a));
        if (!v) throw reg::Error(reg::Errc::NotFound, "The system was unable to find the specified registry key or value.");
        std::cout << "\n" << key->path() << "\n";
        printValue(*v);
        std::cout << "\n";
        return 0;
    }
    queryKey(*key, a.has("s"));
    std::cout << "\n";
    return 0;
}

uint64_t parseNumber(const std::string& s, uint64_t max) {
    size_t used = 0;
    unsigned long long v = 0;
    try {
        // Base 0 lets the prefix choose the base: "16" is 16, "0x10" is 16 and "010" is 8.
        v = std::stoull(s, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoull stops quietly at the first character it cannot use, so "12ab" is caught by comparing
    // used with the length. It also turns "-1" into the largest number, hence the test for a
    // leading minus. The order matters: used == 0 covers the empty string before front() is
    // called.
    if (used == 0 || used != s.size() || v > max || s.front() == '-')
        throw Usage("\"" + s + "\" is not a valid number for this type");
    return v;
}

reg::Bytes parseHexDigits(const std::string& s) {
    if (s.size() % 2 != 0) throw Usage("binary data needs an even number of hex digits");
    reg::Bytes out;
    for (size_t i = 0; i < s.size(); i += 2) {
        const std::string pair = s.substr(i, 2);
        // Both characters are checked first because stoul alone would accept pairs such as " 1" or
        // "+1".
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            throw Usage("\"" + s + "\" is not hex data");
        out.push_back(uint8_t(std::stoul(pair, nullptr, 16)));
    }
    return out;
}

reg::Value makeValue(const std::string& name, uint32_t type, const std::string& data, const std::string& separator) {
    switch (type) {
    case reg::REG_DWORD:
        // Missing or empty /d data counts as 0 for the two number types.
        return reg::Value::dword(name, uint32_t(parseNumber(data.empty() ? "0" : data, 0xFFFFFFFFu)));
    case reg::REG_QWORD:
        return reg::Value::qword(name, parseNumber(data.empty() ? "0" : data, ~0ull));
    case reg::REG_SZ:
    case reg::REG_EXPAND_SZ:
        return reg::Value::string(name, data, type);
    case reg::REG_MULTI_SZ: {
        std::vector<std::string> items;
        const std::string sep = separator.empty() ? "\\0" : separator;
        // With the default separator, "a\0b" is split at index 1 into "a"; pos becomes 3 and the
        // rest gives "b". The bound <= makes a separator at the very end yield one more, empty
        // item, which the check below refuses. Empty data skips the loop and gives an empty list.
        for (size_t pos = 0; !data.empty() && pos <= data.size();) {
            size_t end = data.find(sep, pos);
            if (end == std::string::npos) end = data.size();
            items.push_back(data.substr(pos, end - pos));
            pos = end + sep.size();
        }
        for (const auto& item : items)
            if (item.empty()) throw Usage("REG_MULTI_SZ data cannot hold an empty string");
        return reg::Value::multiString(name, items);
    }
    default:
        // Every type not named above takes its data as hex digits and is stored under its own type
        // code. REG_DWORD_BIG_ENDIAN belongs here too.
        return reg::Value::binary(name, parseHexDigits(data), type);
    }
}

int add(int argc, char** argv) {
    const Args a = parseArgs(argc, argv, 2, {"v", "t", "d", "s"}, {"ve", "f"});
    if (a.plain.size() != 1) throw Usage("reg add takes one key");
    const std::string path = a.plain[0];
    if (!a.has("v") && !a.has("ve")) {
        // Without a value name there is nothing the type or the data could apply to, so they are
        // refused instead of being dropped silently.
        if (a.has("t") || a.has("d")) throw Usage("/t and /d need /v NAME or /ve");
        reg::Key::create(path);
        std::cout << kDone << "\n";
        return 0;
    }
    const std::string name = valueNameArg(a);
    uint32_t type = reg::REG_SZ;
    if (a.has("t")) {
        const auto t = reg::typeFromName(a.get("t"));
        if (!t) throw Usage("unknown type " + a.get("t"));
        type = *t;
    }
    // Built before the question and before the key is created, so bad data neither asks the user
    // anything nor leaves an empty key behind.
    const reg::Value value = makeValue(name, type, a.get("d"), a.get("s"));
    if (!a.has("f")) {
        const auto existing = reg::Key::open(path);
        if (existing && existing->hasValue(name) &&
            !confirm("Value " + (name.empty() ? std::string("(Default)") : name) + " exists, overwrite")) {
            std::cout << "The operation was cancelled by the user.\n";
            return 1;
        }
    }
    // create() also returns a key that exists already, so this one line serves both new and
    // existing keys.
    reg::Key::create(path).setValues(std::span(&value, 1));
    std::cout << kDone << "\n";
    return 0;
}

int remove(int argc, char** argv) {
    const Args a = parseArgs(argc, argv, 2, {"v"}, {"ve", "va", "f"});
    if (a.plain.size() != 1) throw Usage("reg delete takes one key");
    const std::string path = a.plain[0];
    const auto key = reg::Key::open(path);
    if (!key) throw reg::Error(reg::Errc::NotFound, "The system was unable to find the specified registry key or value.");
    // /va is tested first, then a single value, and a command with none of these switches deletes
    // the whole key.
    if (a.has("va")) {
        if (!a.has("f") && !confirm("Delete all values under the registry key " + key->path())) return 1;
        reg::Batch batch;
        // The names are those present at this moment; a value added after they were read stays.
        // One batch removes them in a single change of the hive.
        batch.deleteValues(key->path(), key->valueNames());
        batch.commit();
    } else if (a.has("v") || a.has("ve")) {
        const std::string name = valueNameArg(a);
        if (!key->hasValue(name))
            throw reg::Error(reg::Errc::NotFound, "The system was unable to find the specified registry key or value.");
        if (!a.has("f") && !confirm("Delete the registry value " + (name.empty() ? std::string("(Default)") : name)))
            return 1;
        key->deleteValue(name);
    } else {
        if (!a.has("f") && !confirm("Permanently delete the registry key " + key->path())) return 1;
        // Takes everything below the key with it. deleteTree throws for a root key, so naming just
        // a hive ends in an error.
        reg::deleteTree(path);
    }
    std::cout << kDone << "\n";
    return 0;
}

int exportKey(int argc, char** argv) {
    const Args a = parseArgs(argc, argv, 2, {}, {"y"});
    if (a.plain.size() != 2) throw Usage("reg export takes a key and a file");
    // The whole text is made before the file is touched, so a missing key leaves an existing file
    // as it is.
    const std::string text = reg::exportRegText(a.plain[0]);
    const std::string& file = a.plain[1];
    if (!a.has("y") && std::ifstream(file).good() && !confirm("File " + file + " already exists. Overwrite it"))
        return 1;
    zel::os::makeOwnerOnly(file); // the tree may hold passwords
    // Binary mode keeps the CRLF line ends that are already in the text from being translated
    // again on Windows.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk may show up only here. The stream has to be
    // tested after this call, not before.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file);
    std::cout << kDone << "\n";
    return 0;
}

int importFile(int argc, char** argv) {
    const Args a = parseArgs(argc, argv, 2, {}, {});
    if (a.plain.size() != 1) throw Usage("reg import takes one file");
    // A text that could not fit a store (its values written out in hex, perhaps in UTF-16) is
    // refused by its size, before it is read.
    constexpr uint64_t kMaxImportBytes = uint64_t(1) << 30;
    std::ifstream in(a.plain[0], std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + a.plain[0]);
    std::error_code ec;
    // A size that cannot be determined is no error here; the limit inside the read loop still
    // holds for such input and for a file that grows while it is read.
    if (const auto size = std::filesystem::file_size(a.plain[0], ec); !ec && size > kMaxImportBytes)
        throw std::runtime_error(a.plain[0] + " is too large to import (" + std::to_string(size) + " bytes)");
    std::string text;
    char buffer[65536];
    // The last, short block makes read() fail although it delivered bytes, so gcount() decides
    // whether there is still something to append. The next round then reads nothing and ends the
    // loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        if (text.size() + size_t(in.gcount()) > kMaxImportBytes)
            throw std::runtime_error(a.plain[0] + " is too large to import");
        text.append(buffer, size_t(in.gcount()));
    }
    reg::importRegText(text);
    std::cout << kDone << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 1;
    }
    std::string op = argv[1];
    // The operation is matched without regard to case, like the switches.
    for (auto& c : op) c = char(std::tolower(static_cast<unsigned char>(c)));
    try {
        if (op == "query") return query(argc, argv);
        if (op == "add") return add(argc, argv);
        if (op == "delete") return remove(argc, argv);
        if (op == "export") return exportKey(argc, argv);
        if (op == "import") return importFile(argc, argv);
        if (op == "/?" || op == "-h" || op == "--help") {
            std::cout << kUsage;
            return 0;
        }
        throw Usage("unknown operation " + op);
    } catch (const Usage& e) {
        std::cerr << "ERROR: " << e.what() << "\n" << kUsage;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
    }
    return 1;
}
