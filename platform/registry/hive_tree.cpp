/*
 * Holds a hive as a tree of nodes and converts it to and from the bytes of its store file.
 * encodeHive writes the tree depth first behind a one-line header with version, length and
 * checksum; decodeHive checks that header before a Reader walks the body. Lookups go by folded
 * names: subkeys are a vector kept sorted by folded key, values a slot list with an index beside
 * it. Folded keys are not stored but worked out anew on decoding, so older stores may hold names
 * that have since become equal, and both containers keep such twins with the first one visible.
 */
#include "platform/registry/hive_tree.h"

#include "platform/registry/key_path.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <functional>
#include <utility>

namespace zel::reg::detail {
namespace {

constexpr std::string_view kMagic = "ZELREG";
constexpr unsigned kVersion = 1;
// Deeper trees are refused so that a damaged file cannot exhaust the stack.
constexpr int kMaxDepth = 512;

// Both comparators must order by `key` alone: the binary searches below rely on `children` being
// sorted that way.
auto childLess = [](const Node& n, std::string_view key) { return n.key < key; };
auto childOrder = [](const Node& a, const Node& b) { return a.key < b.key; };

// Lowest byte first whatever the host's byte order: 12 becomes 0C 00 00 00.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void putName(std::string& out, std::string_view s) {
    putU32(out, uint32_t(s.size()));
    out += s;
}

// A node is its name, a value count, the values (name, type, data), a subkey count and then the
// subkeys in the same form. Each string and data block has its length in front, so it may hold any
// byte. Going too deep throws here too, so no tree is written that decodeNode would refuse for its
// depth.
void encodeNode(std::string& out, const Node& n, int depth) {
    if (depth > kMaxDepth)
        throw Error(Errc::BadPath, "registry keys cannot be nested more than " + std::to_string(kMaxDepth) + " deep");
    putName(out, n.name);
    putU32(out, uint32_t(n.values.size()));
    for (const auto& sv : n.values) {
        putName(out, sv.value.name);
        putU32(out, sv.value.type);
        putU32(out, uint32_t(sv.value.data.size()));
        out.append(reinterpret_cast<const char*>(sv.value.data.data()), sv.value.data.size());
    }
    putU32(out, uint32_t(n.children.size()));
    for (const auto& c : n.children) encodeNode(out, c, depth + 1);
}

// Bounds-checked reader over the body of a store file.
class Reader {
public:
    Reader(std::string_view bytes, const std::filesystem::path& file) : bytes_(bytes), file_(file) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw Error(Errc::Damaged,
                    "registry store " + file_.string() + " is damaged: " + why + " at body offset " +
                        std::to_string(pos_),
                    file_);
    }
    size_t remaining() const { return bytes_.size() - pos_; }
    uint32_t u32() {
        if (remaining() < 4) fail("unexpected end");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
        pos_ += 4;
        return v;
    }
    std::string_view take(uint32_t n) {
        if (remaining() < n) fail("a length runs past the end");
        auto s = bytes_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    // A count of items each at least `minSize` bytes long must fit in what is left.
    uint32_t count(size_t minSize) {
        // Checked before the caller reserves memory, so a damaged count cannot ask for billions of
        // items. The product is taken in 64 bits, where it cannot overflow.
        const uint32_t n = u32();
        if (uint64_t(n) * minSize > remaining()) fail("a count runs past the end");
        return n;
    }

private:
    std::string_view bytes_;
    // A reference, so the path must outlive the reader.
    const std::filesystem::path& file_;
    size_t pos_ = 0;
};

bool beforeUnicode(const Node& a, const Node& b) {
    return foldNameBeforeUnicode(a.name) < foldNameBeforeUnicode(b.name);
}

// Subkeys are stored sorted by folded name, each name once. A store written while names folded
// only in a few alphabets is sorted, and free of twins, under that folding: it is accepted and
// sorted anew. Names that only today's folding makes equal are kept side by side, the first one
// found (as values are, see ValueTable::addShadowed).
void sortChildren(const Reader& r, std::vector<Node>& children) {
    constexpr const char* kBadOrder = "subkeys out of order or twice in one key";
    // Sorted under today's folding needs no repair. Otherwise the order must be strictly rising
    // under the earlier folding, or the file is damaged.
    if (!std::is_sorted(children.begin(), children.end(), childOrder)) {
        if (std::adjacent_find(children.begin(), children.end(), std::not_fn(beforeUnicode)) !=
            children.end())
            r.fail(kBadOrder);
        // Stable, so that twins keep their stored order and a lookup finds the one stored first.
        std::stable_sort(children.begin(), children.end(), childOrder);
    }
    for (auto run = children.begin(); run != children.end();) {
        const auto runEnd =
            std::find_if(run, children.end(), [&](const Node& n) { return n.key != run->key; });
        // Within a run of equal keys each pair must differ under the earlier folding. Two names of
        // which neither comes before the other were the same name even then, which no valid store
        // holds.
        for (auto a = run; a != runEnd; ++a)
            for (auto b = std::next(a); b != runEnd; ++b)
                if (!beforeUnicode(*a, *b) && !beforeUnicode(*b, *a))
                    r.fail(kBadOrder);
        run = runEnd;
    }
}

Node decodeNode(Reader& r, int depth, bool isRoot) {
    if (depth > kMaxDepth) r.fail("keys nested too deep");
    Node n;
    n.name = std::string(r.take(r.u32()));
    // The root alone has no name. A backslash separates keys in a path, so a name holding one
    // could never be reached.
    if (isRoot ? !n.name.empty() : (n.name.empty() || n.name.size() > kMaxKeyName ||
                                    n.name.find('\\') != std::string::npos))
        r.fail("bad key name");
    n.key = foldName(n.name);
    // 12 bytes is the least a value takes: name length, type and data length, 4 each. A subkey
    // takes at least as much with its name length and two counts.
    const uint32_t nv = r.count(12);
    n.values.reserve(nv);
    for (uint32_t i = 0; i < nv; ++i) {
        StoredValue sv;
        sv.value.name = std::string(r.take(r.u32()));
        sv.value.type = r.u32();
        auto data = r.take(r.u32());
        sv.value.data.assign(data.begin(), data.end());
        sv.key = foldName(sv.value.name);
        // A refused add leaves `sv` unmoved, which is why it can still be compared and stored
        // below.
        if (n.values.add(std::move(sv)))
            continue;
        for (const auto& other : n.values)
            if (foldNameBeforeUnicode(other.value.name) == foldNameBeforeUnicode(sv.value.name))
                r.fail("value \"" + sv.value.name + "\" twice in one key");
        n.values.addShadowed(std::move(sv));
    }
    const uint32_t nc = r.count(12);
    n.children.reserve(nc);
    for (uint32_t i = 0; i < nc; ++i)
        n.children.push_back(decodeNode(r, depth + 1, false));
    sortChildren(r, n.children);
    return n;
}

[[noreturn]] void damaged(const std::filesystem::path& file, const std::string& why) {
    throw Error(Errc::Damaged, "registry store " + file.string() + " is damaged: " + why, file);
}

}  // namespace

// Among twins lower_bound lands on the first, so that is the one seen.
const Node* Node::child(std::string_view foldedKey) const {
    auto it = std::lower_bound(children.begin(), children.end(), foldedKey, childLess);
    return it != children.end() && it->key == foldedKey ? &*it : nullptr;
}

Node* Node::child(std::string_view foldedKey) {
    return const_cast<Node*>(std::as_const(*this).child(foldedKey));
}

// An existing subkey keeps its spelling; a new one goes in at its sorted place with the spelling
// given. The insertion may move its siblings, so references to them do not survive this call.
Node& Node::childOrCreate(std::string_view name) {
    std::string key = foldName(name);
    auto it = std::lower_bound(children.begin(), children.end(), key, childLess);
    if (it != children.end() && it->key == key) return *it;
    Node n;
    n.name = std::string(name);
    n.key = std::move(key);
    return *children.insert(it, std::move(n));
}

bool Node::removeChild(std::string_view foldedKey) {
    auto it = std::lower_bound(children.begin(), children.end(), foldedKey, childLess);
    if (it == children.end() || it->key != foldedKey) return false;
    children.erase(it);
    return true;
}

bool Node::removeChildren(const std::vector<std::string>& foldedKeys) {
    // The views point into `foldedKeys`, which outlives the map. Listing "a" once removes the
    // first of two twins, listing it twice removes both.
    std::unordered_map<std::string_view, size_t> wanted;  // each name removes one subkey, the first
    for (const auto& key : foldedKeys) ++wanted[key];
    return std::erase_if(children, [&](const Node& c) {
               auto it = wanted.find(c.key);
               if (it == wanted.end() || it->second == 0)
                   return false;
               --it->second;
               return true;
           }) > 0;
}

void ValueTable::reserve(size_t n) {
    items_.reserve(n);
    index_.reserve(n);
}

const StoredValue* ValueTable::find(std::string_view foldedKey) const {
    auto it = index_.find(std::string(foldedKey));
    return it == index_.end() ? nullptr : &*items_[it->second];
}

// The index is tried first, so a name already present changes nothing and `sv` is left whole.
bool ValueTable::add(StoredValue&& sv) {
    if (!index_.try_emplace(sv.key, items_.size()).second) return false;
    items_.emplace_back(std::move(sv));
    return true;
}

// Takes a slot but no index entry: the value is kept, yet find() does not see it until the one
// before it is removed.
void ValueTable::addShadowed(StoredValue&& sv) {
    items_.emplace_back(std::move(sv));
    ++shadowed_;
}

// False means type and data were already equal. An existing value keeps its place and the spelling
// of its name.
bool ValueTable::set(const Value& v) {
    std::string key = foldName(v.name);
    auto it = index_.find(key);
    if (it == index_.end()) return add({std::move(key), v});
    StoredValue& sv = *items_[it->second];
    if (sv.value.type == v.type && sv.value.data == v.data) return false;
    sv.value.type = v.type;
    sv.value.data = v.data;
    return true;
}

bool ValueTable::remove(std::string_view foldedKey) {
    auto it = index_.find(std::string(foldedKey));
    if (it == index_.end()) return false;
    // The slot is emptied, not erased, because erasing would shift the later ones and spoil the
    // positions in `index_`.
    items_[it->second].reset();
    index_.erase(it);
    ++gaps_;
    if (shadowed_ > 0)
        uncoverShadowed(foldedKey);
    // Compacts once more than half the slots are empty: with 5 slots, 2 gaps stay (4 > 5 is false)
    // and the third triggers it.
    if (gaps_ * 2 > items_.size())
        compact();
    return true;
}

// Runs after the visible value has left its slot and the index, so the first slot still holding
// this key is a shadowed twin, which now becomes visible.
void ValueTable::uncoverShadowed(std::string_view foldedKey) {
    for (size_t pos = 0; pos < items_.size(); ++pos) {
        if (items_[pos] && items_[pos]->key == foldedKey) {
            index_.emplace(items_[pos]->key, pos);
            --shadowed_;
            return;
        }
    }
}

void ValueTable::compact() {
    std::erase_if(items_, [](const std::optional<StoredValue>& slot) { return !slot; });
    gaps_ = 0;
    index_.clear();
    // Counted afresh: walking in slot order gives the index entry to the first of each name, and
    // later twins count as shadowed, as before.
    shadowed_ = 0;
    for (size_t pos = 0; pos < items_.size(); ++pos)
        if (!index_.try_emplace(items_[pos]->key, pos).second)
            ++shadowed_;
}

const Value* Node::findValue(std::string_view name) const {
    const StoredValue* sv = values.find(foldName(name));
    return sv ? &sv->value : nullptr;
}

bool Node::setValue(const Value& v) { return values.set(v); }

bool Node::removeValue(std::string_view name) { return values.remove(foldName(name)); }

const Node* findPath(const Node& root, const std::vector<std::string>& parts) {
    const Node* n = &root;
    // No parts at all gives the root itself.
    for (const auto& p : parts) {
        n = n->child(foldName(p));
        if (!n) return nullptr;
    }
    return n;
}

Node* findPath(Node& root, const std::vector<std::string>& parts) {
    return const_cast<Node*>(findPath(std::as_const(root), parts));
}

Node& createPath(Node& root, const std::vector<std::string>& parts) {
    Node* n = &root;
    // Each step inserts only below the node just reached, so `n` stays valid on the way down.
    for (const auto& p : parts) n = &n->childOrCreate(p);
    return *n;
}

// Values of `src` overwrite those of the same folded name, and subkeys merge recursively; nothing
// in `dst` is removed.
void mergeTree(Node& dst, const Node& src) {
    for (const auto& sv : src.values) dst.setValue(sv.value);
    for (const auto& c : src.children) mergeTree(dst.childOrCreate(c.name), c);
}

// The common reflected CRC-32, one table lookup per byte. The table is built on the first call.
uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string encodeHive(const Node& root) {
    std::string body;
    // The body comes first because the header states its size and checksum. A root without values
    // or subkeys is 12 bytes, so its header starts "ZELREG 1 12 ".
    encodeNode(body, root, 0);
    char header[64];
    std::snprintf(header, sizeof header, "%.*s %u %zu %08x\n", int(kMagic.size()), kMagic.data(), kVersion,
                  body.size(), crc32(body));
    return header + body;
}

Node decodeHive(std::string_view bytes, const std::filesystem::path& file) {
    // The longest header encodeHive can write is under 64 bytes, so a file with no line end by
    // then is refused without a further search.
    const size_t eol = bytes.substr(0, 64).find('\n');
    if (eol == std::string_view::npos) damaged(file, "no header line");
    const std::string_view header = bytes.substr(0, eol);
    if (!header.starts_with(kMagic) || header.size() <= kMagic.size() || header[kMagic.size()] != ' ')
        damaged(file, "not a registry store (bad header)");

    // "<version> <length> <crc>"
    uint64_t fields[3] = {};
    const char* p = header.data() + kMagic.size() + 1;
    const char* end = header.data() + header.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, fields[i], i == 2 ? 16 : 10);
        // The first two fields must each be followed by a space and the third must end the line,
        // so even a stray carriage return is refused.
        if (ec != std::errc() || (i < 2 && (next == end || *next != ' ')) || (i == 2 && next != end))
            damaged(file, "bad header line");
        p = next + (i < 2 ? 1 : 0);
    }
    if (fields[0] != kVersion) damaged(file, "unknown store version " + std::to_string(fields[0]));
    const std::string_view body = bytes.substr(eol + 1);
    // Compared before the checksum, so a cut-off file is reported by its length.
    if (body.size() != fields[1])
        damaged(file, "body is " + std::to_string(body.size()) + " bytes, header says " + std::to_string(fields[1]));
    if (crc32(body) != fields[2]) damaged(file, "checksum mismatch");

    // The reader still checks each length, since a matching checksum does not prove the body well
    // formed. Nodes copy what they take, so the tree does not depend on `bytes` afterwards.
    Reader r(body, file);
    Node root = decodeNode(r, 0, true);
    if (r.remaining() != 0) r.fail("bytes after the root key");
    return root;
}

}  // namespace zel::reg::detail
