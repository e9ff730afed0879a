#pragma once
// The camera table of cameras mode: the sharpness bar with its held peak, the noise histogram, the
// resolutions, and signal-to-noise and AGC measured on the buttons "Сигнал / шум" and "AGC".
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/mfc/afxcmn.h"

class CInfoWnd2 : public zel::ui::mfc::CPaintWnd {
  public:
    static constexpr int kNoiseButton = 501, kAgcButton = 502;

    void SetSharpness(double s);
    void SetLineResolution(int h, int v);
    void SetDmin(double d);
    void SetDmax(int n);
    void ClearPeak();
    void ClearValues();
    // The figures the table shows, by name: the sharpness, the resolutions, dmin, dmax, signal to
    // noise and AGC.
    std::vector<std::pair<std::string, double>> Figures() const;
    double Peak() const;
    double SignalToNoise() const;
    double Agc() const;
    double Rms() const;

  protected:
    void OnPaint() override;
    void OnSize(int cx, int cy) override;
    void OnTimer(zel::ui::mfc::UINT id) override;
    bool OnCommand(int id) override;

  private:
    void StartMeasure(zel::ui::mfc::UINT timer, zel::ui::mfc::UINT ms);
    void Measure(zel::ui::mfc::UINT timer);
    void DrawSharpness(zel::ui::Canvas& c, int width, int height);
    struct ValueRow {
        std::string name, value;
        zel::ui::TColor colour;
    };
    struct Columns {
        int name, value, noiseRight;
    };
    std::vector<ValueRow> ValueRows() const;
    static Columns PlaceColumns(zel::ui::Canvas& c, int width, const std::vector<ValueRow>& rows);
    void DrawNoise(zel::ui::Canvas& c, int right, int height) const;
    void DrawValues(zel::ui::Canvas& c, const Columns& k, const std::vector<ValueRow>& rows) const;

    mutable std::mutex lock_;
    double sharpness_ = 0, peak_ = 0, dmin_ = 0, snr_ = 0, agc_ = 0, rms_ = 0, rmsReference_ = 0;
    int peakBar_ = 0, peakCounter_ = 0, dmax_ = 0, horizontal_ = 0, vertical_ = 0;
};
