#pragma once
// Capture devices as CapHub sees them through the device layer, answering as the capture drivers
// do: Bt878 chips report their board model and driver version in the status block, the other
// families answer opens and status. Records the set-up requests ZelTest sends.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/device_io.h"

namespace zeltest_test {

class FakeBoards : public zel::os::DeviceProvider {
  public:
    std::vector<int32_t> btModels; // one entry per Bt878 chip: 1 or 4
    int32_t version = 672;         // driver version word of the Bt878 status block
    int p7134 = 0, tw6801 = 0, notebook = 0;
    int failOpensAfter = -1; // opens that succeed before every further open fails; -1 no limit
    // I2C devices of the Bt878 chips: the probe flags a chip reports after a set-up in a mode
    // ((chip, mode) -> flags; 1, nothing acknowledged, when not listed), and the chips whose board
    // carries a watchdog that holds the clock line low (read back as 0) after the off pattern.
    std::map<std::pair<int, int>, int32_t> probeFlags;
    std::vector<int> watchdogChips;
    std::vector<int> failingModes; // set-ups in these modes are refused
    std::vector<int> failingChips; // set-ups of these Bt878 chips are refused
    int i2cRequests = 0;

    struct SetUp {
        int family, unit, board, mode;
    };
    std::vector<SetUp> setUps; // INIT requests in order
    int openHandles() const { return static_cast<int>(open_.size()); }

    zel::os::DeviceHandle open(const std::string& name) override;
    bool ioControl(zel::os::DeviceHandle h, uint32_t code, const void* in, uint32_t inLen, void* out,
                   uint32_t outLen, uint32_t* returned) override;
    bool close(zel::os::DeviceHandle h) override;

  private:
    std::vector<std::pair<zel::os::DeviceHandle, std::pair<int, int>>> open_; // handle -> family, unit
    zel::os::DeviceHandle next_ = 10;
    int opens_ = 0;
    std::map<int, int> lastMode_; // Bt878 chip -> mode of its last set-up
};

} // namespace zeltest_test
