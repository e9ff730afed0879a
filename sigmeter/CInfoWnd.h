#pragma once
// The table of the signal parameters of lines mode.
#include <mutex>

#include "platform/ui/mfc/afxcmn.h"

class CInfoWnd : public zel::ui::mfc::CPaintWnd {
  public:
    void SetSyncAndBurst(double a, double b);
    void SetPulseWidth(double p);
    void SetFrequencyDeviation(double d);
    void SetResolutions(int r1, int r2);
    void SetResolutionKind(int k);
    double CableResistance() const;
    double ColourSuppression() const;

  protected:
    void OnPaint() override;
    void OnSize(int, int) override { OnPaint(); }

  private:
    mutable std::mutex lock_;
    double sync_ = 0, burst_ = 0, pulse_ = 0, deviation_ = 0, cable_ = 0, suppression_ = 0;
    int type1_ = 0, type2_ = 0, kind_ = 1;
};
