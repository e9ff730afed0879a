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

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zel::reg::detail {

struct StoredValue {
    std::string key;  // folded name
    Value value;

    bool operator==(const StoredValue&) const = default;
};

// The values of one key in creation order, with an index by folded name: a key may hold many
// thousands of values, and every lookup, write and read of the store goes through the index.
// A removed value leaves a gap that is closed once the gaps make up half the table, so that
// removing every value of a key costs a few passes over it, not one pass per value.
class ValueTable {
    using Slots = std::vector<std::optional<StoredValue>>;

  public:
    // Walks the values in creation order, over the gaps.
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = StoredValue;
        using difference_type = std::ptrdiff_t;
        using pointer = const StoredValue*;
        using reference = const StoredValue&;

        const_iterator() = default;
        const_iterator(Slots::const_iterator at, Slots::const_iterator end) : at_(at), end_(end) {
            skipGaps();
        }
        reference operator*() const { return **at_; }
        pointer operator->() const { return &**at_; }
        const_iterator& operator++() {
            ++at_;
            skipGaps();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }

      private:
        void skipGaps() {
            while (at_ != end_ && !*at_)
                ++at_;
        }
        Slots::const_iterator at_, end_;
    };

    const_iterator begin() const { return {items_.begin(), items_.end()}; }
    const_iterator end() const { return {items_.end(), items_.end()}; }
    size_t size() const { return items_.size() - gaps_; }
    bool empty() const { return size() == 0; }
    void reserve(size_t n);

    const StoredValue* find(std::string_view foldedKey) const;
    // Appends a value whose name is not there yet; false (and `sv` left as it was) when it is.
    bool add(StoredValue&& sv);
    // Appends a value whose name is there already, as a store written before names were folded
    // over all of Unicode may hold ("Σίγμα" beside "σίγμα"): the first of them is the one found,
    // the others are kept and stored again, and the next one is found once the first is removed.
    void addShadowed(StoredValue&& sv);
    // Replaces a value of the same name, keeping its stored spelling. Returns false when the
    // value was already there with the same type and data.
    bool set(const Value& v);
    bool remove(std::string_view foldedKey);

    bool operator==(const ValueTable& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

  private:
    void compact();
    void uncoverShadowed(std::string_view foldedKey);

    Slots items_;                                    // empty slots are removed values
    std::unordered_map<std::string, size_t> index_;  // folded name -> position in items_
    size_t gaps_ = 0;
    size_t shadowed_ = 0; // values kept but not in the index
};

struct Node {
    std::string name;  // stored spelling
    std::string key;   // folded name
    ValueTable values;
    std::vector<Node> children;  // sorted by key

    const Node* child(std::string_view foldedKey) const;
    Node* child(std::string_view foldedKey);
    Node& childOrCreate(std::string_view name);
    bool removeChild(std::string_view foldedKey);
    // Removes a subkey for each folded name in one pass over the subkeys (one pass for each would
    // make deleting many keys quadratic); false when none was there.
    bool removeChildren(const std::vector<std::string>& foldedKeys);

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
