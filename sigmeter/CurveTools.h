#pragma once
// Small operations on curves (one-dimensional arrays) that the lines-mode and cameras-mode
// measurements share. A curve too short for an operation's window is left as it is.
#include <cstdint>

// out[i] = mean of in[i-r .. i+r] (integer quotient), ends held; the output may be the input.
// The int32 form takes r >= 0, the 16-bit form r >= 1.
void MovingAverage(const int32_t* in, int n, int r, int32_t* out);
void MovingAverage(const uint16_t* in, int n, int r, int32_t* out);
// In place: mean over 2b+1 values of the curve extended by b mirrored values at each end.
void MirroredAverage(double* v, int n, int b);
// Differences of kind 1, 2 or 4 (integer quotients), each negated with `negate`; out may be in.
void Derivative(const int32_t* in, int n, int kind, bool negate, int32_t* out);

struct MinMaxResult {
    int minPos = 0, maxPos = 0;
    int32_t minValue = 0, maxValue = 0;
};
MinMaxResult MinMax(const int32_t* v, int n);
int MinPos(const int32_t* v, int n);
int MaxPos(const int32_t* v, int n);
double MinOf(const double* v, int n);
double MaxOf(const double* v, int n);

struct PeakWidth {
    int left = 0, peak = 0, right = 0;
    double peakValue = 0;
};
PeakWidth PeakWidthAtLevel(const int32_t* v, int n, double x);
PeakWidth PeakWidthAtLevel(const double* v, int n, double x);

struct Hill {
    int left = 0, peak = 0, right = 0;
    bool found = false;
};
// The first hill from bin `first` on (the bin itself only bounds the left side).
Hill FirstHill(const int32_t* h, int n, int first = 5);

void SortAscending(int32_t* v, int n);
// Returns the middle element (index n/2) truncated toward zero; 0 for an empty curve.
int SortAscending(double* v, int n);
void RunningMedian(double* v, int n, int a);

struct Tails {
    int span = 0, low = 0, high = 0;
};
Tails HistogramTails(const int32_t* h, int n, double x);

// Least squares w = slope * u + intercept; both 0 when the fit is degenerate.
void LineFit(const double* u, const double* w, int count, double* slope, double* intercept);
double ToDecibels(double x);
