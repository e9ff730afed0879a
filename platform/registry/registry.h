#pragma once
// The machine's registry: HKEY_LOCAL_MACHINE and a few other hives, kept in files under the
// machine root (machineDir("registry")), one store file per hive.
//
// - Paths name a hive and a key: "HKEY_LOCAL_MACHINE\\Software\\qx\\zel", "HKLM\\Software\\qx\\zel".
//   Components are separated by backslashes; empty components (a leading or doubled backslash)
//   are ignored. Key and value names compare without case, in every script (Unicode's simple case
//   folding), and keep the case they were created with.
// - Values are typed with the Windows type codes and hold raw bytes: DWORD 4 bytes and QWORD
//   8 bytes little-endian; strings in UTF-8 without a terminating zero; a multi-string is its
//   strings each followed by a zero byte, then one more zero byte. Binary data is any bytes.
// - Every change (or Batch of changes) is one atomic replacement of the hive's store file under an
//   exclusive file lock, so concurrent writers in other processes never lose each other's changes,
//   readers never see half a write, and a crash leaves the previous state. Reads need no lock and are served from
//   a per-process cache that is revalidated with one stat() per call.
// - A damaged store file raises Error with code Damaged naming the file; the file is left as it is
//   and no write to that hive succeeds until it is repaired or removed.
// - Store files are 0600 and the store folder 0700.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zel::reg {

// Windows registry value type codes.
enum ValueType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

// "REG_SZ" for REG_SZ and so on; "REG_0x%X"-style text for codes without a name.
std::string typeName(uint32_t type);
// The code of "REG_SZ", "reg_dword", ...; nullopt for an unknown name.
std::optional<uint32_t> typeFromName(std::string_view name);

using Bytes = std::vector<uint8_t>;

enum class Errc {
    BadPath,       // a path without a known hive, or a name that is too long or holds a backslash
    NotFound,      // a key that must exist does not (copyTree's source)
    KeyDeleted,    // the key behind a Key handle was deleted meanwhile
    TypeMismatch,  // a typed read of a value of another type or size
    Damaged,       // a store file that fails its checks
    Io,            // the operating system refused a file operation
    Syntax,        // a registry text file that cannot be parsed
};

class Error : public std::runtime_error {
public:
    Error(Errc code, const std::string& what, std::filesystem::path file = {})
        : std::runtime_error(what), code_(code), file_(std::move(file)) {}
    Errc code() const { return code_; }
    // The store file concerned, when there is one (always for Damaged and Io).
    const std::filesystem::path& file() const { return file_; }

private:
    Errc code_;
    std::filesystem::path file_;
};

struct Value {
    std::string name;  // as stored
    uint32_t type = REG_NONE;
    Bytes data;

    static Value dword(std::string name, uint32_t v);
    static Value qword(std::string name, uint64_t v);
    static Value string(std::string name, std::string_view utf8, uint32_t type = REG_SZ);
    static Value multiString(std::string name, const std::vector<std::string>& items);
    static Value binary(std::string name, std::span<const uint8_t> bytes, uint32_t type = REG_BINARY);

    // Typed views; Error(TypeMismatch) when the type or size does not fit.
    uint32_t asDword() const;                    // REG_DWORD (4 bytes) or REG_DWORD_BIG_ENDIAN
    uint64_t asQword() const;                    // REG_QWORD (8 bytes)
    std::string asString() const;                // REG_SZ, REG_EXPAND_SZ, REG_LINK
    std::vector<std::string> asMultiString() const;  // REG_MULTI_SZ; stops at the first empty string

    bool operator==(const Value&) const = default;
};

enum class Hive { LocalMachine, CurrentUser, ClassesRoot, Users, CurrentConfig };

// "HKEY_LOCAL_MACHINE" etc.
std::string_view hiveName(Hive hive);
// The store file of a hive under the current machine root.
std::filesystem::path storeFile(Hive hive);

// A handle on a key: the hive and the path by which it was opened. It holds no OS resource;
// every call reads or changes the store. Calls on a key that was deleted meanwhile raise
// Error(KeyDeleted).
class Key {
public:
    // Opens an existing key; nullopt when the key (or a key on its path) is missing.
    static std::optional<Key> open(std::string_view path);
    static std::optional<Key> open(Hive hive, std::string_view subPath);
    // Opens a key, creating it and every missing key on its path.
    static Key create(std::string_view path);
    static Key create(Hive hive, std::string_view subPath);

    Hive hive() const { return hive_; }
    // The path below the hive, components joined by single backslashes, in the caller's spelling.
    const std::string& subPath() const { return subPath_; }
    // "HKEY_LOCAL_MACHINE\\Software\\qx\\zel".
    std::string path() const;

    std::optional<Key> openSubKey(std::string_view relPath) const;
    Key createSubKey(std::string_view relPath) const;
    bool hasSubKey(std::string_view relPath) const;
    // Deletes the subkey with everything below it; false when it is missing.
    bool deleteSubKey(std::string_view relPath) const;

    // Names in their stored case: subkeys sorted without case, values in the order they were created.
    std::vector<std::string> subKeyNames() const;
    std::vector<std::string> valueNames() const;
    std::vector<Value> values() const;

    bool hasValue(std::string_view name) const;
    // nullopt when the value is missing.
    std::optional<Value> value(std::string_view name) const;
    // Typed reads: nullopt when missing, Error(TypeMismatch) when of another type.
    std::optional<uint32_t> readDword(std::string_view name) const;
    std::optional<uint64_t> readQword(std::string_view name) const;
    std::optional<std::string> readString(std::string_view name) const;  // REG_SZ or REG_EXPAND_SZ
    std::optional<std::vector<std::string>> readMultiString(std::string_view name) const;
    // The raw bytes of a value of any type.
    std::optional<Bytes> readBinary(std::string_view name) const;

    // Writes replace a value of the same name (without case) and keep its stored spelling.
    void setValue(std::string_view name, uint32_t type, std::span<const uint8_t> data) const;
    void writeDword(std::string_view name, uint32_t v) const;
    void writeQword(std::string_view name, uint64_t v) const;
    void writeString(std::string_view name, std::string_view utf8, uint32_t type = REG_SZ) const;
    void writeMultiString(std::string_view name, const std::vector<std::string>& items) const;
    void writeBinary(std::string_view name, std::span<const uint8_t> bytes) const;
    // Several values in one atomic change.
    void setValues(std::span<const Value> values) const;
    // false when the value is missing.
    bool deleteValue(std::string_view name) const;

private:
    Key(Hive hive, std::string subPath) : hive_(hive), subPath_(std::move(subPath)) {}
    Hive hive_;
    std::string subPath_;
};

// Changes to many keys and values, stored together: each hive they touch has its store file
// replaced once, with all of that hive's changes or none of them, applied in the order they were
// added. A change through a Key rewrites the whole store; a caller with many changes (an import,
// deleting every value of a key) gathers them here. Paths and names are checked as they are added
// (Error(BadPath)); nothing is read or written before commit().
class Batch {
  public:
    // Creates the key and every missing key on its path.
    void createKey(std::string_view path);
    // Deletes the key with everything below it; nothing when it is missing. Not a hive itself.
    void deleteKey(std::string_view path);
    // Writes values into the key, creating it when missing; see Key::setValues.
    void setValues(std::string_view keyPath, std::span<const Value> values);
    // Deletes values of the key; those missing, or the key missing, are passed over.
    void deleteValues(std::string_view keyPath, std::span<const std::string> names);
    // Stores the changes hive by hive and empties the batch. When a hive's store cannot be written
    // (Error), the hives stored before it keep their changes.
    void commit();

  private:
    enum class Kind { CreateKey, DeleteSubKeys, SetValues, DeleteValues };
    struct Change {
        Kind kind;
        Hive hive;
        std::vector<std::string> parts;
        std::vector<Value> values;      // SetValues
        std::vector<std::string> names; // DeleteSubKeys, DeleteValues
    };
    // The change to add to: the last one when it is of the same kind on the same key.
    Change& changeOf(Kind kind, Hive hive, std::vector<std::string> parts);
    std::vector<Change> changes_;
};

bool keyExists(std::string_view path);
// Deletes a key with everything below it; false when it is missing. A hive itself cannot be deleted.
bool deleteTree(std::string_view path);
// Copies the values and subkeys of `from` (as they stand at the call) into `to`, creating `to`
// when missing and replacing values of the same name. Error(NotFound) when `from` is missing.
void copyTree(std::string_view from, std::string_view to);

}  // namespace zel::reg
