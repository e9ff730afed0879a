#pragma once
// The lines-mode signal measurement: runs a CVideoAnalyser on every picture, turns its outputs into
// volts, microseconds, percent and TV lines, keeps the voltage calibration (registry value "ccb")
// and hands the pulse profile, the curves and its messages to the result windows.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "sigmeter/CVideoAnalyser.h"
#include "sigmeter/MeterViews.h"

struct MeasureResults {
    double syncVolts = 0; // m_dVAmpl
    double burstVolts = 0;
    double pulseWidth = 0; // tenths of a microsecond
    int type1At0707 = 0, type1At05 = 0;
    int type2At3dB = 0, type2At6dB = 0;
    double frequencyDeviation = 0;
    int type1At12dB = 0, type2At12dB = 0;
};

class CMeasureCtrl {
  public:
    // The windows may be null (not made, or in tests).
    CMeasureCtrl(sgm::PulseGraphView* graph = nullptr, sgm::CurveGraphView* curves = nullptr);
    virtual ~CMeasureCtrl();
    CMeasureCtrl(const CMeasureCtrl&) = delete;
    CMeasureCtrl& operator=(const CMeasureCtrl&) = delete;

    void MeasureFrame(const uint8_t* picture, int width, int height);
    void RequestCalibration() { calibrationRequest_ = true; }
    void ResetCalibration();
    void SetDrawKinds(bool type1, bool type2);
    MeasureResults GetResults() const;
    void SendCurves();
    void WaitSettings() { std::lock_guard lock(settingsLock_); }

    double CalibrationInUse() const { return m_dVpADC2use.load(); }
    int AmplitudeState() const { return amplitudeState_.load(); }

    // The constant added to the calibration in its registry text.
    static constexpr double kStoredOffset = 3.0;

  private:
    void HandOverSettings(double scale);
    void Message(int ticks, const char* l1, const char* l2, uint32_t colour);
    void Calibrate(int normaliser, double amplitude, double smoothed);
    void ForgetResults();
    // Both with the sample period of the picture's lines, seconds.
    void Type1(double period);
    void Type2(double period);

    sgm::PulseGraphView* graph_;
    sgm::CurveGraphView* curves_;
    std::mutex settingsLock_;
    mutable std::mutex resultsLock_;
    MeasureResults results_;

    // Defaults of the analyser settings.
    static constexpr int kLineCount = 200, kUpsampling = 4, kRecordLength = 200;
    static constexpr double kDefaultCalibration = 0.00314;

    double smoothedShift_ = 0;
    std::atomic<double> m_dVpADC2use{0};
    std::atomic<bool> useDefault_{true};
    double smoothedVpl_ = 0;
    std::array<double, 3> history_{};
    std::atomic<int> amplitudeState_{0};
    std::atomic<bool> calibrationRequest_{false};
    int calibrationFrames_ = 0;
    int framesWithoutNormaliser_ = 0;
    int noSignal_ = 0;
    // Curve store: six blocks of 256.
    enum Block { kT1Linear, kT2Db, kT1Db, kT2DbCopy, kT1Axis, kT2Axis };
    std::array<std::array<double, 256>, 6> store_{};
    int type1Points_ = 0, type2Points_ = 0;
    bool type1First_ = true, type2First_ = true;
    static constexpr double kCurveWeight = 0.2;
    std::atomic<bool> drawType1_{true}, drawType2_{false};
    std::unique_ptr<CVideoAnalyser> analyser_;
};
