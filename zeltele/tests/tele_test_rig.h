#pragma once
// A telemetry core on a fake clock that records every frame (as hex) and every pause in one log,
// with a private IP camera block.
#include <cstdio>
#include <string>
#include <vector>

#include "zeltele/tele_core.h"

namespace zeltele::test {

// "FF 05 00" style hex of a byte run.
inline std::string hexOf(std::span<const uint8_t> bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", b);
        s += buf;
    }
    return s;
}

// Expected-frame notation: "<text>" is a Panasonic text frame STX text ETX, "wait N" a pause,
// anything else hex bytes.
inline std::string expand(const std::string& e) {
    if (e.size() >= 2 && e.front() == '<' && e.back() == '>') {
        std::vector<uint8_t> b{0x02};
        for (char c : e.substr(1, e.size() - 2))
            b.push_back(uint8_t(c));
        b.push_back(0x03);
        return hexOf(b);
    }
    return e;
}

inline std::vector<std::string> expandAll(const std::vector<std::string>& es) {
    std::vector<std::string> out;
    for (const auto& e : es)
        out.push_back(expand(e));
    return out;
}

class FakeClock final : public TeleClock {
  public:
    explicit FakeClock(std::vector<std::string>& log) : log_(log) {}
    uint64_t nowMs() override { return now; }
    void sleepMs(uint32_t ms) override {
        now += ms;
        if (ms != 1) // the byte writer's 1 ms tries are counted, not logged
            log_.push_back("wait " + std::to_string(ms));
        else
            ++shortSleeps;
    }
    uint64_t now = 1'000'000;
    int shortSleeps = 0;

  private:
    std::vector<std::string>& log_;
};

class RecordingOutput final : public FrameOutput {
  public:
    explicit RecordingOutput(std::vector<std::string>& log) : log_(log) {}
    void writeFrame(int comPort, std::span<const uint8_t> frame) override {
        log_.push_back(hexOf(frame));
        ports.push_back(comPort);
    }
    std::vector<int> ports;

  private:
    std::vector<std::string>& log_;
};

class LocalAxis final : public AxisBlock {
  public:
    LocalAxis() : words(kAxisZelMemBytes / 4, kAxisNoValue) {}
    void* base() override { return mapped ? words.data() : nullptr; }
    int32_t word(int slot, int w) const { return words[slot * 32 + w]; }
    std::vector<int32_t> words;
    bool mapped = true;
};

struct Rig {
    std::vector<std::string> log;
    FakeClock clock{log};
    RecordingOutput out{log};
    LocalAxis axis;
    TeleCore core{clock, out, axis};

    // Takes what was logged so far.
    std::vector<std::string> take() {
        auto l = std::move(log);
        log.clear();
        return l;
    }
    // One sender pass after `ms` of time.
    std::vector<std::string> passAfter(uint64_t ms) {
        clock.now += ms;
        core.serveTeleQueues();
        return take();
    }
};

inline TTeleCommand camera(uint8_t protocol, uint8_t address, uint8_t pan = 50, uint8_t tilt = 30,
                           uint8_t port = 1) {
    TTeleCommand r{};
    r.Protocol = protocol;
    r.Address = address;
    r.ComPort = port;
    r.PanSpeed = pan;
    r.TiltSpeed = tilt;
    return r;
}

} // namespace zeltele::test
