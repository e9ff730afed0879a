#pragma once
// The store file of one hive: cached lock-free reads and locked, atomic replacing writes.
#include "platform/registry/hive_tree.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace zel::reg::detail {

// The largest store file a hive may have. A key of a million values is about 25 MB; a file past
// this is refused before a byte of it is read, and no change may grow a store past it.
inline constexpr uint64_t kMaxStoreBytes = uint64_t(256) << 20;

// The store file of a hive under the current machine root (the folder is made owner-only).
std::filesystem::path storeFilePath(Hive hive);

// The hive as it stands now; an empty tree when the hive has no store file yet. Error(Damaged) for
// a store file past kMaxStoreBytes.
std::shared_ptr<const Node> readHive(Hive hive);

// Runs `change` on a copy of the newest tree under the hive's exclusive lock and, when it returns
// true, replaces the store file with the result (written to a temporary file, flushed to disk and
// renamed over the old one). Exceptions from `change` leave the store untouched, and so does a
// result past kMaxStoreBytes (Error(Io)).
void modifyHive(Hive hive, const std::function<bool(Node& root)>& change);

}  // namespace zel::reg::detail
