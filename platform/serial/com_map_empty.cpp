// The serial-port map while no registry is built into the tree: no COM port is mapped.
#include "platform/serial/serial_port.h"

#include <stdexcept>

namespace zel::serial {

std::optional<std::string> comDevicePath(int) {
    return std::nullopt;
}
void registerComPort(int, const std::string&) {
    throw std::runtime_error("no registry: COM ports cannot be mapped");
}
void unregisterComPort(int) {}

bool makerSerialDriverInstalled() {
    return false;
}

} // namespace zel::serial
