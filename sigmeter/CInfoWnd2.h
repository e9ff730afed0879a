#pragma once
// The camera table of cameras mode: sharpness with its held peak, noise span and resolution.
#include <mutex>

#include "platform/ui/mfc/afxcmn.h"

class CInfoWnd2 : public zel::ui::mfc::CPaintWnd {
  public:
    void SetSharpness(double s);
    void SetLineResolution(int h, int v);
    void SetDmin(double d);
    void SetDmax(int n);
    void ClearPeak();
    void ClearValues();
    double Peak() const;

  protected:
    void OnPaint() override;
    void OnSize(int, int) override { OnPaint(); }

  private:
    mutable std::mutex lock_;
    double sharpness_ = 0, peak_ = 0, dmin_ = 0, snr_ = 0, agc_ = 0;
    int peakBar_ = 0, peakCounter_ = 0, dmax_ = 0, horizontal_ = 0, vertical_ = 0;
};
