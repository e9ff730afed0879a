#pragma once
// The lines-mode analysis of one picture of whole video lines (sync pulse and blanking included):
// the sync pulses of a band of lines, their averaged profile, amplitude, width, line-to-line
// drift, colour burst and two frequency responses. Made, run once and freed per picture.
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "sigmeter/CRealFft.h"
#include "sigmeter/Word_Image.h"

// Seconds between two samples of a raw line `width` samples wide. The capture chip samples at four
// times the PAL subcarrier (17.734475 MHz) and its scaler, as the driver sets it for the width
// (HSCALE = ((0x39000 / width) - 256) x 16), keeps one sample every 1 + HSCALE / 4096 of them:
// 57.27 ns at 896, 66.96 ns at 768, 71.37 ns at 720. Pulse widths and frequency axes both use it.
double LineSamplePeriod(int width);

// The colour subcarrier of PAL, hertz.
inline constexpr double kSubcarrierHz = 4'433'618.75;

struct VASettings {
    double scale = 1.0;
    int32_t nominalAmplitude = 90; // levels
    double amplitudeTolerance = 0.2;
    int32_t nominalWidth = 80; // samples
    double widthTolerance = 0.2;
    int32_t burstThreshold = 20; // levels
    double nominalSyncVolts = 0.3;
    int32_t recordOffset = 23; // samples kept before the falling edge
    int32_t normaliserLevel = 7;
    int32_t normaliserStart = 5, normaliserEnd = 85;
    int32_t maxLineShift = 50;
    int32_t firstLine = 0, lineCount = 0;
    int32_t fixedLevel = 0;
    int32_t levelOffset = 0;
    int32_t levelMode = 0;
    int32_t recordLength = 0;
    int32_t recordCapacity = 0;
    int32_t upsampling = 0;
};

class CVideoAnalyser {
  public:
    CVideoAnalyser();
    virtual ~CVideoAnalyser() = default;

    VASettings settings;

    int VAProcessPulseAver(const uint8_t* picture, int width, int height, int mostAveraged = 100);
    int VAGetPulseProfile(double* out, int count, int step, int* marker) const;
    int VAGetVideoLine(double* shift) const;
    int VAGetAmplitudes(double* amplitude, double* voltsPerLevel, int* normaliser, double* burst) const;
    int VAGetPulseWidth(double* width) const;
    int VAPrepareEdgeResponse(int length, double samplePeriod);
    int VAGetEdgeResponse(double* curve, double* frequencies, int points, int mostPulses, bool correct);
    int VAPrepareBarResponse(double samplePeriod);
    int VAScanBars();
    int VAGetBarResponse(double* curve, double* frequencies, int points, bool correct) const;

    int PulseCount() const { return pulses_; }
    int BarLines() const { return barLines_; }

    // Pulse table columns.
    enum Column {
        kLine,
        kFlat,
        kFall,
        kTip,
        kAmp,
        kAmpAvg,
        kCross50Fall,
        kCross50Rise,
        kTipMean,
        kBlankMean,
        kWidth,
        kColumns = 16
    };

  private:
    std::vector<int32_t> SlicingLevels() const;
    int LineLevel(const uint16_t* p) const;
    bool FindPulse(int line, int32_t level);
    void AveragePulses(int mostAveraged);
    void MeasureBurst();
    void SubstituteBurst();
    int BarScanStart() const;
    bool ScanBarLine(const uint16_t* p, int start);
    static double DifferenceVariance(const uint16_t* p, std::initializer_list<std::pair<int, int>> windows);
    void AddEdgeSpectrum(const uint16_t* p, int from, bool falling, double noise);
    void AddDifferencePower(const int32_t* rec, int from, int to, double weight, double* sum, int points);

    Word_Image image_;
    Matr_Int records_;
    Matr_Int table_;
    int pulses_ = 0;
    std::vector<double> profile_;
    double amplitude_ = 0;
    double voltsPerLevel_ = 0;
    int normaliser_ = 0;
    double burst_ = 0;
    int burstExtrema_ = 0;
    int marker_ = 0;
    CRealFft edgeFft_, barFft_;
    std::vector<double> barPower_, barNoise_; // type 2: summed edge powers, and the noise's in them
    int barLines_ = 0;
};
