// Typed values: constructors, typed views and the names of the type codes.
#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zel::reg {
namespace {

struct TypeNameEntry {
    uint32_t code;
    std::string_view name;
};
constexpr std::array<TypeNameEntry, 9> kTypeNames{{
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
}};

// The typed views call this when their checks fail; since it does not return, the code after a
// check can rely on the type and, for the numbers, on the size.
[[noreturn]] void mismatch(const Value& v, std::string_view wanted) {
    throw Error(Errc::TypeMismatch, "registry value \"" + v.name + "\" is " + typeName(v.type) + " of " +
                                        std::to_string(v.data.size()) + " bytes, not " + std::string(wanted));
}

// Byte i lands at bit 8 * i, so 2C 01 00 00 gives 300. The data must hold at most 8 bytes, because
// a shift by 64 or more is undefined; asDword() and asQword() check the size before they call
// this.
uint64_t littleEndian(const Bytes& data) {
    uint64_t v = 0;
    for (size_t i = 0; i < data.size(); ++i) v |= uint64_t(data[i]) << (8 * i);
    return v;
}

Bytes toBytes(uint64_t v, size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(v >> (8 * i));
    return out;
}

}  // namespace

std::string typeName(uint32_t type) {
    for (const auto& e : kTypeNames)
        if (e.code == type) return std::string(e.name);
    char buf[32];
    std::snprintf(buf, sizeof buf, "REG_0x%X", type);
    return buf;
}

std::optional<uint32_t> typeFromName(std::string_view name) {
    const std::string folded = detail::foldName(name);
    for (const auto& e : kTypeNames)
        if (detail::foldName(e.name) == folded) return e.code;
    return std::nullopt;
}

Value Value::dword(std::string name, uint32_t v) { return {std::move(name), REG_DWORD, toBytes(v, 4)}; }

Value Value::qword(std::string name, uint64_t v) { return {std::move(name), REG_QWORD, toBytes(v, 8)}; }

// The bytes are stored as given, without a closing zero, and the type is not checked here;
// asString() later refuses all but its three string types.
Value Value::string(std::string name, std::string_view utf8, uint32_t type) {
    return {std::move(name), type, Bytes(utf8.begin(), utf8.end())};
}

Value Value::multiString(std::string name, const std::vector<std::string>& items) {
    Value v{std::move(name), REG_MULTI_SZ, {}};
    // The items "a" and "bc" become 61 00 62 63 00 00: a zero after each item and one more for the
    // list. An empty list is a single zero.
    for (const auto& s : items) {
        v.data.insert(v.data.end(), s.begin(), s.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    return v;
}

Value Value::binary(std::string name, std::span<const uint8_t> bytes, uint32_t type) {
    return {std::move(name), type, Bytes(bytes.begin(), bytes.end())};
}

uint32_t Value::asDword() const {
    if (data.size() != 4 || (type != REG_DWORD && type != REG_DWORD_BIG_ENDIAN)) mismatch(*this, "REG_DWORD");
    const auto v = uint32_t(littleEndian(data));
    // Big-endian data 00 00 01 2C was read as 0x2C010000; swapping the bytes gives 0x12C, which is
    // 300.
    return type == REG_DWORD ? v : __builtin_bswap32(v);
}

uint64_t Value::asQword() const {
    if (data.size() != 8 || type != REG_QWORD) mismatch(*this, "REG_QWORD");
    return littleEndian(data);
}

std::string Value::asString() const {
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_LINK) mismatch(*this, "a string");
    // A closing zero in the data stays in the result, so a caller that compares text has to trim
    // it, as pathsOf() does.
    return std::string(data.begin(), data.end());
}

std::vector<std::string> Value::asMultiString() const {
    if (type != REG_MULTI_SZ) mismatch(*this, "REG_MULTI_SZ");
    std::vector<std::string> items;
    auto it = data.begin();
    while (it != data.end()) {
        auto end = std::find(it, data.end(), uint8_t(0));
        if (end == it) break;  // the empty string ends the list
        items.emplace_back(it, end);
        // Data may end without a closing zero; the last item then runs to the end, and stepping
        // one further would leave the buffer.
        it = end == data.end() ? end : end + 1;
    }
    return items;
}

}  // namespace zel::reg
