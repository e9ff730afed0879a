#pragma once
// Which devices of the machine some process holds open. The driver host runs inside each process
// that opens a device, so an open is marked where every process can see it: the opener holds a
// shared flock on <root>/locks/device-<instance id>.open for as long as its handle is open. The
// kernel frees the lock when the holder closes it or dies, so a killed program never leaves a
// device marked.
#include <memory>
#include <string>

namespace zel::os {

class DeviceOpenMark {
  public:
    // Marks the device ("PCI\VEN_109E&DEV_036E&...\...", any letter case) open; nullptr when the
    // mark cannot be made, with the reason in *why.
    static std::unique_ptr<DeviceOpenMark> hold(const std::string& instanceId, std::string* why = nullptr);
    ~DeviceOpenMark();
    DeviceOpenMark(const DeviceOpenMark&) = delete;
    DeviceOpenMark& operator=(const DeviceOpenMark&) = delete;

  private:
    explicit DeviceOpenMark(int fd) : fd_(fd) {}
    int fd_;
};

// Whether any process of the machine, this one included, holds the device open.
bool deviceHeldOpen(const std::string& instanceId);

} // namespace zel::os
