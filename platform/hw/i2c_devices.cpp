/*
 * Simulates I2C peripherals that route camera signals and one that times out without keep-alives.
 * A bus master finds a device by address, and its write is logged before the bytes go to that
 * device's onWrite, provided it acknowledges. The switches decode the bytes into atomic
 * selections. Their Output objects read the selection at each camera() call, so a later write also
 * affects outputs already handed out. Outputs keep a raw pointer to their switch, which must
 * outlive them.
 */
#include "platform/hw/i2c_devices.h"

namespace zel::hw {

bool I2cDevice::write(const std::vector<uint8_t>& bytes, Nanoseconds now)
{
    // Sampled once, so the log entry, the action and the return value agree even if setAcknowledge
    // runs meanwhile.
    bool ack = acknowledge_;
    {
        std::lock_guard lock(mutex_);
        received_.push_back({address_, bytes, now, ack});
    }
    // Called after the lock is released, so a handler may use received() without deadlocking on
    // the mutex.
    if (ack)
        onWrite(bytes, now);
    return ack;
}

std::vector<I2cTransfer> I2cDevice::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void I2cDevice::clearReceived()
{
    std::lock_guard lock(mutex_);
    received_.clear();
}

I2cDevice* I2cBus::find(uint8_t address) const
{
    // Bit 0 of the sought address is ignored, so 0x91 finds the device at 0x90. The first attached
    // device wins when two share an address, and the bus keeps ownership.
    for (auto& d : devices_)
        if (d->address() == (address & 0xFE))
            return d.get();
    return nullptr;
}

namespace {

Camera* cameraOf(const std::vector<std::shared_ptr<VideoSource>>& inputs, int i)
{
    // Also catches the -1 of a disconnected output and selections beyond the supplied inputs.
    if (i < 0 || i >= static_cast<int>(inputs.size()) || !inputs[i])
        return nullptr;
    return inputs[i]->camera();
}

} // namespace

// ---- crosspoint ----

class CrosspointSwitch::Chip : public I2cDevice {
public:
    explicit Chip(uint8_t address) : I2cDevice(address)
    {
        for (auto& c : connected)
            c = -1;
    }
    std::atomic<int> connected[kOutputs];

protected:
    void onWrite(const std::vector<uint8_t>& bytes, Nanoseconds) override
    {
        if (bytes.size() < 2)
            return;
        // Three bits give 0-7, which fits kOutputs without a check. Bytes 0x40, 0x79 decode to k =
        // 2, r = 3, op = 0x19 and connect input 3 to output 2.
        int k = bytes[0] >> 5;
        int r = bytes[1] >> 5;
        int op = bytes[1] & 0x1F;
        if (op == 0x19 && r < kInputsPerChip)
            connected[k] = r;
        else if (op == 0x1B)
            connected[k] = -1;
    }
};

class CrosspointSwitch::Output : public VideoSource {
public:
    Output(const CrosspointSwitch* sw, int k) : sw_(sw), k_(k) {}
    Camera* camera() const override { return cameraOf(sw_->inputs_, sw_->connectedInput(k_)); }

private:
    const CrosspointSwitch* sw_;
    int k_;
};

CrosspointSwitch::CrosspointSwitch(int chips, std::vector<std::shared_ptr<VideoSource>> inputs,
                                   const std::vector<int>& connected)
    : inputs_(std::move(inputs))
{
    // All four chips exist whatever the count, because connectedInput indexes four.
    for (int q = 0; q < 4; ++q) {
        chips_.push_back(std::make_shared<Chip>(kChipAddress[q]));
        chips_.back()->setAcknowledge(q < chips);
    }
    for (int k = 0; k < kOutputs && k < static_cast<int>(connected.size()); ++k) {
        const int v = connected[static_cast<size_t>(k)];
        // Input 14, for example, becomes input 2 of chip 2.
        if (v >= 0 && v < 4 * kInputsPerChip)
            chips_[static_cast<size_t>(v / kInputsPerChip)]->connected[k] = v % kInputsPerChip;
    }
}

std::vector<std::shared_ptr<I2cDevice>> CrosspointSwitch::devices() const
{
    return {chips_.begin(), chips_.end()};
}

int CrosspointSwitch::connectedInput(int k) const
{
    if (k < 0 || k >= kOutputs)
        return -1;
    // Lower chips take precedence: a connection on chip 2 shows only once chips 0 and 1 have
    // released that output.
    for (int q = 0; q < 4; ++q) {
        int r = chips_[q]->connected[k];
        if (r >= 0)
            return q * kInputsPerChip + r;
    }
    return -1;
}

std::shared_ptr<VideoSource> CrosspointSwitch::output(int k) const { return std::make_shared<Output>(this, k); }

// ---- relay board ----

class RelayBoard::Output : public VideoSource {
public:
    Output(const RelayBoard* b, int k) : b_(b), k_(k) {}
    Camera* camera() const override { return cameraOf(b_->inputs_, b_->selected(k_)); }

private:
    const RelayBoard* b_;
    int k_;
};

RelayBoard::RelayBoard(std::vector<std::shared_ptr<VideoSource>> inputs) : I2cDevice(0x00), inputs_(std::move(inputs))
{
    for (auto& r : relays_)
        r = -1;
}

void RelayBoard::onWrite(const std::vector<uint8_t>& bytes, Nanoseconds)
{
    if (bytes.size() < 2)
        return;
    uint8_t b = bytes[1];
    // For example, 0xCA sets relay 2 * 8 + 1 = 17 to state 1.
    if (b & 0x40) {
        relays_[(b & 7) * 8 + ((b >> 3) & 7)] = b >> 7;
        return;
    }
    // Bit 6 is known to be clear here, so the mask 0x3F loses nothing: 0x85 puts camera 5 on
    // output 1.
    int value = bytes[0] << 8 | b;
    int k = (value >> 7) & 1;
    selected_[k] = value & 0x3F;
}

std::shared_ptr<VideoSource> RelayBoard::output(int k) const { return std::make_shared<Output>(this, k); }
int RelayBoard::selected(int k) const { return (k == 0 || k == 1) ? selected_[k].load() : -1; }
int RelayBoard::relay(int a) const { return (a >= 0 && a < 64) ? relays_[a].load() : -1; }

// ---- 24-input switch ----

class VideoSwitch::Output : public VideoSource {
public:
    Output(const VideoSwitch* s, int k) : s_(s), k_(k) {}
    Camera* camera() const override { return cameraOf(s_->inputs_, s_->selected(k_)); }

private:
    const VideoSwitch* s_;
    int k_;
};

VideoSwitch::VideoSwitch(std::vector<std::shared_ptr<VideoSource>> inputs) : I2cDevice(0x02), inputs_(std::move(inputs)) {}

void VideoSwitch::onWrite(const std::vector<uint8_t>& bytes, Nanoseconds)
{
    if (bytes.empty())
        return;
    // 0x65 selects camera 5 on output 3; 0x7F disconnects output 3.
    int k = bytes[0] >> 5;
    int c = bytes[0] & 0x1F;
    selected_[k] = c < 24 ? c : -1;
}

std::shared_ptr<VideoSource> VideoSwitch::output(int k) const { return std::make_shared<Output>(this, k); }
int VideoSwitch::selected(int k) const { return (k >= 0 && k < 8) ? selected_[k].load() : -1; }

// ---- watchdog ----

I2cWatchdog::I2cWatchdog(uint8_t address, Nanoseconds timeout) : I2cDevice(address), timeout_(timeout) {}

void I2cWatchdog::onWrite(const std::vector<uint8_t>& bytes, Nanoseconds now)
{
    if (bytes.size() == 2 && bytes[0] == kKeepAlive[0] && bytes[1] == kKeepAlive[1]) {
        // A keep-alive after the watchdog fired does not undo the restart.
        if (firedAt(now) >= 0)
            return;
        // Stored before armed_, so a concurrent firedAt that sees the watchdog armed doesn't
        // measure from the initial zero.
        lastKeepAlive_ = now;
        armed_ = true;
        ++keepAlives_;
    }
}

Nanoseconds I2cWatchdog::firedAt(Nanoseconds now) const
{
    if (!armed_)
        return -1;
    // The result is the deadline, not the time of asking: a keep-alive at 2 s with a 5 s timeout
    // yields 7 s for every later query.
    Nanoseconds due = lastKeepAlive_ + timeout_;
    return now >= due ? due : -1;
}

void I2cWatchdog::lines(bool scl, bool sda, Nanoseconds now)
{
    if (!acknowledges())
        return; // a missing watchdog leaves the lines alone
    if (!scl && !sda) {
        // Set only on the first call of a low period, so repeated calls don't restart the
        // measurement.
        if (bothLowSince_ < 0)
            bothLowSince_ = now;
        return;
    }
    // Both low from 0 to 120 ms holds the clock until 140 ms. Releasing data while the clock stays
    // low ends the period without a hold.
    if (bothLowSince_ >= 0 && now - bothLowSince_ >= 100'000'000 && scl)
        holdUntil_ = now + 20'000'000;
    bothLowSince_ = -1;
}

bool I2cWatchdog::holdsClockLow(Nanoseconds now) const { return now < holdUntil_; }

} // namespace zel::hw
