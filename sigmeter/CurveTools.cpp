/*
 * Works on caller-owned arrays of n samples and keeps nothing between calls: results go to the
 * caller's array or come back in a small struct. The smoothing and difference functions compute
 * from a temporary or an extended copy, so no sample is read after it has been overwritten. Both
 * peak-width forms turn their argument into an absolute level and then share one search. The hill
 * search walks outward from each candidate peak, right side first, and takes the first peak that
 * neither walk rejects.
 */
#include "sigmeter/CurveTools.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

template <typename T> void MovingAverageOf(const T* in, int n, int r, int32_t* out) {
    // One full window must fit: with r = 2, five samples give one mean and four leave `out`
    // untouched.
    if (n <= 0 || r < 0 || n < 2 * r + 1)
        return;
    std::vector<int32_t> tmp(static_cast<size_t>(n));
    int64_t sum = 0;
    for (int i = 0; i < 2 * r + 1; ++i)
        sum += in[i];
    // The sum slides: the entering sample is added and the leaving one taken off, so the cost
    // doesn't grow with r.
    for (int i = r; i < n - r; ++i) {
        tmp[i] = static_cast<int32_t>(sum / (2 * r + 1));
        if (i + r + 1 < n)
            sum += static_cast<int64_t>(in[i + r + 1]) - in[i - r];
    }
    // The ends repeat the nearest full mean: 3, 6, 9, 12 with r = 1 gives 6, 6, 9, 9.
    for (int i = 0; i < r; ++i)
        tmp[i] = tmp[r];
    for (int i = n - r; i < n; ++i)
        tmp[i] = tmp[n - r - 1];
    std::copy(tmp.begin(), tmp.end(), out);
}

// `level` is absolute. Each side gets the first sample strictly below it, walking out from the
// first maximum: 0, 1, 5, 9, 5, 1 at level 4 gives left 1, peak 3, right 5. A side that never
// falls below the level stays 0.
template <typename T> PeakWidth PeakWidthOf(const T* v, int n, double level) {
    PeakWidth r;
    if (n <= 0)
        return r;
    r.peak = static_cast<int>(std::max_element(v, v + n) - v);
    r.peakValue = v[r.peak];
    for (int i = r.peak; i < n; ++i)
        if (v[i] < level) {
            r.right = i;
            break;
        }
    for (int i = r.peak; i >= 0; --i)
        if (v[i] < level) {
            r.left = i;
            break;
        }
    return r;
}

// One side of a hill: walks from `from` by `step` while `inside(j)`; the valley lands in *valley.
// Returns -1 when a bin above the peak discards the hill, 1 when the side ended by its counter,
// 0 when it ran out of bins.
template <typename Inside>
int HillSide(const int32_t* h, int from, int step, int32_t peak, Inside inside, int* valley) {
    bool descent = true;
    int counter = 0;
    for (int j = from; inside(j); j += step) {
        // While falling, every lower bin becomes the valley. The first bin that doesn't fall ends
        // the descent and is itself counted below.
        if (descent) {
            if (h[j] < h[j - step]) {
                *valley = j;
                counter = 0;
                continue;
            }
            descent = false;
        }
        if (h[j] > peak)
            return -1;
        // A new low restarts the descent and the count, so a small bump doesn't end the side; 0 in
        // *valley means none yet.
        if (*valley != 0 && h[j] < h[*valley]) {
            descent = true;
            *valley = j;
            counter = 0;
            continue;
        }
        // The third bin without a new low ends the side: after a peak of 9, the bins 5, 3, 4, 4, 4
        // stop at the last 4 with the valley on the 3.
        if (++counter > 2)
            return 1;
    }
    return 0;
}

} // namespace

void MovingAverage(const int32_t* in, int n, int r, int32_t* out) {
    MovingAverageOf(in, n, r, out);
}

void MovingAverage(const uint16_t* in, int n, int r, int32_t* out) {
    if (r >= 1)
        MovingAverageOf(in, n, r, out);
}

void MirroredAverage(double* v, int n, int b) {
    // The mirror reads as far as v[b] and v[n - 1 - b], hence at least b + 1 samples.
    if (b <= 0 || n < b + 1 || n < 2)
        return;
    std::vector<double> ext(static_cast<size_t>(n + 2 * b));
    // The end sample isn't repeated: 1, 2, 3, 4 with b = 2 extends to 3, 2, 1, 2, 3, 4, 3, 2.
    for (int i = 0; i < b; ++i)
        ext[b - 1 - i] = v[i + 1];
    std::copy(v, v + n, ext.begin() + b);
    for (int i = 0; i < b; ++i)
        ext[b + n + i] = v[n - 2 - i];
    double sum = 0;
    for (int i = 0; i < 2 * b + 1; ++i)
        sum += ext[i];
    for (int i = 0; i < n; ++i) {
        v[i] = sum / (2 * b + 1);
        if (i + 2 * b + 1 < n + 2 * b)
            sum += ext[i + 2 * b + 1] - ext[i];
    }
}

void Derivative(const int32_t* in, int n, int kind, bool negate, int32_t* out) {
    // Samples the widest difference spans; any other kind gives 0 and leaves `out` alone.
    const int need = kind == 1 ? 2 : kind == 2 ? 3 : kind == 4 ? 5 : 0;
    if (need == 0 || n < need)
        return;
    std::vector<int32_t> d(static_cast<size_t>(n));
    if (kind == 1) {
        for (int i = 0; i + 1 < n; ++i)
            d[i + 1] = in[i + 1] - in[i];
        d[0] = d[1];
    } else if (kind == 2) {
        // The difference is stored at the middle sample, and division truncates toward zero: 3
        // gives 1, -3 gives -1.
        for (int i = 0; i + 2 < n; ++i)
            d[i + 1] = (in[i + 2] - in[i]) / 2;
        d[0] = d[1];
        d[n - 1] = d[n - 2];
    } else {
        for (int i = 0; i + 4 < n; ++i)
            d[i + 2] = (in[i + 4] - in[i]) / 4;
        d[0] = d[1] = d[2];
        d[n - 2] = d[n - 1] = d[n - 3];
    }
    for (int i = 0; i < n; ++i)
        out[i] = negate ? -d[i] : d[i];
}

MinMaxResult MinMax(const int32_t* v, int n) {
    MinMaxResult r;
    if (n <= 0)
        return r;
    r.minPos = MinPos(v, n);
    r.maxPos = MaxPos(v, n);
    r.minValue = v[r.minPos];
    r.maxValue = v[r.maxPos];
    return r;
}

// Of equal values the first position wins; an empty curve gives 0.
int MinPos(const int32_t* v, int n) {
    return n <= 0 ? 0 : static_cast<int>(std::min_element(v, v + n) - v);
}
int MaxPos(const int32_t* v, int n) {
    return n <= 0 ? 0 : static_cast<int>(std::max_element(v, v + n) - v);
}
double MinOf(const double* v, int n) {
    return n <= 0 ? 0 : *std::min_element(v, v + n);
}
double MaxOf(const double* v, int n) {
    return n <= 0 ? 0 : *std::max_element(v, v + n);
}

PeakWidth PeakWidthAtLevel(const int32_t* v, int n, double x) {
    const int32_t peak = n > 0 ? *std::max_element(v, v + n) : 0;
    // A positive x is a fraction of the peak, cut to an integer: 0.5 of 7 gives 3, so a sample of
    // 3 is not below it. Zero or a negative x is itself the level.
    const double level = x <= 0 ? x : static_cast<double>(static_cast<int32_t>(x * peak));
    return PeakWidthOf(v, n, level);
}

PeakWidth PeakWidthAtLevel(const double* v, int n, double x) {
    const double peak = n > 0 ? *std::max_element(v, v + n) : 0;
    return PeakWidthOf(v, n, x * peak);
}

Hill FirstHill(const int32_t* h, int n, int first) {
    Hill r;
    // The peak test reads h[i - 1], so the search can't start at bin 0.
    first = std::max(first, 1);
    for (int i = first; i < n - 1; ++i) {
        // Both neighbours must be strictly lower, so a flat top is not a peak.
        if (!(h[i - 1] < h[i] && h[i] > h[i + 1]))
            continue;
        int right = 0, left = 0;
        if (HillSide(
                h, i + 1, 1, h[i], [n](int j) { return j < n - 1; }, &right) < 0)
            continue;
        if (i == first)
            continue;
        if (HillSide(
                h, i - 1, -1, h[i], [first](int j) { return j > first; }, &left) < 0)
            continue;
        r = {left, i, right, true};
        return r;
    }
    return r;
}

void SortAscending(int32_t* v, int n) {
    if (n > 0)
        std::sort(v, v + n);
}

int SortAscending(double* v, int n) {
    if (n <= 0)
        return 0;
    std::sort(v, v + n);
    return static_cast<int>(v[n / 2]);
}

// Windows are read from a copy, since v is overwritten on the way. Medians are truncated to whole
// numbers, and samples near the ends that no window centre reaches keep their values.
void RunningMedian(double* v, int n, int a) {
    if (a < 1 || a > n / 2)
        return;
    const std::vector<double> orig(v, v + n);
    std::vector<double> window(static_cast<size_t>(a));
    for (int i = 0; i + a < n; ++i) {
        std::copy(orig.begin() + i, orig.begin() + i + a, window.begin());
        std::nth_element(window.begin(), window.begin() + a / 2, window.end());
        v[i + a / 2] = std::trunc(window[a / 2]);
    }
}

// Cuts a share x of the total from each end: 1, 2, 4, 2, 1 with x = 0.25 gives t = 2, low 1, high
// 3, span 2. An all-zero histogram never exceeds t and returns zeros.
Tails HistogramTails(const int32_t* h, int n, double x) {
    Tails r;
    int64_t total = 0;
    for (int i = 0; i < n; ++i)
        total += h[i];
    const int64_t t = static_cast<int64_t>(x * static_cast<double>(total));
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
        if ((sum += h[i]) > t) {
            r.low = i;
            break;
        }
    sum = 0;
    for (int i = n - 1; i >= 0; --i)
        if ((sum += h[i]) > t) {
            r.high = i;
            break;
        }
    r.span = r.high - r.low;
    return r;
}

void LineFit(const double* u, const double* w, int count, double* slope, double* intercept) {
    double su = 0, sw = 0, suu = 0, suw = 0;
    for (int i = 0; i < count; ++i) {
        su += u[i];
        sw += w[i];
        suu += u[i] * u[i];
        suw += u[i] * w[i];
    }
    const double s = count;
    // Zero when there are no points or all u are equal. For u = 0, 1, 2 and w = 1, 3, 5 it is 15 -
    // 9 = 6, giving slope 2 and intercept 1.
    const double d = suu * s - su * su;
    *slope = d == 0 ? 0 : (s * suw - su * sw) / d;
    *intercept = d == 0 ? 0 : (suu * sw - su * suw) / d;
}

// The logarithm needs a positive ratio; others give 0, the same result as a ratio of 1.
double ToDecibels(double x) {
    return x > 0 ? 20 * std::log10(x) : 0;
}
