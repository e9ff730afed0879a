// A stand-in driver host: copied beside the helper program as the host library, it serves one
// device, "\\.\Fake0", that echoes its requests.
#include "platform/os/device_io.h"

#include <cstring>

namespace {

class EchoHost : public zel::os::DeviceProvider {
  public:
    zel::os::DeviceHandle open(const std::string& name) override {
        return name == "\\\\.\\Fake0" ? 7 : zel::os::kInvalidDevice;
    }
    bool ioControl(zel::os::DeviceHandle h, uint32_t, const void* in, uint32_t inLen, void* out,
                   uint32_t outLen, uint32_t* returned) override {
        const uint32_t n = inLen < outLen ? inLen : outLen;
        if (h != 7)
            return false;
        std::memcpy(out, in, n);
        *returned = n;
        return true;
    }
    bool close(zel::os::DeviceHandle h) override { return h == 7; }
};

} // namespace

extern "C" zel::os::DeviceProvider* ZelDriverHostProvider() {
    static EchoHost host;
    return &host;
}
