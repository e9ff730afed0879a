#include "sigmeter/CVideoAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sigmeter/CurveTools.h"

namespace {

constexpr int32_t kUnit = 128; // image units per 8-bit level

bool FallsThrough(double a, double b, double level) {
    return a >= level && level >= b;
}
bool RisesThrough(double a, double b, double level) {
    return a <= level && level <= b;
}

// The response correction of the capture input, for frequencies of 1 MHz and above.
void Correct(double* curve, const double* frequencies, int points) {
    for (int i = 0; i < points; ++i) {
        const double f = frequencies[i] / 1e6;
        if (f >= 1)
            curve[i] *= 0.0044444 * f * f * f - 0.015595 * f * f + 0.021389 * f + 0.99143;
    }
}

// Values from the first value above 0 beyond the lobe outward are scaled down to 0 over two steps.
// Returns the sum of the squared weights over the first `filled` values (those that hold samples).
double LobeTaper(int32_t* v, int n, int filled) {
    std::vector<double> weight(static_cast<size_t>(n), 1.0);
    const int peak = MaxPos(v, n);
    int below = peak;
    while (below < n && v[below] >= 0)
        ++below;
    int end = below;
    while (end < n && v[end] <= 0)
        ++end;
    for (int j = end; j < n; ++j)
        weight[j] = std::max(0.0, 1 - 0.5 * (j - end));
    below = peak;
    while (below >= 0 && v[below] >= 0)
        --below;
    end = below;
    while (end >= 0 && v[end] <= 0)
        --end;
    for (int j = end; j >= 0; --j)
        weight[j] = std::max(0.0, 1 - 0.5 * (end - j));
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        v[j] = static_cast<int32_t>(v[j] * weight[j]);
        if (j < filled)
            sum += weight[j] * weight[j];
    }
    return sum;
}

// Peak-to-peak amplitude of the component at `omega` radians a sample in y[0 .. n-1]: a least-squares
// fit of a cos + b sin + c, which reads the same at any phase of the samples. 0 when degenerate.
double SineAmplitude(const int32_t* y, int n, double omega) {
    double m[3][4] = {};
    for (int i = 0; i < n; ++i) {
        const double basis[3] = {std::cos(omega * i), std::sin(omega * i), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * y[i];
        }
    }
    for (int col = 0; col < 3; ++col) { // Gauss-Jordan, pivot on the largest
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        if (std::fabs(m[pivot][col]) < 1e-9)
            return 0;
        std::swap(m[col], m[pivot]);
        for (int r = 0; r < 3; ++r)
            if (r != col) {
                const double f = m[r][col] / m[col][col];
                for (int c = col; c < 4; ++c)
                    m[r][c] -= f * m[col][c];
            }
    }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1];
    return 2 * std::hypot(a, b);
}

} // namespace

double LineSamplePeriod(int width) {
    if (width <= 0)
        return 0;
    const int hscale = ((0x39000 / width) - 256) * 16;
    return (1 + hscale / 4096.0) / (4 * kSubcarrierHz);
}

CVideoAnalyser::CVideoAnalyser() = default;

int CVideoAnalyser::LineLevel(const uint16_t* p) const {
    const int w = image_.width;
    std::vector<int32_t> d(static_cast<size_t>(w), 0);
    for (int i = 110; i < w - 11; ++i)
        d[i] = std::abs(p[i + 10] - p[i]);
    if (w < 150)
        return -1;
    int64_t S = 0, D = 0;
    for (int i = 110; i < 150; ++i) {
        S += p[i];
        D += d[i];
    }
    int64_t best = -1;
    for (int i = 111; i < w - 40; ++i) {
        S += p[i + 39] - p[i - 1];
        D += d[i + 39] - d[i - 1];
        if (D < 25600 && (best < 0 || S < best))
            best = S;
    }
    return best < 0 ? -1 : static_cast<int>(best / 5120);
}

std::vector<int32_t> CVideoAnalyser::SlicingLevels() const {
    const VASettings& s = settings;
    const int h = image_.height;
    std::vector<int32_t> level(static_cast<size_t>(h), 0);
    const int first = std::max(s.firstLine, 0), last = std::min(s.firstLine + s.lineCount, h);
    if (s.levelMode == 0) {
        for (int line = first; line < last; ++line)
            level[line] = s.fixedLevel;
        return level;
    }
    if (s.levelMode == 1 || s.levelMode == 2) {
        int32_t hist[64] = {};
        for (int row = 50; row < std::min(h, 250); ++row)
            for (int x = 0; x < image_.width; ++x)
                if (image_[row][x] < 32768)
                    ++hist[image_[row][x] / kUnit / 4];
        int found = -1;
        for (int i = 5; i < 63 && found < 0; ++i) {
            if (!(hist[i] > 1000 && hist[i - 1] < hist[i] && hist[i] > hist[i + 1]))
                continue;
            auto side = [&](int step) {
                int low = hist[i], run = 0;
                for (int j = i + step; j >= 5 && j < 64; j += step) {
                    if (hist[j] > hist[i])
                        return false;
                    if (hist[j] < low) {
                        low = hist[j];
                        run = 0;
                        if (low * 10 < hist[i])
                            return true;
                    } else if (++run >= 4) {
                        return false;
                    }
                }
                return step < 0; // reaching bin 5 on the left accepts
            };
            if (side(1) && side(-1))
                found = i;
        }
        const int32_t lv = found >= 0 ? found * 4 - 2 : (s.levelMode == 1 ? 120 : s.fixedLevel);
        for (int line = first; line < last; ++line)
            level[line] = lv + s.levelOffset;
        return level;
    }
    // A line without a flat window has no level and no sync to look for. The histogram holds the
    // levels found; its hill is looked for from bin 1, as a deep sync (about 310 mV and more with
    // blanking at level 122) puts its tips below level 24.
    for (int line = first; line < last; ++line)
        level[line] = LineLevel(image_[line]);
    int32_t hist[64] = {};
    for (int line = first; line < last; ++line)
        if (level[line] >= 0 && level[line] <= 255)
            ++hist[level[line] / 4];
    const int32_t cut = FirstHill(hist, 64, 1).right * 4 + 2;
    for (int line = first; line < last; ++line)
        level[line] =
            (level[line] < 0 || level[line] > cut || level[line] > 150) ? 0 : level[line] + s.levelOffset;
    return level;
}

bool CVideoAnalyser::FindPulse(int line, int32_t level) {
    const VASettings& s = settings;
    const uint16_t* p = image_[line];
    const int w = image_.width, o = s.recordOffset, L = s.recordLength;
    const int wLo = static_cast<int>(s.nominalWidth * (1 - s.widthTolerance));
    const int wHi = static_cast<int>(s.nominalWidth * (1 + s.widthTolerance));
    const int aLo = static_cast<int>(s.nominalAmplitude * kUnit * (1 - s.amplitudeTolerance));
    const int aHi = static_cast<int>(s.nominalAmplitude * kUnit * (1 + s.amplitudeTolerance));
    const int g = static_cast<int>(24 * s.scale), t = static_cast<int>(15 * s.scale);
    const int32_t T = level * kUnit;
    const int lastB = w - (L - o) - 1;
    for (int j = std::max(o + 1, 1); j < w; ++j) {
        if (!FallsThrough(p[j - 1], p[j], T))
            continue;
        int R = -1;
        for (int k = j; k < w && k - j < wHi; ++k)
            if (k - j > wLo && RisesThrough(p[k - 1], p[k], T)) {
                R = k;
                break;
            }
        if (R < 0)
            continue;
        const int B = j;
        if (B > lastB)
            return false;
        for (int i = std::max(s.normaliserStart, 0); i < std::min(s.normaliserEnd, w); ++i)
            if (p[i] > s.normaliserLevel * kUnit)
                normaliser_ = 0;
        int F = -1, counter = 0;
        for (int k = B; k > 0; --k) {
            counter = std::abs(p[k] - p[k - 1]) < 256 ? counter + 1 : 0;
            if (counter == 3) {
                F = k;
                break;
            }
        }
        if (F < 0 || B - F > t)
            F = std::max(B - t, 0);
        const int E = B + g;
        if (E > w - 1)
            return false;
        const int a = p[F] - p[E];
        if (a < aLo || a > aHi) {
            if (B + 1 < lastB)
                continue;
            return false;
        }
        if (B - o < 0 || p[B - o] < p[E])
            return false;
        if (pulses_ >= table_.rows)
            return false;
        int32_t* row = table_[pulses_];
        std::fill_n(row, kColumns, 0);
        row[kLine] = line;
        row[kFlat] = F;
        row[kFall] = B;
        row[kTip] = E;
        row[kAmp] = a;
        row[kWidth] = R - B;
        for (int i = 0; i < L; ++i)
            records_[pulses_][i] = p[B - o + i];
        ++pulses_;
        return true;
    }
    return false;
}

int CVideoAnalyser::VAProcessPulseAver(const uint8_t* picture, int width, int height, int mostAveraged) {
    const VASettings& s = settings;
    pulses_ = 0;
    profile_.clear();
    amplitude_ = voltsPerLevel_ = burst_ = 0;
    burstExtrema_ = 0;
    normaliser_ = 1;
    marker_ = s.recordOffset + static_cast<int>(145 * s.scale) + 4;
    // A record must fit a line with room for its offset; the settings come from the controller.
    if (!picture || width <= 0 || height <= 0 || s.recordLength <= s.recordOffset + 1 || s.recordOffset < 0 ||
        s.recordCapacity <= 0 || s.upsampling <= 0 || s.recordLength >= width)
        return 0;
    image_.LoadWhole(width, height, picture);
    records_.Free();
    table_.Free();
    records_.Allocate(s.recordLength, s.recordCapacity);
    table_.Allocate(kColumns, s.recordCapacity);
    if (!image_.Valid() || !records_.Valid() || !table_.Valid())
        return 0;
    const std::vector<int32_t> level = SlicingLevels();
    const int first = std::max(s.firstLine, 0), last = std::min(s.firstLine + s.lineCount, height);
    for (int line = first; line < last; ++line)
        if (level[line] > 0)
            FindPulse(line, level[line]);
    AveragePulses(mostAveraged);
    return pulses_;
}

void CVideoAnalyser::AveragePulses(int mostAveraged) {
    const VASettings& s = settings;
    const int L = s.recordLength, u = s.upsampling, o = s.recordOffset, N = L * u;
    profile_.assign(static_cast<size_t>(N), 0.0);
    std::vector<double> v(static_cast<size_t>(N));
    const int j0 = static_cast<int>(o + 50 * s.scale);
    const int f = o + static_cast<int>(145 * s.scale);
    int added = 0;
    for (int r = 0; r < pulses_; ++r) {
        const int32_t* rec = records_[r];
        int32_t* row = table_[r];
        if (j0 < 0 || j0 + 9 > L)
            continue;
        double h = 0;
        for (int j = j0; j < j0 + 9; ++j)
            h += rec[j];
        h /= 9;
        double b = 0, U;
        if (f >= 0 && f + 9 < L) {
            for (int j = f; j < f + 9; ++j)
                b += rec[j];
            b /= 9;
            U = b - h;
        } else {
            U = row[kAmp];
        }
        if (U == 0)
            continue;
        for (int j = 0; j < L; ++j) {
            const double slope = j + 1 < L ? rec[j + 1] - rec[j] : rec[j] - rec[j - 1];
            for (int k = 0; k < u; ++k)
                v[j * u + k] = (rec[j] + k * slope / u - h) / U;
        }
        const int width = row[kWidth];
        int C = -1, D = -1;
        for (int k = 1; k < N && C < 0; ++k) {
            if (!FallsThrough(v[k - 1], v[k], 0.5))
                continue;
            for (int m = k; m < N; ++m) {
                if (m - k <= (width - 5) * u)
                    continue;
                if (m - k >= (width + 15) * u)
                    break;
                if (RisesThrough(v[m - 1], v[m], 0.5)) {
                    C = k;
                    D = m;
                    break;
                }
            }
        }
        if (C < 0)
            continue;
        row[kAmpAvg] = static_cast<int32_t>(U);
        row[kCross50Fall] = C;
        row[kCross50Rise] = D;
        row[kTipMean] = static_cast<int32_t>(h);
        row[kBlankMean] = static_cast<int32_t>(b);
        if (added < mostAveraged) {
            const int shift = C - o * u;
            for (int i = 0; i < N; ++i) {
                const int from = i + shift;
                profile_[i] += from < 0 ? v[0] : from >= N ? v[N - 1] : v[from];
            }
            ++added;
        }
    }
    if (added == 0) {
        profile_.clear();
    } else {
        for (double& x : profile_)
            x /= added;
    }
    double sum = 0;
    for (int r = 0; r < pulses_; ++r)
        sum += table_[r][kAmpAvg];
    amplitude_ = pulses_ > 0 ? sum / pulses_ / kUnit : 0;
    if (normaliser_ && amplitude_ != 0)
        voltsPerLevel_ = s.nominalSyncVolts / amplitude_;
    MeasureBurst();
    SubstituteBurst();
}

// The burst of each pulse's record, peak to peak: the amplitude of the subcarrier itself, fitted over
// the burst's full-amplitude part (5.9 to 7.2 us after the sync's leading edge; the burst runs from
// 5.6 us for 10 cycles). The largest and smallest samples would miss its peaks by up to 30 %, as
// a cycle is only about four samples long. The extremum count is kept as the measurement reports it.
void CVideoAnalyser::MeasureBurst() {
    const VASettings& s = settings;
    const int L = s.recordLength, u = s.upsampling;
    const double omega = 2 * M_PI * kSubcarrierHz * LineSamplePeriod(image_.width);
    double sum = 0;
    int rows = 0, extrema = 0;
    for (int r = 0; r < pulses_; ++r) {
        const int32_t* rec = records_[r];
        const int C = table_[r][kCross50Fall];
        if (table_[r][kCross50Rise] <= 0)
            continue;
        const int from = std::max(static_cast<int>(C / u + 104 * s.scale), 1);
        const int to = std::min(static_cast<int>(C / u + 126 * s.scale), L - 1);
        if (to - from < 8)
            continue;
        for (int i = from; i < to; ++i)
            extrema +=
                (rec[i - 1] < rec[i] && rec[i] > rec[i + 1]) + (rec[i - 1] > rec[i] && rec[i] < rec[i + 1]);
        sum += SineAmplitude(rec + from, to - from, omega);
        ++rows;
    }
    burst_ = rows ? sum / rows / kUnit : 0;
    burstExtrema_ = rows ? extrema / rows : 0;
}

void CVideoAnalyser::SubstituteBurst() {
    const int u = settings.upsampling;
    const int N = static_cast<int>(profile_.size());
    if (N == 0 || burst_ <= settings.burstThreshold)
        return;
    int e = -1;
    for (int k = 1; k < N && e < 0; ++k)
        if (FallsThrough(profile_[k - 1], profile_[k], 0.5))
            for (int m = k; m < N; ++m)
                if (m > 0 && RisesThrough(profile_[m - 1], profile_[m], 0.5)) {
                    e = m;
                    break;
                }
    if (e < 0)
        return;
    const int start = e + 13 * u, end = e + 52 * u;
    if (start < 1 || end >= N)
        return;
    const double c = amplitude_ != 0 ? burst_ / amplitude_ : 0;
    const double pe = profile_[end], ps = profile_[start];
    for (int j = start; j < end; ++j)
        profile_[j] = std::sin(j * 3.141592 / (2 * u)) * c / 2 + profile_[start - 1] +
                      (j - start) * (pe - ps) / (39.0 * u);
}

int CVideoAnalyser::VAGetPulseProfile(double* out, int count, int step, int* marker) const {
    *marker = step * marker_;
    const int u = settings.upsampling;
    if (profile_.empty() || step <= 0 || step > u)
        return 0;
    const int stride = u / step;
    int k = 0;
    for (size_t i = 0; i < profile_.size() && k < count; i += static_cast<size_t>(stride))
        out[k++] = profile_[i];
    return 1;
}

int CVideoAnalyser::VAGetVideoLine(double* shift) const {
    const VASettings& s = settings;
    const int u = s.upsampling, o = s.recordOffset;
    if (!table_.Valid() || pulses_ > s.recordCapacity || u == 0)
        return 0;
    const int most = static_cast<int>(s.maxLineShift * u);
    double sum = 0;
    int pairs = 0;
    for (int j = 0; j + 1 < pulses_; ++j) {
        const int32_t* a = table_[j];
        const int32_t* b = table_[j + 1];
        if (b[kLine] - a[kLine] != 1)
            continue;
        const int d = ((a[kFall] - o) * u + a[kCross50Fall]) - ((b[kFall] - o) * u + b[kCross50Fall]);
        if (std::abs(d) <= most) {
            sum += d;
            ++pairs;
        }
    }
    if (pairs)
        *shift = std::fabs(sum / pairs / u);
    return pairs;
}

int CVideoAnalyser::VAGetAmplitudes(double* amplitude, double* voltsPerLevel, int* normaliser,
                                    double* burst) const {
    *amplitude = amplitude_;
    *voltsPerLevel = voltsPerLevel_;
    *normaliser = normaliser_;
    *burst = burst_;
    return burstExtrema_;
}

int CVideoAnalyser::VAGetPulseWidth(double* width) const {
    const int N = static_cast<int>(profile_.size());
    for (int k = 1; k < N; ++k) {
        if (!FallsThrough(profile_[k - 1], profile_[k], 0.5))
            continue;
        for (int m = k; m < N; ++m)
            if (RisesThrough(profile_[m - 1], profile_[m], 0.5)) {
                *width = static_cast<double>(m - k) / settings.upsampling;
                return 1;
            }
        return 0;
    }
    return 0;
}

int CVideoAnalyser::VAPrepareEdgeResponse(int length, double samplePeriod) {
    edgeFft_.SetSamplePeriod(samplePeriod);
    return edgeFft_.Configure(length);
}

int CVideoAnalyser::VAGetEdgeResponse(double* curve, double* frequencies, int points, int mostPulses,
                                      bool correct) {
    const int n = edgeFft_.N();
    points = std::min(points, n / 2);
    if (points <= 0 || pulses_ == 0)
        return 0;
    const int o = settings.recordOffset, L = settings.recordLength;
    // Noise adds its own power to every edge's spectrum, and summed over the edges it would stand as
    // a floor that the correction lifts above -12 dB. The powers are summed instead, and the power
    // of the same differences over the flat sync tip (where the signal has none) is taken out.
    std::vector<double> power(static_cast<size_t>(points), 0.0), noise(static_cast<size_t>(points), 0.0);
    const int margin = std::max(static_cast<int>(4 * settings.scale), 1);
    for (int r = 0; r < std::min({mostPulses, 100, pulses_}); ++r) {
        const int32_t* row = table_[r];
        const int32_t* rec = records_[r];
        const int from = std::max(row[kFlat] - (row[kFall] - o), 0);
        const int to = std::min(row[kTip] - (row[kFall] - o), L - 1);
        AddDifferencePower(rec, from, to, 1.0, power.data(), points);
        // The tip from the tip sample to a little before the rising edge, as many differences as
        // the edge had where it holds them.
        const int tipEnd = std::min(o + row[kWidth] - margin, L - 1);
        const int tipTo = std::min(to + (to - from), tipEnd);
        if (tipTo - to >= 8)
            AddDifferencePower(rec, to, tipTo, static_cast<double>(to - from) / (tipTo - to), noise.data(),
                               points);
    }
    const double zero = power[0] - noise[0];
    for (int i = 0; i < points; ++i) {
        // Where the noise outweighs the edge the response is lost in it: shown at -60 dB.
        const double p = std::max(power[i] - noise[i], 1e-6 * zero);
        curve[i] = zero > 0 ? std::sqrt(p / zero) : 0;
        frequencies[i] = edgeFft_.Frequencies()[i];
    }
    if (correct)
        Correct(curve, frequencies, points);
    return points;
}

// Adds weight x |spectrum|^2 of the differences rec[j] - rec[j+1], from <= j < to, to sum[0 .. points-1].
void CVideoAnalyser::AddDifferencePower(const int32_t* rec, int from, int to, double weight, double* sum,
                                        int points) {
    const int n = edgeFft_.N();
    std::vector<double> x(static_cast<size_t>(n), 0.0);
    int k = 0;
    for (int j = from; j < to && k < n; ++j)
        x[k++] = rec[j] - rec[j + 1];
    edgeFft_.LoadDoubles(x.data(), n);
    edgeFft_.Transform();
    for (int i = 0; i < points; ++i)
        sum[i] += weight * edgeFft_.Spectrum()[i] * edgeFft_.Spectrum()[i];
}

int CVideoAnalyser::VAPrepareBarResponse(double samplePeriod) {
    barFft_.SetSamplePeriod(samplePeriod);
    return barFft_.Configure(128);
}

// One bar edge: its power spectrum, and that of the line's noise through the same difference and
// taper (white noise of difference variance `noise` gives noise x sum of weights^2 x 2 sin^2(w/2)).
void CVideoAnalyser::AddEdgeSpectrum(const uint16_t* p, int from, bool falling, double noise) {
    int32_t samples[49];
    for (int i = 0; i < 49; ++i)
        samples[i] = p[from + i];
    int32_t d[128] = {};
    Derivative(samples, 49, 1, falling, d);
    const double weights = LobeTaper(d, 128, 49);
    barFft_.LoadInts(d, 128);
    barFft_.Transform();
    const int n = barFft_.N();
    for (size_t i = 0; i < barPower_.size(); ++i) {
        const double m = barFft_.Spectrum()[i], s = std::sin(M_PI * static_cast<double>(i) / n);
        barPower_[i] += m * m;
        barNoise_[i] += noise * weights * 2 * s * s;
    }
}

bool CVideoAnalyser::ScanBarLine(const uint16_t* p, int start) {
    const int nq = image_.width - 3 - start;
    if (nq < 60)
        return false;
    std::vector<int32_t> q(static_cast<size_t>(nq));
    MovingAverage(p + start, nq, 2, q.data());
    const MinMaxResult mm = MinMax(q.data(), nq);
    const int32_t span = mm.maxValue - mm.minValue;
    if (span < 2560 || span > 23040 || mm.maxValue > 28416 || mm.minValue < 2816)
        return false;
    const int32_t mid = (mm.maxValue + mm.minValue) / 2;
    auto flat = [&](int a, int b) -> int { // 1 flat, 0 uneven, -1 empty
        if (a < 0 || b > nq || b <= a)
            return -1;
        double mean = 0;
        for (int i = a; i < b; ++i)
            mean += q[i];
        mean /= b - a;
        double dev = 0;
        for (int i = a; i < b; ++i)
            dev += std::fabs(q[i] - mean);
        return dev / (b - a) <= 640 ? 1 : 0;
    };
    for (int k = 1; k < nq; ++k) {
        if (!RisesThrough(q[k - 1], q[k], mid))
            continue;
        int m = -1;
        for (int j = k; j < nq; ++j)
            if (j > 0 && FallsThrough(q[j - 1], q[j], mid)) {
                m = j;
                break;
            }
        if (m < 0)
            return false;
        if (!(m - k > 32 && m - k < 48))
            continue;
        if (k <= 20 || m >= nq - 31)
            return false;
        const int f1 = flat(k - 20, k - 10), f2 = flat(k + 20, m - 10), f3 = flat(m + 20, m + 30);
        if (f1 < 0 || f2 < 0 || f3 < 0)
            return false;
        if (!f1 || !f2 || !f3)
            continue;
        const double noise =
            DifferenceVariance(p + start, {{k - 20, k - 10}, {k + 20, m - 10}, {m + 20, m + 30}});
        AddEdgeSpectrum(p, start + k - 20, false, noise);
        AddEdgeSpectrum(p, start + m - 20, true, noise);
        return true;
    }
    return false;
}

// Variance of the differences of neighbouring samples over the windows [a, b) of p (flat parts).
double CVideoAnalyser::DifferenceVariance(const uint16_t* p,
                                          std::initializer_list<std::pair<int, int>> windows) {
    double sum = 0, squares = 0;
    int count = 0;
    for (const auto& [a, b] : windows)
        for (int i = a; i + 1 < b; ++i) {
            const double d = static_cast<double>(p[i + 1]) - p[i];
            sum += d;
            squares += d * d;
            ++count;
        }
    return count > 1 ? (squares - sum * sum / count) / (count - 1) : 0;
}

int CVideoAnalyser::VAScanBars() {
    barLines_ = 0;
    barPower_.assign(static_cast<size_t>(std::max(barFft_.N() / 2, 0)), 0.0);
    barNoise_.assign(barPower_.size(), 0.0);
    if (!image_.Valid() || barPower_.empty())
        return 0;
    std::vector<bool> hasPulse(static_cast<size_t>(image_.height), false);
    for (int r = 0; r < pulses_; ++r)
        hasPulse[table_[r][kLine]] = true;
    const int start = BarScanStart();
    for (int line = 0; line < image_.height; ++line)
        if (!hasPulse[line] && ScanBarLine(image_[line], start))
            ++barLines_;
    return barLines_;
}

// Where a line's bar search starts: the blanking after the burst (145 samples after the sync's
// falling edge, where the amplitude takes its blanking level), so that the levels that decide
// the bar are the picture's and not the sync tip's. The sync stands at the same place in every
// line: its median over the pulses found. Without pulses, sample 110.
int CVideoAnalyser::BarScanStart() const {
    if (pulses_ == 0)
        return 110;
    std::vector<int32_t> falls(static_cast<size_t>(pulses_));
    for (int r = 0; r < pulses_; ++r)
        falls[static_cast<size_t>(r)] = table_[r][kFall];
    std::nth_element(falls.begin(), falls.begin() + pulses_ / 2, falls.end());
    return std::min(falls[static_cast<size_t>(pulses_ / 2)] + static_cast<int>(145 * settings.scale),
                    image_.width);
}

int CVideoAnalyser::VAGetBarResponse(double* curve, double* frequencies, int points, bool correct) const {
    points = std::min(points, static_cast<int>(barPower_.size()));
    // As for the sync edges: summed powers with the noise's taken out, so that noise leaves no floor.
    const double zero = points > 0 ? barPower_[0] - barNoise_[0] : 0;
    for (int i = 0; i < points; ++i) {
        const double p = std::max(barPower_[i] - barNoise_[i], 1e-6 * zero);
        curve[i] = zero > 0 ? std::sqrt(p / zero) : 0;
        frequencies[i] = barFft_.Frequencies()[i];
    }
    if (correct)
        Correct(curve, frequencies, points);
    return points;
}
