#pragma once
// Windows paths and file names as the system's texts use them, mapped onto the host.
//
// Drive paths live under the machine root: "c:\ZelBtConfig.txt" is <root>/drive_c/ZelBtConfig.txt.
// Program and library file names follow one rule: "X.exe" -> "X", "X.dll" -> "libX.so",
// "X.sys" -> "X.so"; other names ("IpCamLink.bin") stand as they are.
#include "platform/os/root_folder.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zel::os {

// The host path of a Windows drive path ("c:\dir\file", "C:/dir/file", or "\dir\file" on drive C:).
// The drive letter is case-insensitive; "." and ".." are resolved inside the drive, and a path that
// would climb out of the drive, a relative path or a malformed one gives nullopt.
std::optional<std::filesystem::path> hostPath(const std::string& windowsPath);

// The file of a drive path as the machine root holds it: its folder, reached from the root without
// links (missing folders made with `create`), and its name there. nullopt as for hostPath, for the
// drive itself, or when a folder on the way is a link, a file or missing.
struct DriveEntry {
    RootFolder folder;
    std::string name;
};
std::optional<DriveEntry> driveEntry(const std::string& windowsPath, bool create = false);

// The host file name of a Windows program or library file name, by the rule above. The extension
// is matched without case. Only the last component is mapped; "dir\X.dll" gives "dir/libX.so".
std::string hostFileName(const std::string& windowsName);

// The name Windows shows for a host program file: "ZEL_SGM" -> "ZEL_SGM.exe"; a name that already
// has an extension ("IpCamLink.bin") stays as it is.
std::string windowsImageName(const std::string& hostName);

} // namespace zel::os
