#pragma once
// The Windows folders of the simulated machine and file operations on them. Windows names match
// without regard to case, so every lookup walks the host folders and takes an existing entry of
// the same name in any case; nothing here ever reaches outside the machine root.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zel::setup {

// "C:\WINDOWS", "C:\WINDOWS\system32", "C:\WINDOWS\system32\drivers", "C:\WINDOWS\inf".
std::string windowsFolder();
std::string systemFolder();
std::string driversFolder();
std::string infFolder();

// The host path of a drive path ("C:\WINDOWS\inf\oem0.inf"), each component matched without case
// against what exists; nullopt for a path that is malformed or would leave the machine root, also
// through a symbolic link on the way.
std::optional<std::filesystem::path> machinePath(const std::string& windowsPath);
// A host path as it is when absolute ("/..."), else machinePath.
std::optional<std::filesystem::path> anyPath(const std::string& path);

// Whether a host path lies in the Windows folder, which only an administrator may change.
bool inWindowsFolder(const std::filesystem::path& hostPath);

// Names in `folder` that match a pattern with '*' and '?' without regard to case, sorted.
std::vector<std::string> matchingNames(const std::filesystem::path& folder, const std::string& pattern);
bool wildcardMatch(const std::string& pattern, const std::string& name);

// Copies a file so that a reader never sees half of it and a module already loaded from the old
// file keeps its pages (a new file renamed over the old one). False on any failure.
bool copyFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes a whole file the same way; a symbolic link at `file` is replaced, never followed.
bool writeFileAtomically(const std::filesystem::path& file, const std::string& bytes);
std::optional<std::string> readFile(const std::filesystem::path& file);

} // namespace zel::setup
