#pragma once
// One hive in memory, and its store file format.
//
// Store file: a text line "ZELREG <version> <body length> <CRC-32 of the body, 8 hex digits>\n"
// followed by the body. The body is the root key, each key written as
//   u32 name length, name, u32 value count, values, u32 subkey count, subkeys
// and each value as
//   u32 name length, name, u32 type, u32 data length, data
// (all integers little-endian).
#include "platform/registry/registry.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zel::reg::detail {

struct StoredValue {
    std::string key;  // folded name
    Value value;
};

struct Node {
    std::string name;  // stored spelling
    std::string key;   // folded name
    std::vector<StoredValue> values;  // in creation order
    std::vector<Node> children;       // sorted by key

    const Node* child(std::string_view foldedKey) const;
    Node* child(std::string_view foldedKey);
    Node& childOrCreate(std::string_view name);
    bool removeChild(std::string_view foldedKey);

    const Value* findValue(std::string_view name) const;
    // Replaces a value of the same name, keeping its stored spelling. Returns false when the
    // value was already there with the same type and data.
    bool setValue(const Value& v);
    bool removeValue(std::string_view name);

    bool operator==(const Node&) const = default;
};

const Node* findPath(const Node& root, const std::vector<std::string>& parts);
Node* findPath(Node& root, const std::vector<std::string>& parts);
// Creates the keys that are missing; the spelling of new keys is the caller's.
Node& createPath(Node& root, const std::vector<std::string>& parts);
// Values and subkeys of src into dst, replacing values of the same name.
void mergeTree(Node& dst, const Node& src);

std::string encodeHive(const Node& root);
// Error(Damaged) naming `file` when the bytes fail any check.
Node decodeHive(std::string_view bytes, const std::filesystem::path& file);

uint32_t crc32(std::string_view bytes);

}  // namespace zel::reg::detail
