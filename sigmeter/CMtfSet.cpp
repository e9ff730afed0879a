#include "sigmeter/CMtfSet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "sigmeter/CurveTools.h"

namespace {

std::mutex g_noiseLock;
std::array<int32_t, 256> g_noise{};

double Interpolate(double x0, double y0, double x1, double y1, double x) {
    return x1 == x0 ? y0 : y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

// Points of curve B at the frequencies of A's points that lie strictly between two of B's.
std::map<double, double> WithInserted(const double* fa, int na, const double* fb, const double* vb, int nb,
                                      double lo, double hi) {
    std::map<double, double> out;
    for (int i = 0; i < nb; ++i)
        out[fb[i]] = vb[i];
    for (int i = 0; i < na; ++i) {
        const double f = fa[i];
        if (f < lo || f > hi)
            continue;
        for (int k = 0; k + 1 < nb; ++k)
            if (fb[k] < f && f < fb[k + 1]) {
                out.emplace(f, Interpolate(fb[k], vb[k], fb[k + 1], vb[k + 1], f));
                break;
            }
    }
    return out;
}

} // namespace

double CombineResponses(const double* fa, const double* va, int na, const double* fb, const double* vb,
                        int nb) {
    if (na <= 4 || nb <= 4)
        return 0;
    const double lo = std::max(fa[0], fb[0]), hi = std::min(fa[na - 1], fb[nb - 1]);
    if (hi < lo)
        return 0;
    const std::map<double, double> b = WithInserted(fa, na, fb, vb, nb, lo, hi);
    const std::map<double, double> a = WithInserted(fb, nb, fa, va, na, lo, hi);
    std::vector<std::pair<double, double>> combined;
    for (const auto& [f, v] : a)
        if (auto it = b.find(f); it != b.end())
            combined.emplace_back(f, v + it->second);
    if (combined.empty())
        return 0;
    for (size_t i = 1; i < combined.size(); ++i) {
        if (combined[i].second == -20)
            return combined[i].first;
        if (combined[i].second < -20)
            return Interpolate(combined[i - 1].second, combined[i - 1].first, combined[i].second,
                               combined[i].first, -20);
    }
    return combined.back().first;
}

CMtfSet::CMtfSet(sgm::CurveGraphView* curves) : graph_(curves) {
    Reset();
}

std::array<int32_t, 256> CMtfSet::NoiseHistogram() {
    std::lock_guard lock(g_noiseLock);
    return g_noise;
}

void CMtfSet::ClearImages() {
    images_[0].Free();
    images_[1].Free();
    counter_ = 0;
}

void CMtfSet::SetPictureSize(int width, int height) {
    std::lock_guard lock(lock_);
    if (width < 0 || height < 0)
        return;
    nominalWidth_ = std::min(width, 3000);
    nominalHeight_ = std::min(height, 2000);
    Limits();
    restart_ = true;
}

void CMtfSet::ForgetPictureSize() {
    std::lock_guard lock(lock_);
    lastWidth_ = lastHeight_ = 0;
}

void CMtfSet::Limits() {
    if (nominalWidth_)
        hLimit_ = static_cast<int>(nominalWidth_ * 0.7 * 3 / 4);
    if (nominalHeight_)
        vLimit_ = static_cast<int>(nominalHeight_ * 0.7);
    if (!nominalWidth_ && !nominalHeight_)
        hLimit_ = vLimit_ = static_cast<int>(lastHeight_ * 0.7);
}

void CMtfSet::Reset() {
    const bool nominal = nominalWidth_ || nominalHeight_;
    edgeThreshold_ = 1280;
    minTarget_ = 70;
    binsPerPixel_ = 8;
    order_ = 8;
    if (nominal) {
        hPeriod_ = lastWidth_ ? (2.0 / 3.0) / lastWidth_ : 0;
        vPeriod_ = 1.0 / 1152;
    } else {
        hPeriod_ = vPeriod_ = lastHeight_ ? 0.5 / lastHeight_ : 0;
    }
    for (int i = 0; i < 4; ++i) {
        CMtfCurve& c = curves_[i];
        c.Configure(binsPerPixel_, order_, i % 2 == 0 ? hPeriod_ : vPeriod_);
        c.windowMode = nominal ? 2 : 3;
        c.edgeMedianWidth = c.lineMedianWidth = nominal ? 0 : 6;
        c.derivativeKind = nominal ? 2 : 4;
        c.smoothingRadius = nominal ? 4 : 8;
    }
    curveLength_ = curves_[0].N();
    points_ = curves_[0].Points();
    shrink_ = nominal ? -13 : -26;
    ClearImages();
}

bool CMtfSet::EdgePair(const std::vector<int32_t>& p, int* falling, int* rising) const {
    const int n = static_cast<int>(p.size());
    if (n < 5)
        return false;
    std::vector<int32_t> d(static_cast<size_t>(n));
    for (int i = 0; i + 4 < n; ++i)
        d[i + 2] = p[i + 4] - p[i];
    d[0] = d[1] = d[2];
    d[n - 2] = d[n - 1] = d[n - 3];
    const MinMaxResult mm = MinMax(d.data(), n);
    if (!(mm.maxValue > edgeThreshold_ && mm.minValue < -edgeThreshold_ && mm.minPos < mm.maxPos &&
          mm.maxPos - mm.minPos > minTarget_))
        return false;
    *falling = mm.minPos;
    *rising = mm.maxPos;
    return true;
}

namespace {

// A straight edge of the target in region coordinates: across = slope x along + intercept, where
// along is the row of a vertical edge and the column of a horizontal one. `followed`: the line is the
// edge's own, not the untilted stand-in for an edge the probe could not follow.
struct EdgeLine {
    double slope = 0, intercept = 0;
    bool followed = false;
    double At(double along) const { return slope * along + intercept; }
};

// Where a vertical edge line meets a horizontal one: the row along the vertical edge and the column
// along the horizontal one; false when they do not meet at a sensible angle.
bool Meet(const EdgeLine& vertical, const EdgeLine& horizontal, double* row, double* column) {
    const double d = 1 - vertical.slope * horizontal.slope;
    if (std::fabs(d) < 0.5)
        return false;
    *column = (vertical.slope * horizontal.intercept + vertical.intercept) / d;
    *row = horizontal.At(*column);
    return true;
}

// The line of the edge that the profile crossed at `across` (at `along` on the other axis), from a
// short window around that point: short enough to hold the edge at any tilt the method takes, and
// far from the corners. The profile's own crossing, untilted, when the window shows no such edge.
EdgeLine ProbeEdge(const Word_Image& img, bool horizontal, int across, int along, int halfAcross) {
    constexpr int kHalfAlong = 12;
    EdgeLine line{0, static_cast<double>(across)};
    CMtfCurve probe;
    const int x0 = horizontal ? along - kHalfAlong : across - halfAcross;
    const int y0 = horizontal ? across - halfAcross : along - kHalfAlong;
    const int x1 = horizontal ? along + kHalfAlong : across + halfAcross;
    const int y1 = horizontal ? across + halfAcross : along + kHalfAlong;
    probe.CutWindow(img, x0, y0, x1, y1);
    if (!probe.Window().Valid())
        return line;
    probe.orientation = horizontal ? 1 : 0;
    probe.FindEdge();
    if (probe.orientation != (horizontal ? 1 : 0) || std::fabs(probe.Slope()) > 0.5 ||
        probe.EdgeResidual() > CMtfSet::kMostEdgeResidual)
        return line;
    // Window coordinates to region coordinates.
    const double alongOrigin = horizontal ? x0 : y0, acrossOrigin = horizontal ? y0 : x0;
    line.slope = probe.Slope();
    line.intercept = acrossOrigin + probe.Intercept() - probe.Slope() * alongOrigin;
    line.followed = true;
    return line;
}

} // namespace

// Each edge's window on the straight part of its edge: centred between the corners where the edge
// meets its neighbours, kept |g| plus the tilt's reach across the window away from them, and no
// longer than keeps the tilted edge well inside the window's width. An untilted target gets the
// windows of the plain rule.
void CMtfSet::PlaceWindows(const Word_Image& img) {
    const int hw = ((1 << order_) / binsPerPixel_ + 6) / 2;
    const int g = shrink_;
    // Probed where the profiles crossed them: the middle rows and columns of the region.
    const int row = img.height / 2, column = img.width / 2;
    const EdgeLine lines[4] = {ProbeEdge(img, false, left_, row, hw), ProbeEdge(img, true, top_, column, hw),
                               ProbeEdge(img, false, right_, row, hw),
                               ProbeEdge(img, true, bottom_, column, hw)};
    // Room the edge's spread needs from the window's sides, pixels.
    constexpr int kSpreadRoom = 11;
    for (int i = 0; i < 4; ++i) {
        const bool horizontal = i % 2 == 1;
        const EdgeLine& e = lines[i];
        followed_[i] = e.followed;
        // The two neighbouring edges: top and bottom for a vertical edge, left and right for a
        // horizontal one.
        const EdgeLine& first = horizontal ? lines[0] : lines[1];
        const EdgeLine& second = horizontal ? lines[2] : lines[3];
        double from, to, other;
        bool met = horizontal ? Meet(first, e, &other, &from) && Meet(second, e, &other, &to)
                              : Meet(e, first, &from, &other) && Meet(e, second, &to, &other);
        if (!met || to - from < 2) {
            from = horizontal ? left_ : top_;
            to = horizontal ? right_ : bottom_;
        }
        const double length = to - from, tilt = std::fabs(e.slope);
        double half;
        if (g == 0)
            half = length / 4;
        else if (g > 0)
            half = g / 2;
        else
            half = length / 2 - std::abs(g) - 2 * hw * tilt;
        if (tilt > 0)
            half = std::min(half, (hw - kSpreadRoom) / tilt);
        const int a = std::max(static_cast<int>(half), 0);
        const double centre = (from + to) / 2;
        const int c = static_cast<int>(std::lround(centre));
        const int x = static_cast<int>(std::lround(e.At(centre)));
        windows_[i] =
            horizontal ? Window{c - a, x - hw, c + a, x + hw} : Window{x - hw, c - a, x + hw, c + a};
    }
}

int CMtfSet::AnalyseTarget() {
    const Word_Image& img = images_[counter_ & 1 ? 0 : 1];
    status_ = 0;
    followed_.fill(false);
    const int w = img.width, h = img.height;
    if (!img.Valid() || w < 5 || h < 5)
        return status_ = kNoTarget;
    std::vector<int32_t> rowProfile(static_cast<size_t>(w)), columnProfile(static_cast<size_t>(h));
    for (int k = 0; k < w; ++k) {
        int sum = 0;
        for (int i = h / 2 - 2; i <= h / 2 + 2; ++i)
            sum += img[i][k];
        rowProfile[k] = sum / 5;
    }
    for (int j = 0; j < h; ++j) {
        int sum = 0;
        for (int i = w / 2 - 2; i <= w / 2 + 2; ++i)
            sum += img[j][i];
        columnProfile[j] = sum / 5;
    }
    if (!EdgePair(rowProfile, &left_, &right_) || !EdgePair(columnProfile, &top_, &bottom_))
        return status_ = kNoTarget;
    PlaceWindows(img);
    for (int i = 0; i < 4; ++i) {
        Window& win = windows_[i];
        bool clipped = false;
        auto low = [&](int& v) {
            if (v < 0)
                v = 0, clipped = true;
        };
        low(win.x0);
        low(win.y0);
        low(win.x1);
        low(win.y1);
        if (win.x1 >= w)
            win.x1 = w - 1, clipped = true;
        if (win.y1 >= h)
            win.y1 = h - 1, clipped = true;
        if (clipped)
            status_ |= 1 << i;
    }
    for (int i = 0; i < 4; ++i) {
        curves_[i].CutWindow(img, windows_[i].x0, windows_[i].y0, windows_[i].x1, windows_[i].y1);
        curves_[i].FindEdge();
        curves_[i].Build();
    }
    return status_;
}

void CMtfSet::FillNoise(int x0, int y0, int x1, int y1) {
    const Word_Image& cur = images_[counter_ & 1 ? 0 : 1];
    const Word_Image& prev = images_[counter_ & 1 ? 1 : 0];
    std::lock_guard lock(g_noiseLock);
    g_noise.fill(0);
    if (!cur.Valid() || !prev.Valid() || cur.width != prev.width || cur.height != prev.height)
        return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, cur.width);
    y1 = std::min(y1, cur.height);
    for (int i = y0; i < y1; ++i)
        for (int j = x0; j < x1; ++j) {
            const int d = cur[i][j] / 128 - prev[i][j] / 128;
            if (d >= -128 && d < 128)
                ++g_noise[d + 128];
        }
}

void CMtfSet::MeasureSharpness(const uint8_t* picture, int width, int height) {
    int32_t hist[256] = {};
    for (int i = 0; i < height; ++i) {
        const uint8_t* row = picture + static_cast<size_t>(i) * width;
        for (int x = 0; x + 3 < width; ++x)
            ++hist[std::abs(row[x] - row[x + 3])];
    }
    sharpness_ = HistogramTails(hist, 256, 0.001).high / 255.0 * 100;
}

bool CMtfSet::Direction(int s) {
    CMtfCurve& curve = curves_[s];
    double* f = workFreq_.data();
    double* v = workValues_.data();
    int& resolution = s == 2 ? hResolution_ : vResolution_;
    StoredCurve& st = stored_[s];
    int c = curve.GetSpectrum(1, points_, f, v);
    if (c <= 2) {
        resolution = 0;
        st.count = 0;
        return false;
    }
    const int L = s == 2 ? hLimit_ : vLimit_;
    double K = 9999;
    if (s == 2 && nominalWidth_)
        K = static_cast<int>(0.75 * std::min(nominalWidth_, lastWidth_));
    if (s == 3 && nominalHeight_)
        K = nominalHeight_;
    double& levelAtLimit = s == 2 ? hLevel_ : vLevel_;
    bool beyondL = false;
    for (int i = 2; i < c; ++i)
        if (f[i] > L) {
            levelAtLimit = ToDecibels(Interpolate(f[i - 1], v[i - 1], f[i], v[i], L));
            beyondL = true;
            break;
        }
    if (!beyondL)
        levelAtLimit = ToDecibels(v[c - 1]);
    if (nominalWidth_ && nominalHeight_)
        for (int i = 2; i < c; ++i)
            if (f[i] > K) {
                v[i] = Interpolate(f[i - 1], v[i - 1], f[i], v[i], K);
                f[i] = K;
                c = i + 1;
                break;
            }
    for (int i = 0; i < c; ++i)
        v[i] = ToDecibels(v[i]);
    int at12 = static_cast<int>(f[c - 1]);
    bool crossed = false;
    for (int i = 1; i < c; ++i)
        if (v[i] < -12) {
            at12 = static_cast<int>(Interpolate(v[i - 1], f[i - 1], v[i], f[i], -12));
            crossed = true;
            break;
        }
    const int cap = s == 2 ? (nominalWidth_ ? static_cast<int>(K) : lastHeight_)
                           : (nominalHeight_ && lastHeight_ == 512 ? 576 : lastHeight_);
    // A response that never falls to -12 dB, or does so only at the cap, has not been measured, nor
    // has an edge that is no straight line (the target's corner in the window), nor one the probe
    // could not follow: its window lies across the edge untilted, and a straight fit of a steep
    // edge's short piece there says nothing of its spread. 0, not a figure.
    const bool straight = followed_[s] && curve.EdgeResidual() <= kMostEdgeResidual;
    resolution = crossed && at12 < cap && straight ? at12 : 0;
    // The curve goes with its figure: a direction not measured shows none, and the next measured
    // picture's curve starts afresh rather than blend with an older one.
    if (resolution == 0) {
        st.count = 0;
        return false;
    }
    for (int i = 0; i < c; ++i) {
        st.values[i] = st.count == c ? 0.3 * st.values[i] + 0.7 * v[i] : v[i];
        st.frequencies[i] = f[i];
    }
    st.count = c;
    return true;
}

void CMtfSet::MakeCurves() {
    for (int s = 2; s <= 3; ++s) {
        const CMtfCurve& curve = curves_[s];
        if (curveLength_ != curve.N())
            continue;
        const double scale = s == 2 ? 1.0 : (vPeriod_ != 0 ? hPeriod_ / vPeriod_ : 1.0);
        const int count =
            curve.GetLineSpread(false, 1, curveLength_, 4, scale, workFreq_.data(), workValues_.data());
        if (count > 0) {
            extremes_[s - 2][0] = std::max(-1.0, MaxOf(workValues_.data(), count));
            extremes_[s - 2][1] = std::min(1.0, MinOf(workValues_.data(), count));
        }
    }
    Limits();
    // The combined response stands only on two measured edges: curves of refused edges give no cut.
    const bool both = Direction(2) & Direction(3);
    inverseCut_ = 0;
    if (both) {
        const StoredCurve& a = stored_[2];
        const StoredCurve& b = stored_[3];
        const double e = CombineResponses(a.frequencies.data(), a.values.data(), a.count,
                                          b.frequencies.data(), b.values.data(), b.count);
        if (e > 0)
            inverseCut_ = 1 / e;
    }
}

// The figures are the picture's own whatever the graph does; only their drawing is dropped when
// the graph is being painted, and the next picture's draws again.
void CMtfSet::DrawCurves() {
    if (!graph_ || !graph_->BeginCurves())
        return;
    for (int s = 2; s <= 3; ++s)
        if (const StoredCurve& st = stored_[s]; st.count > 0)
            graph_->AddCurve(st.frequencies.data(), st.values.data(), st.count, s - 2);
    graph_->EndCurves();
}

int CMtfSet::MeasureRegion(const uint8_t* picture, int width, int height, int x0, int y0, int x1, int y1,
                           int mode) {
    std::lock_guard lock(lock_);
    if (width <= 0 || height <= 0 || !picture) {
        ForgetReadings();
        if (mode != 1)
            DrawCurves();
        return -100;
    }
    if (width != lastWidth_ || height != lastHeight_ || restart_) {
        restart_ = false;
        lastWidth_ = width;
        lastHeight_ = height;
        Reset();
        if (graph_) {
            if (width <= 896) {
                graph_->SetRange(0, 600, -24, 12);
                graph_->SetAxes(0, 100, " ", "%i", -24, 3, "дБ", "%i");
            } else {
                graph_->SetRange(0, height, -24, 12);
                graph_->SetAxes(0, height > 1200 ? 200 : 100, "", "%i", -24, 3, "дБ", "%i");
            }
        }
    }
    ++counter_;
    Word_Image& current = images_[counter_ & 1 ? 0 : 1];
    current.LoadRegion(picture, width, height, x0, y0, x1, y1);
    const int status = AnalyseTarget();
    if (status & kNoTarget)
        ForgetReadings();
    const int cx0 = width / 2 - 50 - x0, cy0 = height / 2 - 50 - y0;
    if (mode == 1 || mode == 0)
        FillNoise(cx0, cy0, cx0 + 100, cy0 + 100);
    if (mode == 1) // the noise alone: the graph shows the other set's curves
        return status & kNoTarget ? status : 1;
    MeasureSharpness(picture, width, height);
    if (!(status & kNoTarget))
        MakeCurves();
    DrawCurves();
    return status & kNoTarget ? status : 1;
}

// Without a target in this picture, no reading of an earlier one stands, nor does its curve.
void CMtfSet::ForgetReadings() {
    hResolution_ = vResolution_ = 0;
    inverseCut_ = 0;
    for (StoredCurve& st : stored_)
        st.count = 0;
}

void CMtfSet::GetResolution(int* horizontal, int* vertical) const {
    std::lock_guard lock(lock_);
    *horizontal = hResolution_;
    *vertical = vResolution_;
}

void CMtfSet::GetLimits(int* hLimit, double* hLevel, int* vLimit, double* vLevel) const {
    std::lock_guard lock(lock_);
    *hLimit = hLimit_;
    *hLevel = hLevel_;
    *vLimit = vLimit_;
    *vLevel = vLevel_;
}

double CMtfSet::GetInverseCut() const {
    std::lock_guard lock(lock_);
    return inverseCut_;
}

int CMtfSet::GetDifferenceSpan() const {
    const std::array<int32_t, 256> h = NoiseHistogram();
    int first = -1, last = -1;
    for (int i = 0; i < 256; ++i)
        if (h[i]) {
            if (first < 0)
                first = i;
            last = i;
        }
    return first < 0 ? 0 : last - first + 1;
}

double CMtfSet::Sharpness() const {
    std::lock_guard lock(lock_);
    return sharpness_;
}

void CMtfSet::GetLineSpreadExtremes(int edge, double* maximum, double* minimum) const {
    std::lock_guard lock(lock_);
    *maximum = extremes_[edge & 1][0];
    *minimum = extremes_[edge & 1][1];
}
