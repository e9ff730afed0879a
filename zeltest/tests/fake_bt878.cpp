/*
 * Plays the capture drivers in memory: open() turns a device name into a handle tied to a family
 * and unit, ioControl() finds that pair again and builds the reply, and close() forgets it. Fields
 * set by the test decide which units exist and which requests fail. The order of requests matters,
 * because the last accepted set-up of a Bt878 chip selects the probe flags its later status
 * replies carry.
 */
#include "zeltest/tests/fake_bt878.h"

#include <algorithm>
#include <cstring>

#include "common/TDdllStatus.h"
#include "common/TDigInit.h"
#include "common/bt878_ioctl.h"

namespace zeltest_test {

namespace {

struct Family {
    const char* prefix;
    int id;
};
// open() and ioControl() compare against these ids, and setUps records them, so they change
// together.
const Family kFamilies[] = {{zel::capture::kBt878capUserPrefix, 1},
                            {zel::capture::kP7134UserPrefix, 2},
                            {zel::capture::kTW6801UserPrefix, 3},
                            {zel::capture::kQvdUserPrefix, 4}};

} // namespace

zel::os::DeviceHandle FakeBoards::open(const std::string& name) {
    for (const Family& f : kFamilies) {
        const std::string prefix = f.prefix;
        if (name.rfind(prefix, 0) != 0)
            continue;
        // The text after the prefix must start with a number, since std::stoi throws otherwise.
        const int unit = std::stoi(name.substr(prefix.size()));
        const int count = f.id == 1   ? static_cast<int>(btModels.size())
                          : f.id == 2 ? p7134
                          : f.id == 3 ? tw6801
                                      : notebook;
        // Units count from 0: four entries in btModels open units 0 to 3 and refuse 4.
        if (unit >= count)
            return zel::os::kInvalidDevice;
        // Only successful opens are counted and closing gives none back: with a limit of 2 the
        // third open fails.
        if (failOpensAfter >= 0 && opens_ >= failOpensAfter)
            return zel::os::kInvalidDevice;
        ++opens_;
        const zel::os::DeviceHandle h = next_++;
        open_.push_back({h, {f.id, unit}});
        return h;
    }
    return zel::os::kInvalidDevice;
}

bool FakeBoards::ioControl(zel::os::DeviceHandle h, uint32_t code, const void* in, uint32_t inLen, void* out,
                           uint32_t outLen, uint32_t* returned) {
    auto it = std::find_if(open_.begin(), open_.end(), [h](const auto& e) { return e.first == h; });
    if (it == open_.end())
        return false;
    const auto [family, unit] = it->second;
    // A request code not handled below still succeeds, with four zero bytes.
    std::vector<uint8_t> reply(4, 0);
    if (code == BT878CAP_IOCTL_GETSTATUS) {
        TDdllStatus st{};
        st.Mode = 1;
        if (family == 1) {
            st.Model = btModels[unit];
            st.Version = version;
            // A chip without an accepted set-up is looked up under mode 0.
            const auto f = probeFlags.find({unit, lastMode_.count(unit) ? lastMode_[unit] : 0});
            st.ProbeFlags = f != probeFlags.end() ? f->second : 1;
        }
        reply.assign(sizeof st, 0);
        std::memcpy(reply.data(), &st, sizeof st);
        if (family != 1)
            reply.resize(120);
    } else if (code == BT878CAP_IOCTL_INIT && in && inLen >= sizeof(TDigInit)) {
        TDigInit init{};
        std::memcpy(&init, in, sizeof init);
        // Recorded before the refusal check, so a refused set-up appears in the list too.
        setUps.push_back({family, unit, init.Board, init.Mode});
        // failingModes applies to every family, whereas failingChips lets mode 0 through. A
        // refusal leaves lastMode_ as it was.
        if (std::find(failingModes.begin(), failingModes.end(), init.Mode) != failingModes.end() ||
            (family == 1 && init.Mode != 0 &&
             std::find(failingChips.begin(), failingChips.end(), unit) != failingChips.end()))
            return false;
        if (family == 1)
            lastMode_[unit] = init.Mode;
    } else if (code == BT878CAP_IOCTL_I2C && family == 1) {
        ++i2cRequests;
        const bool watchdog =
            std::find(watchdogChips.begin(), watchdogChips.end(), unit) != watchdogChips.end();
        const int32_t word = watchdog ? 0 : 2; // bit 1: the clock line read back
        std::memcpy(reply.data(), &word, sizeof word);
    }
    // A short buffer gets the start of the reply: with outLen 4, a 120-byte status yields 4 bytes
    // and reports 4.
    const uint32_t n = std::min<uint32_t>(outLen, static_cast<uint32_t>(reply.size()));
    if (out && n)
        std::memcpy(out, reply.data(), n);
    if (returned)
        *returned = n;
    return true;
}

bool FakeBoards::close(zel::os::DeviceHandle h) {
    auto it = std::find_if(open_.begin(), open_.end(), [h](const auto& e) { return e.first == h; });
    if (it == open_.end())
        return false;
    open_.erase(it);
    return true;
}

} // namespace zeltest_test
