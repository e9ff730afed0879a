#pragma once
// The picture area: the averaged sync-pulse profile with its axes and timed messages while the
// graph is visible; otherwise the live view draws the picture into it.
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/mfc/afxcmn.h"
#include "sigmeter/MeterViews.h"

class CGraphWnd : public zel::ui::mfc::CPaintWnd, public sgm::PulseGraphView {
  public:
    static constexpr int kMaxPoints = 1000;
    static constexpr double kXScale = 0.014;

    void SetRange(double xmin, double xmax, double xstep, double xfirst, double ymin, double ymax, double ystep,
                  double yfirst);
    void SetAxisTexts(const std::string& xunit, const std::string& xformat, const std::string& yunit,
                      const std::string& yformat);
    void SetLineWidth(int w);
    void SetGraphVisible(bool on);
    bool GraphVisible() const { return visible_; }
    void SetPulseProfile(const double* x, const double* y, int n, int reference) override;
    void ShowMessage(int ticks, const std::string& line1, const std::string& line2, const std::string& line3,
                     uint32_t colour) override;
    // Starts the window's repaint timer (after it is placed).
    void Start();
    bool MessageActive() const;
    // The first line of the message while it has time left, else empty.
    std::string MessageShown() const;
    zel::ui::mfc::LRESULT WindowProc(zel::ui::mfc::UINT message, zel::ui::mfc::WPARAM wParam,
                                     zel::ui::mfc::LPARAM lParam) override;

  protected:
    void OnPaint() override;
    void OnTimer(zel::ui::mfc::UINT id) override;
    void OnSize(int, int) override { DrawAxes(); }

  private:
    void DrawAxes();
    void DrawMessage();
    void DrawCurve();
    struct Plot {
        int left, top, width, height;
    };
    Plot Area() const;

    mutable std::mutex lock_;
    double xmin_ = 0, xmax_ = 1, ymin_ = 0, ymax_ = 1, xstep_ = 0, ystep_ = 0, xfirst_ = 0, yfirst_ = 0;
    std::string xformat_ = "%i", yformat_ = "%i", xunit_ = "x", yunit_ = "y";
    std::vector<double> px_, py_;
    int reference_ = 800;
    bool newData_ = false;
    bool visible_ = true;
    std::string line1_, line2_, line3_;
    uint32_t messageColour_ = 0;
    int remaining_ = 0;
    bool messageActive_ = false;
    int penWidth_ = 1;
    // The layers: axes and grid, the curve on the ground colour (ANDed over the axes), the message.
    zel::ui::Bitmap axes_, curve_, message_;
};
