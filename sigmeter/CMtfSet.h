#pragma once
// The cameras-mode frequency-response set: finds the four edges of the test target (a dark
// rectangle on a bright ground) in the picture's central region, measures each edge's response,
// and derives the horizontal and vertical responses in TV lines, their -12 dB resolution, the
// level at 70 % of the nominal resolution, the -20 dB point of the combined response, the picture's
// sharpness and the noise histogram of consecutive pictures.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sigmeter/CMtfCurve.h"
#include "sigmeter/MeterViews.h"
#include "sigmeter/Word_Image.h"

class CMtfSet {
  public:
    explicit CMtfSet(sgm::CurveGraphView* curves = nullptr);
    virtual ~CMtfSet() = default;
    CMtfSet(const CMtfSet&) = delete;
    CMtfSet& operator=(const CMtfSet&) = delete;

    static constexpr int32_t kNoTarget = 0x10000;
    // Largest rms distance (pixels) of an edge's points from its line for a reading to count.
    static constexpr double kMostEdgeResidual = 1.0;

    // mode 0 everything, 1 the noise histogram only, 2 the sharpness and the curves.
    int MeasureRegion(const uint8_t* picture, int width, int height, int x0, int y0, int x1, int y1,
                      int mode);
    void SetPictureSize(int width, int height);
    void ForgetPictureSize();
    void ClearImages();

    void GetResolution(int* horizontal, int* vertical) const;
    void GetLimits(int* hLimit, double* hLevel, int* vLimit, double* vLevel) const;
    double GetInverseCut() const;
    int GetDifferenceSpan() const;
    double Sharpness() const;
    // Maximum and minimum of the line spread of the right (0) and bottom (1) edge.
    void GetLineSpreadExtremes(int edge, double* maximum, double* minimum) const;
    // The program-wide noise histogram (bin d + 128 for a difference of d levels).
    static std::array<int32_t, 256> NoiseHistogram();

    const CMtfCurve& Curve(int i) const { return curves_[i]; }
    int Status() const { return status_; }

  private:
    struct Window {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    struct StoredCurve {
        std::vector<double> frequencies = std::vector<double>(2000, 0.0);
        std::vector<double> values = std::vector<double>(2000, 0.0);
        int count = 0;
    };

    void Reset();
    void Limits();
    int AnalyseTarget();
    void PlaceWindows(const Word_Image& img);
    bool EdgePair(const std::vector<int32_t>& p, int* falling, int* rising) const;
    void FillNoise(int x0, int y0, int x1, int y1);
    void MeasureSharpness(const uint8_t* picture, int width, int height);
    // The figures and the stored curves of this picture; DrawCurves hands the curves to the graph.
    void MakeCurves();
    void DrawCurves();
    // Makes the response of direction s (2 horizontal, 3 vertical); true when it gave a resolution.
    bool Direction(int s);
    void ForgetReadings();

    sgm::CurveGraphView* graph_;
    mutable std::mutex lock_;
    Word_Image images_[2];
    int counter_ = 0;
    int regionWidth_ = 0, regionHeight_ = 0;
    int edgeThreshold_ = 1280, minTarget_ = 70;
    int left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
    int binsPerPixel_ = 8, order_ = 8;
    double hPeriod_ = 0, vPeriod_ = 0;
    int status_ = 0;
    int curveLength_ = 256, points_ = 17;
    int shrink_ = -26;
    std::array<Window, 4> windows_{};
    // Whether the probe followed each edge (left, top, right, bottom) and its window lies along it.
    std::array<bool, 4> followed_{};
    std::array<CMtfCurve, 4> curves_;
    int lastWidth_ = 0, lastHeight_ = 0;
    bool restart_ = false;
    int nominalWidth_ = 0, nominalHeight_ = 0;
    int hLimit_ = 0, vLimit_ = 0;
    double hLevel_ = 0, vLevel_ = 0;
    int hResolution_ = 0, vResolution_ = 0;
    std::array<StoredCurve, 4> stored_;
    double inverseCut_ = 0;
    double extremes_[2][2] = {};
    double sharpness_ = 0;
    std::vector<double> workFreq_ = std::vector<double>(2000), workValues_ = std::vector<double>(2000);
};

// -20 dB point of the sum of two responses in dB over a common frequency axis; 0 when none.
double CombineResponses(const double* fa, const double* va, int na, const double* fb, const double* vb,
                        int nb);
