#pragma once
// The response of one edge of the cameras-mode test target: the edge found to sub-pixel accuracy
// in a window of the picture, the pixels projected across it into fine bins (edge spread), its
// derivative (line spread), windowed, and its normalised amplitude spectrum over TV lines.
#include <cstdint>
#include <vector>

#include "sigmeter/Word_Image.h"

class CMtfCurve {
  public:
    virtual ~CMtfCurve() = default;

    void Configure(int binsPerPixel, int order, double samplePeriod);
    void CutWindow(const Word_Image& picture, int x0, int y0, int x1, int y1);
    void FindEdge();
    void Build();

    // Spectrum points step a apart (count = min(count, points) / a); returns the count.
    int GetSpectrum(int step, int count, double* frequencies, double* values) const;
    // The line spread (raw: before windowing) smoothed by `radius`, scaled; returns the count.
    int GetLineSpread(bool raw, int step, int count, int radius, double scale, double* positions,
                      double* values) const;

    int orientation = 0; // 1 horizontal edge, 0 vertical
    int brightFirst = 0;
    int windowMode = 0;
    int edgeMedianWidth = 0, lineMedianWidth = 0;
    int derivativeKind = 2;
    int smoothingRadius = 4;
    int minBinCount = 2;

    int N() const { return n_; }
    int Points() const { return points_; }
    double Slope() const { return slope_; }
    // The edge line in the window: row = slope x column + intercept for a horizontal edge, column =
    // slope x row + intercept for a vertical one.
    double Intercept() const { return intercept_; }
    double Angle() const { return angle_; }
    // How far the edge points lie from the fitted line (rms, pixels, the worst of the five levels):
    // a straight edge keeps within a fraction of a pixel; a corner or a curved edge does not.
    double EdgeResidual() const { return residual_; }
    int DarkLevel() const { return dark_; }
    int BrightLevel() const { return bright_; }
    const Word_Image& Window() const { return window_; }
    const double* Spectrum() const { return spectrum_.data(); }

  private:
    double FitEdgeAt(int level, double* slope, double* intercept) const;
    void Project();
    void FillPoorBins();
    void Differentiate();
    void Taper();

    Word_Image window_;
    int width_ = 0, height_ = 0;
    int dark_ = 0, bright_ = 0;
    double intercept_ = 0, slope_ = 0, angle_ = 0, residual_ = 0;
    std::vector<double> edgeSpread_, lineSpread_, rawLineSpread_, position_;
    std::vector<int32_t> binCounts_;
    std::vector<double> spectrum_ = std::vector<double>(1024, 0.0);
    std::vector<double> frequency_ = std::vector<double>(1024, 0.0);
    int order_ = 10, n_ = 1024;
    double binsPerPixel_ = 8;
    double samplePeriod_ = 0;
    double frequencyStep_ = 0;
    int points_ = 0;
};
