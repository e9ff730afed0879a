#pragma once
// A simulated analogue camera: 625-line 50 Hz composite video (PAL) with sync, colour burst at
// 4.43 MHz, black and white levels, noise, bandwidth, cable loss and its own vertical phase,
// carrying the test pattern of test_pattern.h or an image.
//
// Time: field k of a camera starts at phase + k x 20 ms of the shared clock (phase = phaseLines x
// 64 us); parity = k mod 2, frame = k / 2. Field lines count from the field's vertical sync; the
// picture occupies field lines 22-309.
//
// A capture chip reads the camera two ways: decoded (YCbCr 4:2:2 or grey, rendered once per
// sampling format and field parity and then copied, so that many chips run in real time) and raw
// (8-bit samples of the whole composite line, synthesised per line with fresh noise).
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hw/pci_device.h"
#include "platform/hw/test_pattern.h"

namespace zel::hw {

inline constexpr double kSubcarrierHz = 4'433'618.75;
inline constexpr double kSampleRateHz = 4 * kSubcarrierHz;         // the chip's ADC clock
inline constexpr double kSamplesPerLine = kSampleRateHz * 64e-6;  // 1135.0064
inline constexpr Nanoseconds kLineNs = 64'000;
inline constexpr int kFirstPictureLine = 22;
inline constexpr int kLinesPerField = 312;

struct CameraSettings {
    int number = 0;            // carried in the picture's code, 0-255
    double syncMv = 300;       // sync tip below blanking
    double blackMv = 0;        // black above blanking (set-up)
    double whiteMv = 700;      // white above blanking
    double burstMv = 300;      // burst, peak to peak
    double noiseMv = 0;        // white noise, rms
    double bandwidthMHz = 5.0; // camera and cable together, first order
    double cableLossDb = 0;    // flat loss of the cable
    int phaseLines = 0;        // vertical phase, 0-624 lines of a 40 ms frame
    std::string image;         // BMP file; empty for the test pattern
};

// Where a chip takes the samples of one output line: output pixel x is the ADC sample at
// startSample + x * step, counted from the leading edge of the line's horizontal sync.
struct LineSampling {
    int width = 0;
    double startSample = 0;
    double step = 1;
    bool operator==(const LineSampling&) const = default;
};

// What the chip's decoder makes of the signal (register values as the chip holds them).
struct DecodedFormat {
    LineSampling sampling;
    bool colour = false;   // YCbCr 4:2:2 (Y0 Cb Y1 Cr), else Y8
    int bright = 0;        // -128..127
    int contrast = 216;    // 0..511, 216 = 100 %
    int satU = 254;        // 0..511, 254 = 100 %
    int satV = 180;        // 0..511, 180 = 100 %
    int hue = 0;           // -128..127
    bool chromaKill = false;
    bool byteSwap = false; // swap bytes of each 16-bit word
    bool wordSwap = false; // swap 16-bit words of each 32-bit word
    bool operator==(const DecodedFormat&) const = default;
};

// One field as the decoder renders it: 288 picture lines, a blank line, and the code band.
class DecodedField {
public:
    int bytesPerLine() const { return bytesPerLine_; }
    int variants() const { return variants_; }
    // Picture line 0-287 in noise variant v (0 .. variants()-1).
    const uint8_t* line(int pictureLine, int variant) const;
    const uint8_t* blankLine() const { return blank_.data(); }
    // A line of the code band carrying `code`.
    void codeLine(const PatternCode& code, uint8_t* out) const;

private:
    friend class Camera;
    int bytesPerLine_ = 0;
    int variants_ = 1;
    std::vector<uint8_t> lines_;  // variants x 288 x bytesPerLine
    std::vector<uint8_t> blank_;
    // Code band: per output pixel the cell it shows, and the rendered black and white lines.
    std::vector<int16_t> cellOfPixel_;
    std::vector<uint8_t> codeBlack_, codeWhite_;
    bool colour_ = false;
    bool byteSwap_ = false, wordSwap_ = false;
};

class Camera {
public:
    // Throws std::runtime_error when the image cannot be read.
    Camera(std::string id, const CameraSettings& settings);

    const std::string& id() const { return id_; }
    const CameraSettings& settings() const { return settings_; }

    Nanoseconds phaseNs() const { return static_cast<Nanoseconds>(settings_.phaseLines) * kLineNs; }
    // The field running at time t (floor), and the start of field k. Inline: a chip asks at
    // every line it captures.
    int64_t fieldIndexAt(Nanoseconds t) const
    {
        const Nanoseconds since = t - phaseNs();
        return since >= 0 ? since / kFieldPeriodNs : -((-since + kFieldPeriodNs - 1) / kFieldPeriodNs);
    }
    Nanoseconds fieldStart(int64_t k) const { return phaseNs() + k * kFieldPeriodNs; }

    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // The decoded rendering of a field parity in a format (built on first use, then shared).
    // A rendering that prefetch started is waited for, not made twice.
    std::shared_ptr<const DecodedField> decoded(const DecodedFormat& format, int parity);
    // Starts rendering a field parity on a render thread, so that a chip that is about to
    // capture finds it made when its field comes instead of making it in the clock's thread.
    // Nothing when it is made or on its way already.
    void prefetch(const DecodedFormat& format, int parity);
    // How many renderings are made and kept (tests).
    size_t decodedCount();

    // Raw ADC samples of field line `fieldLine` (0-311) of field `fieldIndex`: `sampling.width`
    // bytes, noise drawn from *rng, coded as adcCode says.
    void rawLine(const LineSampling& sampling, int64_t fieldIndex, int fieldLine, uint8_t* out,
                 uint64_t* rng) const;

    // The analogue level in millivolts (after the cable, before noise and band limit) at ADC
    // sample position t of field line `fieldLine`; for tests and the raw path.
    double levelMv(int64_t fieldIndex, int fieldLine, double t) const;

    // The ADC code of a level in millivolts from blanking with the chip's gain control off (how
    // the lines pictures are taken): one code is 3.14 mV and blanking sits at code 122, so a
    // 300 mV sync tip lands at 26 and levels above +420 mV clip at 255. The meter's levels are
    // made for this: its nominal sync is 100 levels, its default 0.00314 V a level, and it looks
    // for the sync tip from level 24 on.
    static int adcCode(double mv);
    static constexpr double kAdcBlankingCode = 122;
    static constexpr double kAdcMvPerCode = 3.14;

private:
    struct LineInfo;
    LineInfo lineInfo(int64_t fieldIndex, int fieldLine) const;
    double levelAt(const LineInfo& line, double t) const;
    std::shared_ptr<const DecodedField> render(const DecodedFormat& format, int parity) const;
    std::shared_ptr<const DecodedField> renderOwn(const DecodedFormat& format, int parity) const;

    std::string id_;
    CameraSettings settings_;
    // Shared by every camera that shows the built-in pattern.
    std::array<std::shared_ptr<const FieldPicture>, 2> fields_;
    bool pattern_ = true;
    double cableGain_ = 1.0;

    struct CacheEntry {
        DecodedFormat format;
        int parity;
        std::shared_ptr<const DecodedField> field;
        uint64_t used;
    };
    struct Pending {
        DecodedFormat format;
        int parity;
    };
    friend class RenderPool;
    std::shared_ptr<const DecodedField> cached(const DecodedFormat& format, int parity); // under cacheMutex_
    void store(const DecodedFormat& format, int parity, std::shared_ptr<const DecodedField> field);
    void renderPending(const DecodedFormat& format, int parity); // a render thread's job

    std::mutex cacheMutex_;
    std::condition_variable cacheChanged_;
    std::vector<CacheEntry> cache_;
    std::vector<Pending> pending_; // started by prefetch, not yet stored
    int jobs_ = 0;                 // render jobs queued or running for this camera
    uint64_t useCounter_ = 0;
};

} // namespace zel::hw
