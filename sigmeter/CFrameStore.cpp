/*
 * Receives pictures as YUYV, grey or RGB and sends each along the same path: size check, copy into
 * the store's own buffers, grey version, measurement, live view. The grey buffer must be filled
 * before Measure, because both the signal measurement and the frequency response read it. The
 * buffers are allocated once and overwritten by later pictures.
 */
#include "sigmeter/CFrameStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sigmeter/CMeasureCtrl.h"
#include "sigmeter/CMtfSet.h"
#include "sigmeter/MeterShared.h"

namespace {

uint8_t Clamp(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

CFrameStore::CFrameStore(CMeasureCtrl* measure, CMtfSet* firstSet, CMtfSet* secondSet, sgm::LiveView* view)
    : measure_(measure), firstSet_(firstSet), secondSet_(secondSet), view_(view),
      colour_(new uint8_t[kBufferBytes]()), grey_(new uint8_t[kBufferBytes]()),
      packed_(new uint8_t[kBufferBytes]()) {
    // Chroma is centred on 128, so entry 128 is 0 in each table. Products are cut towards zero:
    // entry 255 of t1733_ is 127 * 1.733 = 220.09, stored as 220.
    for (int i = 0; i < 256; ++i) {
        t1733_[i] = static_cast<int32_t>((i - 128) * 1.733);
        t1371_[i] = static_cast<int32_t>((i - 128) * 1.371);
        t0698_[i] = static_cast<int32_t>((i - 128) * 0.698);
        t0335_[i] = static_cast<int32_t>((i - 128) * 0.335);
    }
}

bool CFrameStore::Fits(int width, int height, int bytesPerPixel) {
    if (width <= 0 || height <= 0)
        return false;
    // Multiplied in 64 bits, so large sizes cannot wrap round and seem to fit. 3000 x 2000 x 3 is
    // exactly the limit and is accepted.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bytesPerPixel;
    if (bytes <= kBufferBytes)
        return true;
    std::fprintf(stderr, "zel_sgm: a picture of %d x %d does not fit the frame store; skipped\n", width,
                 height);
    return false;
}

void CFrameStore::Arrived(int width, int height) {
    sgm::PictureWidth = width;
    // Only the height given to the dialog changes from 512 to 576; copying and measuring use the
    // real one.
    sgm::DisplayHeight = height == 512 ? 576 : height;
    ++taken_;
}

void CFrameStore::Measure(Form form, int width, int height) {
    // A standard exception thrown by a measurement ends here, so the caller still goes on to show
    // the picture.
    try {
        if (signalMeasurement && measure_)
            measure_->MeasureFrame(grey_.get(), width, height);
        if (!frequencyResponse)
            return;
        // With an analogue source, YUYV goes to the second set in mode 1 and grey to the first set
        // in mode 2. Other cases, RGB among them, use the first set in mode 0.
        const bool analogue = sgm::IsAnalogueKind(sgm::SourceKind.load());
        CMtfSet* set = firstSet_;
        int mode = 0;
        if (form == Form::Yuyv && analogue) {
            set = secondSet_;
            mode = 1;
        } else if (form == Form::Grey && analogue) {
            mode = 2;
        }
        // The region leaves out an eighth at each side: for 720 x 576 it runs from 90, 72 to 630,
        // 504.
        if (set)
            set->MeasureRegion(grey_.get(), width, height, width / 8, height / 8, 7 * width / 8,
                               7 * height / 8, mode);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zel_sgm: measurement of a picture failed: %s\n", e.what());
    }
}

void CFrameStore::OnYuyvFrame(const uint8_t* picture, int width, int height) {
    if (!picture || !Fits(width, height, 2))
        return;
    Arrived(width, height);
    const size_t pixels = static_cast<size_t>(width) * height;
    std::memcpy(packed_.get(), picture, pixels * 2);
    // Luma is the first byte of each two-byte pixel.
    for (size_t i = 0; i < pixels; ++i)
        grey_[i] = packed_[2 * i];
    Measure(Form::Yuyv, width, height);
    if (!view_)
        return;
    if (sgm::IsAnalogueKind(sgm::SourceKind.load())) { // a capture board's colour picture is only measured
        view_->ShowNotDrawn();
        return;
    }
    view_->SetMarks(frequencyResponse);
    view_->ShowYuyvFrame(packed_.get(), width, height, showFlag != 0, true);
}

void CFrameStore::OnGreyFrame(const uint8_t* picture, int width, int height) {
    if (!picture || !Fits(width, height, 1))
        return;
    Arrived(width, height);
    std::memcpy(grey_.get(), picture, static_cast<size_t>(width) * height);
    Measure(Form::Grey, width, height);
    if (!view_)
        return;
    view_->SetMarks(frequencyResponse);
    view_->ShowGreyFrame(grey_.get(), width, height, showFlag != 0, true);
}

void CFrameStore::OnRgbFrame(const uint8_t* picture, int width, int height) {
    if (!picture || !Fits(width, height, 3))
        return;
    Arrived(width, height);
    const size_t pixels = static_cast<size_t>(width) * height;
    // A caller may have written the picture straight into ColourBuffer(); copying it onto itself
    // is skipped, as memcpy does not allow overlap.
    if (picture != colour_.get())
        std::memcpy(colour_.get(), picture, pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = colour_.get() + 3 * i;
        // The weights add up to 1 and the fraction is dropped: 100, 150, 200 gives 140.5, stored
        // as 140.
        grey_[i] = static_cast<uint8_t>(0.30 * p[0] + 0.59 * p[1] + 0.11 * p[2]);
    }
    Measure(Form::Rgb, width, height);
    if (!view_)
        return;
    view_->SetMarks(frequencyResponse);
    view_->ShowRgbFrame(colour_.get(), width, height, showFlag != 0, true);
}

void CFrameStore::OnJpegFrame(const uint8_t*, int) {
    // No decoder is part of the meter: a compressed picture is dropped, neither shown nor measured.
}

void CFrameStore::YuyvToBgr(const uint8_t* src, uint8_t* dst, int width, int height) const {
    for (int row = 0; row < height; ++row) {
        uint8_t* out = dst + static_cast<size_t>(row) * width * 3;
        // Works in groups of four pixels, eight bytes each. The width must be a multiple of 4,
        // since src moves on only by whole groups and the next row starts where it stopped.
        for (int g = 0; g < width / 4; ++g, src += 8) {
            const int u[2] = {src[1], src[5]}, v[2] = {src[3], src[7]};
            const int y[4] = {src[0], src[2], src[4], src[6]};
            for (int k = 0; k < 4; ++k, out += 3) {
                // Pixels 0 and 1 share the first chroma pair, 2 and 3 the second. With y 100, u
                // 178 and v 128, the output is 186, 84, 100.
                const int cu = u[k / 2], cv = v[k / 2];
                out[0] = Clamp(y[k] + t1733_[cu]);
                out[1] = Clamp(y[k] - (t0335_[cu] + t0698_[cv]));
                out[2] = Clamp(y[k] + t1371_[cv]);
            }
        }
    }
}

void CFrameStore::BgrToYuyv(const uint8_t* src, uint8_t* dst, int width, int height) {
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x, src += 3, dst += 2) {
            const int B = src[0], G = src[1], R = src[2];
            // Fixed point with 13 fraction bits; 135168 is 16.5 * 8192, an offset of 16 plus a
            // half for rounding. Black gives 16 and white 235.
            dst[0] = static_cast<uint8_t>((2104 * R + 4130 * G + 802 * B + 135168) >> 13);
            // Even pixels supply U and odd ones V, each from its own colour without averaging. The
            // factors add up to 0, so a grey pixel gives 128 from the constant alone.
            dst[1] = static_cast<uint8_t>(x % 2 == 0 ? (3598 * B - 1214 * R - 2384 * G + 1052672) >> 13
                                                     : (3598 * R - 3013 * G - 585 * B + 1052672) >> 13);
        }
}
