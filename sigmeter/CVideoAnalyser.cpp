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
void LobeTaper(int32_t* v, int n) {
    const int peak = MaxPos(v, n);
    int below = peak;
    while (below < n && v[below] >= 0)
        ++below;
    int end = below;
    while (end < n && v[end] <= 0)
        ++end;
    for (int j = end; j < n; ++j)
        v[j] = static_cast<int32_t>(v[j] * std::max(0.0, 1 - 0.5 * (j - end)));
    below = peak;
    while (below >= 0 && v[below] >= 0)
        --below;
    end = below;
    while (end >= 0 && v[end] <= 0)
        --end;
    for (int j = end; j >= 0; --j)
        v[j] = static_cast<int32_t>(v[j] * std::max(0.0, 1 - 0.5 * (end - j)));
}

} // namespace

CVideoAnalyser::CVideoAnalyser() = default;

int CVideoAnalyser::LineLevel(const uint16_t* p) const {
    const int w = image_.width;
    std::vector<int32_t> d(static_cast<size_t>(w), 0);
    for (int i = 110; i < w - 11; ++i)
        d[i] = std::abs(p[i + 10] - p[i]);
    if (w < 150)
        return 0;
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
    return best < 0 ? 0 : static_cast<int>(best / 5120);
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
    for (int line = first; line < last; ++line)
        level[line] = LineLevel(image_[line]);
    int32_t hist[64] = {};
    for (int line = 0; line < h; ++line)
        if (level[line] >= 0 && level[line] <= 255)
            ++hist[level[line] / 4];
    const int32_t cut = FirstHill(hist, 64).right * 4 + 2;
    for (int line = first; line < last; ++line)
        level[line] = (level[line] > cut || level[line] > 150) ? 0 : level[line] + s.levelOffset;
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

void CVideoAnalyser::MeasureBurst() {
    const VASettings& s = settings;
    const int L = s.recordLength, u = s.upsampling;
    double sum = 0;
    int rows = 0, extrema = 0;
    for (int r = 0; r < pulses_; ++r) {
        const int32_t* rec = records_[r];
        const int D = table_[r][kCross50Rise];
        if (D <= 0)
            continue;
        const int from = std::max(static_cast<int>(D / u + 21 * s.scale), 1);
        const int to = std::min(static_cast<int>(D / u + 45 * s.scale), L - 1);
        std::vector<int32_t> maxima, minima;
        for (int i = from; i < to; ++i) {
            if (rec[i - 1] < rec[i] && rec[i] > rec[i + 1] && maxima.size() < 20)
                maxima.push_back(rec[i]);
            if (rec[i - 1] > rec[i] && rec[i] < rec[i + 1] && minima.size() < 20)
                minima.push_back(rec[i]);
        }
        if (maxima.size() < 2 || minima.size() < 2)
            continue;
        std::sort(maxima.rbegin(), maxima.rend());
        std::sort(minima.begin(), minima.end());
        sum += (maxima[0] + maxima[1] - minima[0] - minima[1]) / 2.0;
        extrema += static_cast<int>(maxima.size() + minima.size());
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
    std::vector<double> sum(static_cast<size_t>(points), 0.0), x(static_cast<size_t>(n));
    for (int r = 0; r < std::min({mostPulses, 100, pulses_}); ++r) {
        const int32_t* row = table_[r];
        const int32_t* rec = records_[r];
        std::fill(x.begin(), x.end(), 0.0);
        const int from = std::max(row[kFlat] - (row[kFall] - o), 0);
        const int to = std::min(row[kTip] - (row[kFall] - o), L - 1);
        int k = 0;
        for (int j = from; j < to && k < n; ++j)
            x[k++] = rec[j] - rec[j + 1];
        edgeFft_.LoadDoubles(x.data(), n);
        edgeFft_.Transform();
        for (int i = 0; i < points; ++i)
            sum[i] += edgeFft_.Spectrum()[i];
    }
    for (int i = 0; i < points; ++i) {
        curve[i] = sum[0] != 0 ? sum[i] / sum[0] : sum[i];
        frequencies[i] = edgeFft_.Frequencies()[i];
    }
    if (correct)
        Correct(curve, frequencies, points);
    return points;
}

int CVideoAnalyser::VAPrepareBarResponse(double samplePeriod) {
    barFft_.SetSamplePeriod(samplePeriod);
    return barFft_.Configure(128);
}

void CVideoAnalyser::AddEdgeSpectrum(const uint16_t* p, int from, bool falling) {
    int32_t samples[49];
    for (int i = 0; i < 49; ++i)
        samples[i] = p[from + i];
    int32_t d[128] = {};
    Derivative(samples, 49, 1, falling, d);
    LobeTaper(d, 128);
    barFft_.LoadInts(d, 128);
    barFft_.Transform();
    for (size_t i = 0; i < barSum_.size(); ++i)
        barSum_[i] += barFft_.Spectrum()[i];
}

bool CVideoAnalyser::ScanBarLine(const uint16_t* p) {
    const int nq = image_.width - 113;
    if (nq < 60)
        return false;
    std::vector<int32_t> q(static_cast<size_t>(nq));
    MovingAverage(p + 110, nq, 2, q.data());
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
        AddEdgeSpectrum(p, 110 + k - 20, false);
        AddEdgeSpectrum(p, 110 + m - 20, true);
        return true;
    }
    return false;
}

int CVideoAnalyser::VAScanBars() {
    barLines_ = 0;
    barSum_.assign(static_cast<size_t>(std::max(barFft_.N() / 2, 0)), 0.0);
    if (!image_.Valid() || barSum_.empty())
        return 0;
    std::vector<bool> hasPulse(static_cast<size_t>(image_.height), false);
    for (int r = 0; r < pulses_; ++r)
        hasPulse[table_[r][kLine]] = true;
    for (int line = 0; line < image_.height; ++line)
        if (!hasPulse[line] && ScanBarLine(image_[line]))
            ++barLines_;
    return barLines_;
}

int CVideoAnalyser::VAGetBarResponse(double* curve, double* frequencies, int points, bool correct) const {
    points = std::min(points, static_cast<int>(barSum_.size()));
    for (int i = 0; i < points; ++i) {
        curve[i] = barSum_[0] != 0 ? barSum_[i] / barSum_[0] : barSum_[i];
        frequencies[i] = barFft_.Frequencies()[i];
    }
    if (correct)
        Correct(curve, frequencies, points);
    return points;
}
