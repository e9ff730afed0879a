#pragma once
// Where every picture enters the meter: keeps the last picture as it came and as 8-bit grey,
// hands the grey picture to the signal measurement and the frequency-response sets when they are
// switched on, and the picture to the live view. Also the colour conversions of the live view.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "sigmeter/MeterViews.h"

class CMeasureCtrl;
class CMtfSet;

class CFrameStore {
  public:
    static constexpr size_t kBufferBytes = 18000000; // 3000 x 2000 x 3

    // Any of the parts may be null.
    CFrameStore(CMeasureCtrl* measure, CMtfSet* firstSet, CMtfSet* secondSet, sgm::LiveView* view);
    virtual ~CFrameStore() = default;
    CFrameStore(const CFrameStore&) = delete;
    CFrameStore& operator=(const CFrameStore&) = delete;

    void OnYuyvFrame(const uint8_t* picture, int width, int height);
    void OnGreyFrame(const uint8_t* picture, int width, int height);
    void OnRgbFrame(const uint8_t* picture, int width, int height);
    void OnJpegFrame(const uint8_t* data, int size);

    void YuyvToBgr(const uint8_t* source, uint8_t* destination, int width, int height) const;
    static void BgrToYuyv(const uint8_t* source, uint8_t* destination, int width, int height);

    // The switches of the main dialog's modes.
    std::atomic<bool> frequencyResponse{false};
    std::atomic<bool> signalMeasurement{false};
    std::atomic<uint8_t> showFlag{1};

    // Pictures that came in (of a size the store holds), from either source.
    uint64_t PicturesTaken() const { return taken_; }

    uint8_t* ColourBuffer() const { return colour_.get(); }
    const uint8_t* GreyBuffer() const { return grey_.get(); }

  private:
    enum class Form { Yuyv, Grey, Rgb };
    // The sizes of a picture of `bytesPerPixel` that fits the buffers; false for any other.
    static bool Fits(int width, int height, int bytesPerPixel);
    void Measure(Form form, int width, int height);
    // A picture came: its sizes for the dialog, and one more taken.
    void Arrived(int width, int height);

    CMeasureCtrl* measure_;
    CMtfSet* firstSet_;
    CMtfSet* secondSet_;
    sgm::LiveView* view_;
    std::unique_ptr<uint8_t[]> colour_, grey_, packed_;
    std::atomic<uint64_t> taken_{0};
    std::array<int32_t, 256> t1733_{}, t1371_{}, t0698_{}, t0335_{};
};
