#pragma once
// The table of the signal parameters of lines mode: each value beside its norm.
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/mfc/afxcmn.h"

class CInfoWnd : public zel::ui::mfc::CPaintWnd {
  public:
    struct Row {
        std::string name, norm, value;
        zel::ui::TColor colour; // of the value
    };

    void SetSyncAndBurst(double a, double b);
    void SetPulseWidth(double p);
    void SetFrequencyDeviation(double d);
    void SetResolutions(int r1, int r2);
    void SetResolutionKind(int k);
    double CableResistance() const;
    double ColourSuppression() const;
    // The rows below the headers, as the table shows them.
    std::vector<Row> Rows() const;
    // The colour of a sync amplitude against its norm.
    static zel::ui::TColor SyncColour(double a);
    // The colour of a cable resistance against its norm.
    static zel::ui::TColor CableColour(double ohms);

  protected:
    void OnPaint() override;
    void OnSize(int cx, int cy) override;

  private:
    struct Columns {
        int value = 0, norm = 0, font = 16;
    };
    static constexpr int kNameX = 10;
    Columns PlaceColumns(zel::ui::Canvas& c, int width, const std::vector<Row>& rows) const;

    mutable std::mutex lock_;
    double sync_ = 0, burst_ = 0, pulse_ = 0, deviation_ = 0, cable_ = 0, suppression_ = 0;
    int type1_ = 0, type2_ = 0, kind_ = 1;
    int rowHeight_ = 0, font_ = 16;
};
