#pragma once
// The amplitude spectrum of a curve through the meter's own real FFT, one length at a time.
#include <cstdint>
#include <vector>

// Runs one forward real transform of 2^order doubles into the magnitudes of bins 0 .. n/2. Every
// status of the transform is checked: on any failure the magnitudes are left at 0. Returns true
// when the transform ran.
bool RealMagnitudes(const double* input, int order, double* magnitudes);

class CRealFft {
  public:
    CRealFft() = default;
    virtual ~CRealFft() = default;

    void SetSamplePeriod(double seconds) { period_ = seconds; }
    // n = the largest power of two not above `length`; returns n/2.
    int Configure(int length);
    void LoadDoubles(const double* values, int count);
    void LoadInts(const int32_t* values, int count);
    // spectrum[k] = |X_k| for k = 0 .. n/2; zeros when the transform could not run.
    bool Transform();

    const double* Spectrum() const { return spectrum_.data(); }
    const double* Frequencies() const { return frequency_.data(); }
    const double* TimeAxis() const { return time_.data(); }
    int Order() const { return order_; }
    int N() const { return n_; }
    int Bins() const { return bins_; }
    double BinWidth() const { return binWidth_; }

  private:
    static constexpr int kCapacity = 100000;
    std::vector<double> input_, spectrum_, time_, frequency_;
    int order_ = 10;
    int n_ = 0;
    double period_ = 0;
    double rate_ = 0;
    double binWidth_ = 0;
    int bins_ = 0;
};
