/*
 * Declares a graph window whose curves are written by one thread and painted by another, with a
 * lock for the curves, a lock for the axes and an atomic flag that asks for a repaint.
 */
#pragma once
// The frequency-response graph: up to 16 curves in decibels over TV lines, over tolerance bands.
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/mfc/afxcmn.h"
#include "sigmeter/MeterViews.h"

class CGraphWnd2 : public zel::ui::mfc::CPaintWnd, public sgm::CurveGraphView {
  public:
    // The points are counted per curve; a longer curve is refused whole, not cut.
    static constexpr int kMaxCurves = 16, kMaxPoints = 1000;

    // Shows once the axes layer is next drawn, after SetAxes or a resize.
    void SetBands(bool on) { bands_ = on; }
    bool SetRange(double xmin, double xmax, double ymin, double ymax) override;
    void SetAxes(double xfirst, double xstep, const std::string& xunit, const std::string& xformat, double yfirst,
                 double ystep, const std::string& yunit, const std::string& yformat) override;
    bool BeginCurves() override;
    int AddCurve(const double* x, const double* y, int n, int colour) override;
    void EndCurves() override;
    int CurveCount() const;
    zel::ui::mfc::LRESULT WindowProc(zel::ui::mfc::UINT message, zel::ui::mfc::WPARAM wParam,
                                     zel::ui::mfc::LPARAM lParam) override;
    void Start();

  protected:
    void OnPaint() override;
    void OnTimer(zel::ui::mfc::UINT id) override;
    void OnSize(int, int) override { DrawAxes(); }

  private:
    void DrawAxes();
    struct Curve {
        std::vector<double> x, y;
        // An index into the pens, not a colour value.
        int colour = 0;
    };
    // Guards curve_ and count_, and stays held from BeginCurves to EndCurves.
    mutable std::mutex lock_;
    std::array<Curve, kMaxCurves> curve_;
    int count_ = 0;
    // Raised by writers and by DrawAxes, cleared by the timer.
    std::atomic<bool> changed_{false};
    // Guards the range, the steps and the axis texts.
    std::mutex axesLock_;
    double xmin_ = 0, xmax_ = 1, ymin_ = 0, ymax_ = 1, xfirst_ = 0, xstep_ = 0, yfirst_ = 0, ystep_ = 0;
    std::string xunit_, xformat_ = "%i", yunit_, yformat_ = "%i";
    bool bands_ = false;
    // The layers: bands, grid and labels; the curves on the ground colour, ANDed over them.
    zel::ui::Bitmap axes_, curves_;
};
