#pragma once
// Program-wide values of the meter that several parts write and read across threads.
#include <atomic>
#include <cstdint>

namespace sgm {

// Source kind of the last picture taken from "VIDDATA" (1 or 2 analogue board, 3 IP camera; 0 none yet).
inline std::atomic<int32_t> SourceKind{0};
// Width of the last picture, and its display height (576 for a picture of 512 lines).
inline std::atomic<int32_t> PictureWidth{0};
inline std::atomic<int32_t> DisplayHeight{0};
// A signal-to-noise or AGC measurement waits for wide pictures.
inline std::atomic<bool> NoiseMeasurePending{false};

inline bool IsAnalogueKind(int32_t kind) {
    return kind == 1 || kind == 2;
}

} // namespace sgm
