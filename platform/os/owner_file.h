#pragma once
// Files that can hold a secret (an exported registry tree with the cameras' passwords, the driver
// trace with the requests' words, window texts) are owner-only, whoever made them before.
#include <filesystem>

namespace zel::os {

// Creates `file` owner-only (0600) when it is missing and makes an existing one owner-only, so that
// a stream opened on it afterwards never shows its contents to others. False when neither could be
// done (the caller's own open then reports the failure).
bool makeOwnerOnly(const std::filesystem::path& file);

} // namespace zel::os
