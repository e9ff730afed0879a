#pragma once
// What the measurements hand to the meter's result windows and live view. The windows implement
// these; a missing window is a null pointer and is skipped. Every call may come from a picture
// thread.
#include <cstdint>
#include <string>

namespace sgm {

inline constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16;
}

// The picture area: the averaged sync-pulse profile and timed messages.
class PulseGraphView {
  public:
    virtual ~PulseGraphView() = default;
    virtual void SetPulseProfile(const double* x, const double* y, int n, int reference) = 0;
    virtual void ShowMessage(int ticks, const std::string& line1, const std::string& line2,
                             const std::string& line3, uint32_t colour) = 0;
};

// The frequency-response graph. BeginCurves never waits: false means the caller skips this update;
// true means the caller holds the graph until EndCurves.
class CurveGraphView {
  public:
    virtual ~CurveGraphView() = default;
    virtual bool SetRange(double xmin, double xmax, double ymin, double ymax) = 0;
    virtual void SetAxes(double xfirst, double xstep, const std::string& xunit, const std::string& xformat,
                         double yfirst, double ystep, const std::string& yunit,
                         const std::string& yformat) = 0;
    virtual bool BeginCurves() = 0;
    virtual int AddCurve(const double* x, const double* y, int n, int colour) = 0;
    virtual void EndCurves() = 0;
};

// The live view of the last picture.
class LiveView {
  public:
    virtual ~LiveView() = default;
    virtual void SetMarks(bool on) = 0;
    virtual void ShowYuyvFrame(const uint8_t* picture, int width, int height, bool show, bool store) = 0;
    virtual void ShowGreyFrame(const uint8_t* picture, int width, int height, bool show, bool store) = 0;
    virtual void ShowRgbFrame(const uint8_t* picture, int width, int height, bool show, bool store) = 0;
    // A picture came that is measured but not drawn: the view says so rather than keep a still picture.
    virtual void ShowNotDrawn() {}
};

} // namespace sgm
