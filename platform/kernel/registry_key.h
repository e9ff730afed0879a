#pragma once
// Registry access for drivers (KRegistryKey-shaped): the driver's service key and its
// "Parameters" subkey, by the kernel path DriverEntry receives.
//
// Paths are "\Registry\Machine\<key under HKEY_LOCAL_MACHINE>"; names compare without case.
// Passive level only.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/kernel/status.h"

namespace zel::kernel {

class RegistryKey {
  public:
    // Opens `registryPath` (+ "\" + `subKey` when given) for reading. STATUS_OBJECT_NAME_NOT_FOUND
    // when it is missing, STATUS_INVALID_PARAMETER for a path outside "\Registry\Machine\".
    NTSTATUS open(const std::string& registryPath, const std::string& subKey = "");
    bool isOpen() const { return !path_.empty(); }
    void close() { path_.clear(); }

    // A DWORD value; nullopt when missing, of another type, or the store cannot be read.
    std::optional<uint32_t> queryDword(const std::string& name) const;
    // A string value (REG_SZ or REG_EXPAND_SZ); nullopt as above.
    std::optional<std::string> queryString(const std::string& name) const;

  private:
    std::string path_; // "HKEY_LOCAL_MACHINE\..."
};

} // namespace zel::kernel
