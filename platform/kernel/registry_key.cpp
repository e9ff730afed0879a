/*
 * Turns a kernel registry path into the store's HKEY_LOCAL_MACHINE form and reads values below it.
 * Only the translated path is kept between calls, never an open key: open() checks once that the
 * key can be opened, and each query opens it again and so sees the store as it is then. Store
 * errors end here as a status or nullopt.
 */
#include "platform/kernel/registry_key.h"

#include <algorithm>
#include <cctype>

#include "platform/registry/registry.h"

namespace zel::kernel {
namespace {

constexpr const char* kMachinePrefix = "\\Registry\\Machine\\";

bool hasPrefixNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
           });
}

} // namespace

NTSTATUS RegistryKey::open(const std::string& registryPath, const std::string& subKey) {
    // Cleared first, so an open() that fails leaves the object closed even after an earlier
    // success.
    path_.clear();
    if (!hasPrefixNoCase(registryPath, kMachinePrefix))
        return STATUS_INVALID_PARAMETER;
    // Cuts by the prefix's length, whatever its case: "\REGISTRY\machine\SYSTEM\X" gives
    // "HKEY_LOCAL_MACHINE\SYSTEM\X".
    std::string path = "HKEY_LOCAL_MACHINE\\" + registryPath.substr(std::string(kMachinePrefix).size());
    if (!subKey.empty())
        path += "\\" + subKey;
    try {
        if (!reg::Key::open(path))
            return STATUS_OBJECT_NAME_NOT_FOUND;
    } catch (const reg::Error&) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    path_ = path;
    return STATUS_SUCCESS;
}

std::optional<uint32_t> RegistryKey::queryDword(const std::string& name) const {
    if (path_.empty())
        return std::nullopt;
    try {
        auto key = reg::Key::open(path_);
        return key ? key->readDword(name) : std::nullopt;
    } catch (const reg::Error&) {
        return std::nullopt;
    }
}

std::optional<std::string> RegistryKey::queryString(const std::string& name) const {
    if (path_.empty())
        return std::nullopt;
    try {
        auto key = reg::Key::open(path_);
        return key ? key->readString(name) : std::nullopt;
    } catch (const reg::Error&) {
        return std::nullopt;
    }
}

} // namespace zel::kernel
