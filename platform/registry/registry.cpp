// Keys and whole trees over the hive stores.
#include "platform/registry/registry.h"

#include "platform/registry/hive_store.h"
#include "platform/registry/key_path.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zel::reg {

using detail::Node;

namespace {

// Indexed by the numeric value of Hive in hiveName(), so the order here must follow the
// enumerators.
constexpr std::array<std::string_view, 5> kHiveNames{
    "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

// Both parts are split before they are joined, so callers get a plain list of key names and need
// not care about separators between base and rel.
std::vector<std::string> concat(const std::string& base, std::string_view rel) {
    auto parts = detail::splitSubPath(base);
    for (auto& p : detail::splitSubPath(rel)) parts.push_back(std::move(p));
    return parts;
}

// An empty list gives the bare hive name, for example HKEY_USERS for the root of that hive.
std::string fullPath(Hive hive, const std::vector<std::string>& parts) {
    std::string s(hiveName(hive));
    for (const auto& p : parts) s += "\\" + p;
    return s;
}

// Raised when the path of an open Key no longer leads to a node. The methods look the node up
// again from hive_ and subPath_ on each call, so a key that was deleted and created again under
// the same path works once more.
[[noreturn]] void keyDeleted(Hive hive, const std::vector<std::string>& parts) {
    throw Error(Errc::KeyDeleted, "registry key " + fullPath(hive, parts) + " has been deleted");
}

// The node of an open key in a read snapshot; the snapshot stays alive with the result.
struct KeyView {
    // Owns the tree that node points into. Data needed after the view is gone must be copied out,
    // as the Key methods below do.
    std::shared_ptr<const Node> hive;
    const Node* node;
};

KeyView view(Hive hive, const std::vector<std::string>& parts) {
    auto tree = detail::readHive(hive);
    // The raw pointer stays valid when tree is moved into the result, because moving the
    // shared_ptr does not move the tree itself.
    const Node* node = detail::findPath(*tree, parts);
    if (!node) keyDeleted(hive, parts);
    return {std::move(tree), node};
}

// Creates the keys missing on the path; false when none was.
bool createKeys(Node& root, const std::vector<std::string>& parts) {
    // The result matters as much as the work: it is handed back to modifyHive as the word on
    // whether this call changed the tree.
    if (detail::findPath(root, parts))
        return false;
    detail::createPath(root, parts);
    return true;
}

// Removes the last key of the path with everything below it; false when it is missing.
bool removeKey(Node& root, const std::vector<std::string>& parts) {
    // The list must not be empty, or end() - 1 would lie before its start. deleteSubKey and
    // deleteTree both refuse an empty path before they get here.
    const std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
    Node* parent = detail::findPath(root, parentParts);
    // Children are looked up by folded name, so the last part is folded first. A missing parent
    // gives false, just like a missing key.
    return parent && parent->removeChild(detail::foldName(parts.back()));
}

bool setValuesOf(Node& node, std::span<const Value> values) {
    // The |= form calls setValue for every value even after one has reported a change; a
    // short-circuiting || would skip the rest.
    bool changed = false;
    for (const auto& v : values)
        changed |= node.setValue(v);
    return changed;
}

// Changes the node of an open key under the hive's write lock.
void change(Hive hive, const std::vector<std::string>& parts, const std::function<bool(Node&)>& fn) {
    // The lookup happens inside the callback, on the tree that is about to be changed. A node
    // found in an earlier snapshot would belong to another state. If the key is gone, the
    // exception leaves through modifyHive before fn has run.
    detail::modifyHive(hive, [&](Node& root) {
        Node* node = detail::findPath(root, parts);
        if (!node) keyDeleted(hive, parts);
        return fn(*node);
    });
}

}  // namespace

// at() throws std::out_of_range for a number that is no known hive, for instance from a bad cast.
std::string_view hiveName(Hive hive) { return kHiveNames.at(size_t(hive)); }

std::filesystem::path storeFile(Hive hive) { return detail::storeFilePath(hive); }

std::optional<Key> Key::open(std::string_view path) {
    auto parsed = detail::parsePath(path);
    // A missing key is reported by an empty result, whereas a path that cannot be parsed throws
    // from parsePath.
    if (!detail::findPath(*detail::readHive(parsed.hive), parsed.parts)) return std::nullopt;
    return Key(parsed.hive, detail::joinPath(parsed.parts));
}

std::optional<Key> Key::open(Hive hive, std::string_view subPath) {
    const auto parts = detail::splitSubPath(subPath);
    if (!detail::findPath(*detail::readHive(hive), parts)) return std::nullopt;
    return Key(hive, detail::joinPath(parts));
}

Key Key::create(std::string_view path) {
    auto parsed = detail::parsePath(path);
    return create(parsed.hive, detail::joinPath(parsed.parts));
}

Key Key::create(Hive hive, std::string_view subPath) {
    const auto parts = detail::splitSubPath(subPath);
    // Looking in a snapshot first spares an existing key the write path. The key may appear
    // between this look and the change, which is why createKeys tests again inside the callback
    // and then returns false.
    if (!detail::findPath(*detail::readHive(hive), parts)) {
        detail::modifyHive(hive, [&](Node& root) { return createKeys(root, parts); });
    }
    return Key(hive, detail::joinPath(parts));
}

std::string Key::path() const { return fullPath(hive_, detail::splitSubPath(subPath_)); }

std::optional<Key> Key::openSubKey(std::string_view relPath) const {
    const auto parts = concat(subPath_, relPath);
    // This looks up the joined path from the root, so if the open key itself was deleted the
    // result is empty, not a KeyDeleted error.
    if (!detail::findPath(*detail::readHive(hive_), parts)) return std::nullopt;
    return Key(hive_, detail::joinPath(parts));
}

Key Key::createSubKey(std::string_view relPath) const {
    const auto self = detail::splitSubPath(subPath_);
    const auto rel = detail::splitSubPath(relPath);
    const auto parts = concat(subPath_, relPath);
    if (!detail::findPath(*detail::readHive(hive_), parts)) {
        // Goes through change() on the key itself and creates only rel below it. If this key has
        // been deleted meanwhile, KeyDeleted is thrown and the parent is not quietly brought back,
        // as Key::create with the full path would do.
        change(hive_, self, [&](Node& node) { return createKeys(node, rel); });
    }
    return Key(hive_, detail::joinPath(parts));
}

bool Key::hasSubKey(std::string_view relPath) const {
    // Unlike openSubKey, this throws KeyDeleted when the open key is gone; false means that just
    // the subkey is missing.
    auto v = view(hive_, detail::splitSubPath(subPath_));
    return detail::findPath(*v.node, detail::splitSubPath(relPath)) != nullptr;
}

bool Key::deleteSubKey(std::string_view relPath) const {
    const auto rel = detail::splitSubPath(relPath);
    // An empty relative path would mean the key itself, and removeKey needs at least one part.
    if (rel.empty())
        throw Error(Errc::BadPath, "no subkey named to delete below " + path());
    bool removed = false;
    // The inner assignment is intended: the result goes to modifyHive through the callback and is
    // also kept for the caller. With "a\b" as rel, b is removed and a stays.
    change(hive_, detail::splitSubPath(subPath_), [&](Node& node) { return removed = removeKey(node, rel); });
    return removed;
}

std::vector<std::string> Key::subKeyNames() const {
    auto v = view(hive_, detail::splitSubPath(subPath_));
    std::vector<std::string> names;
    names.reserve(v.node->children.size());
    // The names are copied because the snapshot may be freed as soon as v goes out of scope.
    for (const auto& c : v.node->children) names.push_back(c.name);
    return names;
}

std::vector<std::string> Key::valueNames() const {
    auto v = view(hive_, detail::splitSubPath(subPath_));
    std::vector<std::string> names;
    names.reserve(v.node->values.size());
    // The unnamed value is listed as an empty string; callers choose how to show it.
    for (const auto& sv : v.node->values) names.push_back(sv.value.name);
    return names;
}

std::vector<Value> Key::values() const {
    auto v = view(hive_, detail::splitSubPath(subPath_));
    std::vector<Value> out;
    out.reserve(v.node->values.size());
    for (const auto& sv : v.node->values) out.push_back(sv.value);
    return out;
}

// Goes through value(), so it throws KeyDeleted when the key is gone and otherwise copies the
// value just to test for it.
bool Key::hasValue(std::string_view name) const { return value(name).has_value(); }

std::optional<Value> Key::value(std::string_view name) const {
    auto v = view(hive_, detail::splitSubPath(subPath_));
    // found points into the snapshot, so the value is copied into the result before v releases the
    // tree.
    if (const Value* found = v.node->findValue(name)) return *found;
    return std::nullopt;
}

std::optional<uint32_t> Key::readDword(std::string_view name) const {
    // A missing value gives an empty optional here and in the readers below, so callers can tell
    // it from a stored 0 or an empty text.
    auto v = value(name);
    return v ? std::optional(v->asDword()) : std::nullopt;
}

std::optional<uint64_t> Key::readQword(std::string_view name) const {
    auto v = value(name);
    return v ? std::optional(v->asQword()) : std::nullopt;
}

std::optional<std::string> Key::readString(std::string_view name) const {
    auto v = value(name);
    // Checked before asString() so that the bytes of a number or of binary data are not handed out
    // as text. Both string types are accepted, and REG_EXPAND_SZ text is returned without anything
    // being expanded here.
    if (v && v->type != REG_SZ && v->type != REG_EXPAND_SZ)
        throw Error(Errc::TypeMismatch, "registry value \"" + v->name + "\" is " + typeName(v->type) +
                                            ", not REG_SZ or REG_EXPAND_SZ");
    return v ? std::optional(v->asString()) : std::nullopt;
}

std::optional<std::vector<std::string>> Key::readMultiString(std::string_view name) const {
    auto v = value(name);
    return v ? std::optional(v->asMultiString()) : std::nullopt;
}

std::optional<Bytes> Key::readBinary(std::string_view name) const {
    auto v = value(name);
    // No type is checked: the stored bytes of any value come back as they are. They can be moved
    // because v is already a private copy.
    return v ? std::optional(std::move(v->data)) : std::nullopt;
}

void Key::setValue(std::string_view name, uint32_t type, std::span<const uint8_t> data) const {
    // Value::binary is used for every type here, with the type code passed along, so the caller
    // must supply data in the stored form of that type.
    const Value v = Value::binary(std::string(name), data, type);
    setValues(std::span(&v, 1));
}

void Key::writeDword(std::string_view name, uint32_t v) const {
    const Value value = Value::dword(std::string(name), v);
    setValues(std::span(&value, 1));
}

void Key::writeQword(std::string_view name, uint64_t v) const {
    const Value value = Value::qword(std::string(name), v);
    setValues(std::span(&value, 1));
}

void Key::writeString(std::string_view name, std::string_view utf8, uint32_t type) const {
    const Value value = Value::string(std::string(name), utf8, type);
    setValues(std::span(&value, 1));
}

void Key::writeMultiString(std::string_view name, const std::vector<std::string>& items) const {
    const Value value = Value::multiString(std::string(name), items);
    setValues(std::span(&value, 1));
}

void Key::writeBinary(std::string_view name, std::span<const uint8_t> bytes) const {
    setValue(name, REG_BINARY, bytes);
}

void Key::setValues(std::span<const Value> values) const {
    // All names are checked before the hive is changed, so one bad name in the list means that
    // none of the values is stored. The whole list then goes in as one change.
    for (const auto& v : values) detail::checkValueName(v.name);
    change(hive_, detail::splitSubPath(subPath_), [&](Node& node) { return setValuesOf(node, values); });
}

bool Key::deleteValue(std::string_view name) const {
    bool removed = false;
    change(hive_, detail::splitSubPath(subPath_), [&](Node& node) {
        // False means that the value was not there; a deleted key is reported by an exception
        // instead.
        removed = node.removeValue(name);
        return removed;
    });
    return removed;
}

bool keyExists(std::string_view path) { return Key::open(path).has_value(); }

bool deleteTree(std::string_view path) {
    const auto parsed = detail::parsePath(path);
    if (parsed.parts.empty())
        throw Error(Errc::BadPath, "a root key cannot be deleted: " + std::string(path));
    bool removed = false;
    // A missing key returns here without entering the write path. removeKey looks again inside the
    // callback, since another writer may have been faster, and its answer is the one returned.
    if (!detail::findPath(*detail::readHive(parsed.hive), parsed.parts)) return false;
    detail::modifyHive(parsed.hive, [&](Node& root) { return removed = removeKey(root, parsed.parts); });
    return removed;
}

// Joins a change to the last entry if kind, hive and path agree. Looking at the last entry alone
// keeps the order: set in A, set in B, set in A stays three entries. The parts are compared
// exactly, so another spelling of the same key just starts a new entry. The reference holds until
// the next entry is added to changes_.
Batch::Change& Batch::changeOf(Kind kind, Hive hive, std::vector<std::string> parts) {
    if (!changes_.empty()) {
        Change& last = changes_.back();
        if (last.kind == kind && last.hive == hive && last.parts == parts)
            return last;
    }
    return changes_.emplace_back(Change{kind, hive, std::move(parts), {}, {}});
}

void Batch::createKey(std::string_view path) {
    auto parsed = detail::parsePath(path);
    // The result is not needed: an entry of this kind consists of its path alone, and asking twice
    // in a row for the same key leaves one entry.
    changeOf(Kind::CreateKey, parsed.hive, std::move(parsed.parts));
}

// Kept as a deletion of a subkey of its parent, so that many deletions below one key are one pass.
void Batch::deleteKey(std::string_view path) {
    auto parsed = detail::parsePath(path);
    if (parsed.parts.empty())
        throw Error(Errc::BadPath, "a root key cannot be deleted: " + std::string(path));
    // The last part must be moved out before pop_back destroys it. Deleting HKLM\A\B and then
    // HKLM\A\C gives one entry with parts {A} and names {B, C}.
    std::string name = std::move(parsed.parts.back());
    parsed.parts.pop_back();
    changeOf(Kind::DeleteSubKeys, parsed.hive, std::move(parsed.parts)).names.push_back(std::move(name));
}

void Batch::setValues(std::string_view keyPath, std::span<const Value> values) {
    // Checked before changeOf, so a refused name leaves no half-filled entry in the batch.
    for (const auto& v : values)
        detail::checkValueName(v.name);
    auto parsed = detail::parsePath(keyPath);
    Change& c = changeOf(Kind::SetValues, parsed.hive, std::move(parsed.parts));
    // Copied in, so the caller's span need not outlive this call; importRegText relies on this
    // when it passes single values. Values for the same key in a row collect in one entry.
    c.values.insert(c.values.end(), values.begin(), values.end());
}

void Batch::deleteValues(std::string_view keyPath, std::span<const std::string> names) {
    auto parsed = detail::parsePath(keyPath);
    Change& c = changeOf(Kind::DeleteValues, parsed.hive, std::move(parsed.parts));
    c.names.insert(c.names.end(), names.begin(), names.end());
}

void Batch::commit() {
    // Empties the batch before any work, so it can be filled again afterwards. If a hive throws,
    // the changes taken out here are not put back.
    const std::vector<Change> changes = std::exchange(changes_, {});
    auto apply = [](Node& root, const Change& c) {
        switch (c.kind) {
        case Kind::CreateKey:
            return createKeys(root, c.parts);
        case Kind::DeleteSubKeys: {
            Node* parent = detail::findPath(root, c.parts);
            std::vector<std::string> keys;
            for (const auto& name : c.names)
                keys.push_back(detail::foldName(name));
            // A missing parent means there is nothing to delete, which is no error. The names are
            // passed together so that the children are gone through once.
            return parent && parent->removeChildren(keys);
        }
        case Kind::SetValues: {
            const bool created = createKeys(root, c.parts);
            // setValuesOf has to stand on the left of ||. The other way round, a newly created key
            // would end the expression and its values would not be stored. The lookup cannot fail,
            // because createKeys has just made sure of the path.
            return setValuesOf(*detail::findPath(root, c.parts), c.values) || created;
        }
        case Kind::DeleteValues: {
            // Unlike setting values, deleting them does not create the key. A missing key or value
            // counts as no change.
            Node* node = detail::findPath(root, c.parts);
            bool removed = false;
            for (const auto& name : c.names)
                removed |= node && node->removeValue(name);
            return removed;
        }
        }
        return false;
    };
    // Hives in the order of their first appearance, each once, so that all changes of one hive go
    // into a single modifyHive call.
    std::vector<Hive> hives;
    for (const auto& c : changes)
        if (std::find(hives.begin(), hives.end(), c.hive) == hives.end())
            hives.push_back(c.hive);
    for (Hive hive : hives) {
        detail::modifyHive(hive, [&](Node& root) {
            bool changed = false;
            // Entries for this hive run in the order they were added, so deleting a key and then
            // creating it again leaves a fresh, empty key. Order between different hives is not
            // kept: with entries for X, Y, X, both for X run before the one for Y.
            for (const auto& c : changes)
                if (c.hive == hive)
                    changed |= apply(root, c);
            return changed;
        });
    }
}

void copyTree(std::string_view from, std::string_view to) {
    const auto src = detail::parsePath(from);
    const auto dst = detail::parsePath(to);
    // The return type is deduced as Node, not as a reference, so the whole subtree is copied here.
    // The caller may then change or release the source tree. A missing source throws before
    // createPath has made anything at the destination.
    auto copyFrom = [&](const Node& srcRoot) {
        const Node* node = detail::findPath(srcRoot, src.parts);
        if (!node) throw Error(Errc::NotFound, "registry key " + std::string(from) + " does not exist");
        return *node;  // a snapshot, so copying a key into its own subtree ends
    };
    if (src.hive != dst.hive) {
        // The source is read and copied before the destination's modifyHive call starts, so the
        // callback does not touch a second hive.
        const Node snapshot = copyFrom(*detail::readHive(src.hive));
        detail::modifyHive(dst.hive, [&](Node& root) {
            detail::mergeTree(detail::createPath(root, dst.parts), snapshot);
            return true;
        });
        return;
    }
    detail::modifyHive(dst.hive, [&](Node& root) {
        // Within one hive the copy is taken inside the callback, so source and destination belong
        // to the same state. It must come before createPath: when A is copied to A\B, the new B is
        // then not part of what is copied.
        const Node snapshot = copyFrom(root);
        detail::mergeTree(detail::createPath(root, dst.parts), snapshot);
        return true;
    });
}

}  // namespace zel::reg
