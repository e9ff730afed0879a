/*
 * Measures how sharply a picture shows an edge and turns that into a contrast-against-frequency
 * curve. Configure sizes the buffers, CutWindow copies the part of the picture with the edge, and
 * FindEdge fits a straight line to it. Build then projects the pixels across that line into fine
 * bins, differentiates the edge profile, tapers the result and takes its spectrum. Each step works
 * on what the one before left in the members, so the calls must come in this order before
 * GetSpectrum and GetLineSpread are read.
 */
#include "sigmeter/CMtfCurve.h"

#include <algorithm>
#include <cmath>

#include "sigmeter/CRealFft.h"
#include "sigmeter/CurveTools.h"

void CMtfCurve::Configure(int binsPerPixel, int order, double samplePeriod) {
    binsPerPixel_ = binsPerPixel;
    order_ = std::clamp(order, 1, 10); // the spectrum keeps 1024 entries
    n_ = 1 << order_;
    samplePeriod_ = samplePeriod;
    frequencyStep_ = samplePeriod != 0 ? (1 / samplePeriod) * binsPerPixel_ / n_ : 0;
    // Counts the entries from zero up to half the pixel sampling rate; finer bins add only higher
    // frequencies. With 4 bins per pixel and order 8, n_ is 256 and there are 33 points, the last
    // at 32 * 4 / 256 = 0.5 cycles per pixel.
    points_ = binsPerPixel_ > 0 ? static_cast<int>(n_ / (2 * binsPerPixel_)) + 1 : 0;
    edgeSpread_.assign(static_cast<size_t>(n_), 0.0);
    lineSpread_.assign(static_cast<size_t>(n_), 0.0);
    rawLineSpread_.assign(static_cast<size_t>(n_), 0.0);
    binCounts_.assign(static_cast<size_t>(n_), 0);
    position_.resize(static_cast<size_t>(n_));
    std::fill(spectrum_.begin(), spectrum_.end(), 0.0);
    for (int i = 0; i < n_; ++i)
        position_[i] = binsPerPixel_ > 0 ? i * samplePeriod / binsPerPixel_ : 0;
    for (size_t i = 0; i < frequency_.size(); ++i)
        frequency_[i] = static_cast<double>(i) * frequencyStep_;
}

void CMtfCurve::CutWindow(const Word_Image& picture, int x0, int y0, int x1, int y1) {
    // x1 and y1 are exclusive, so 10 to 50 cuts 40 columns. The window must be smaller than the
    // picture in both directions. A refused window leaves the previous one in place.
    if (!picture.Valid() || x0 < 0 || y0 < 0 || x1 > picture.width || y1 > picture.height || x1 <= x0 ||
        y1 <= y0 || x1 - x0 >= picture.width || y1 - y0 >= picture.height)
        return;
    window_.Free();
    window_.Allocate(x1 - x0, y1 - y0);
    for (int i = 0; i < window_.height; ++i)
        std::copy_n(picture[y0 + i] + x0, window_.width, window_[i]);
    width_ = window_.width;
    height_ = window_.height;
}

// Compares the sums of the four quarters to learn which way the edge runs and which side is
// bright, then averages line fits made at five grey levels.
void CMtfCurve::FindEdge() {
    if (!window_.Valid() || width_ < 2 || height_ < 2)
        return;
    const int hw = width_ / 2, hh = height_ / 2;
    int64_t tl = 0, tr = 0, bl = 0, br = 0;
    // Runs over an even number of rows and columns, leaving out an odd last one, so that the
    // quarters have equal areas and their sums can be compared directly.
    for (int i = 0; i < 2 * hh; ++i)
        for (int j = 0; j < 2 * hw; ++j) {
            const int64_t v = window_[i][j];
            (i < hh ? (j < hw ? tl : tr) : (j < hw ? bl : br)) += v;
        }
    const int64_t a = static_cast<int64_t>(hw) * hh;
    const int64_t lo = std::min({tl, tr, bl, br}), hi = std::max({tl, tr, bl, br});
    dark_ = static_cast<int>(lo / a);
    bright_ = static_cast<int>(hi / a);
    const double r = (lo + hi) / 2.0;
    // The left quarters on opposite sides of the midpoint mean a horizontal edge (1), the top ones
    // a vertical edge (0). The horizontal test comes first and wins if both hold. If neither does,
    // as in an even window, orientation and brightFirst keep their earlier values.
    if (r < tl && r > bl) {
        orientation = 1, brightFirst = 1;
    } else if (r > tl && r < bl) {
        orientation = 1, brightFirst = 0;
    } else if (r < tl && r > tr) {
        orientation = 0, brightFirst = 1;
    } else if (r > tl && r < tr) {
        orientation = 0, brightFirst = 0;
    }
    const int mid = (bright_ + dark_) / 2;
    // Spreads the levels in steps of 5% of the distance from dark to middle: dark 1000 and bright
    // 3000 give 1900, 1950, 2000, 2050 and 2100. residual_ keeps the worst of the five fits.
    const double step = (mid - dark_) * 0.05;
    double slopes = 0, intercepts = 0;
    residual_ = 0;
    for (int i = 0; i < 5; ++i) {
        double s = 0, c = 0;
        residual_ = std::max(residual_, FitEdgeAt(static_cast<int>(mid - 2 * step + i * step), &s, &c));
        slopes += s;
        intercepts += c;
    }
    slope_ = slopes / 5;
    intercept_ = intercepts / 5;
}

// Returns the rms distance (across the edge, pixels) of the edge points from the fitted line.
double CMtfCurve::FitEdgeAt(int p, double* slope, double* intercept) const {
    if (p < 1)
        return 0;
    const bool horizontal = orientation == 1;
    // Along the edge: columns of a horizontal edge, rows of a vertical one; across it the other.
    const int along = horizontal ? width_ : height_, across = horizontal ? height_ : width_;
    std::vector<double> u, w;
    for (int a = 0; a < along; ++a) {
        double found = -1;
        // There is no break, so if noise makes several crossings on one line, the last one counts.
        // Lines without a crossing add no point to the fit.
        for (int c = 1; c <= across - 2; ++c) {
            const double v0 = horizontal ? window_[c - 1][a] : window_[a][c - 1];
            const double v1 = horizontal ? window_[c][a] : window_[a][c];
            const double bright = brightFirst ? v0 : v1, dark = brightFirst ? v1 : v0;
            if (!(dark <= p && bright > p))
                continue;
            // Places the crossing between two pixels: 1000 at pixel 9, 3000 at pixel 10 and p =
            // 1500 give 9.25.
            found = v0 == v1 ? c : (c - 1) + (p - v0) / (v1 - v0);
        }
        if (found >= 0) {
            u.push_back(a);
            w.push_back(found);
        }
    }
    LineFit(u.data(), w.data(), static_cast<int>(u.size()), slope, intercept);
    double squares = 0;
    for (size_t k = 0; k < u.size(); ++k) {
        const double d = w[k] - (*slope * u[k] + *intercept);
        squares += d * d;
    }
    return u.empty() ? 0 : std::sqrt(squares / static_cast<double>(u.size()));
}

// Because the edge is slightly tilted, pixels lie at many different fractions of a pixel from it.
// Sorting them by that distance samples the edge more finely than the pixel grid does.
void CMtfCurve::Project() {
    std::fill(edgeSpread_.begin(), edgeSpread_.end(), 0.0);
    std::fill(binCounts_.begin(), binCounts_.end(), 0);
    double b, c;
    if (orientation == 1) {
        b = width_ / 2;
        c = slope_ * b + intercept_;
        angle_ = std::atan(slope_);
    } else {
        c = height_ / 2;
        b = slope_ * c + intercept_;
        angle_ = -std::atan(slope_);
    }
    // If the fitted line leaves the window at its middle, no pixel is sorted and the profile stays
    // zero.
    if (!(c >= 0 && c < height_ && b >= 0 && b < width_))
        return;
    const double ca = std::cos(angle_), sa = std::sin(angle_);
    for (int i = 0; i < height_; ++i)
        for (int j = 0; j < width_; ++j) {
            const double dx = j - b, dy = c - i;
            const double across = orientation == 1 ? ca * dy + sa * dx : ca * dx - sa * dy;
            // The edge itself lands on bin n_ / 2. With 4 bins per pixel and 256 bins, a pixel 2.5
            // to the positive side goes to bin 138. The range test must come before the cast,
            // which would turn -0.5 into bin 0.
            const double pos = across * binsPerPixel_ + n_ / 2;
            if (!(pos >= 0 && pos < n_))
                continue;
            const int bin = static_cast<int>(pos);
            edgeSpread_[bin] += window_[i][j];
            ++binCounts_[bin];
        }
    for (int i = 0; i < n_; ++i)
        if (binCounts_[i] > 0)
            edgeSpread_[i] /= binCounts_[i];
}

// Replaces bins with minBinCount pixels or fewer, whose averages are missing or noisy and would
// show up as spikes after differentiation.
void CMtfCurve::FillPoorBins() {
    int lastGood = -1;
    // The extra turn at n_ closes the run after the last good bin. Bins before the first good one
    // copy its value, those after the last copy that, and gaps are bridged linearly: 100 in bin 10
    // and 180 in bin 14 put 120 in bin 11. Without a good bin nothing changes.
    for (int i = 0; i <= n_; ++i) {
        const bool good = i < n_ && binCounts_[i] > minBinCount;
        if (i < n_ && !good)
            continue;
        if (lastGood < 0 && i < n_) {
            std::fill(edgeSpread_.begin(), edgeSpread_.begin() + i, edgeSpread_[i]);
        } else if (i == n_ && lastGood >= 0) {
            std::fill(edgeSpread_.begin() + lastGood + 1, edgeSpread_.end(), edgeSpread_[lastGood]);
        } else if (lastGood >= 0) {
            const double a = edgeSpread_[lastGood], z = edgeSpread_[i];
            for (int k = lastGood + 1; k < i; ++k)
                edgeSpread_[k] = a + (z - a) * (k - lastGood) / (i - lastGood);
        }
        lastGood = i;
    }
}

void CMtfCurve::Differentiate() {
    RunningMedian(edgeSpread_.data(), n_, edgeMedianWidth);
    std::vector<double>& es = edgeSpread_;
    std::vector<double>& ls = lineSpread_;
    const int n = n_;
    if (derivativeKind == 4 && n >= 5) {
        // Takes the slope across four bins, which is less sensitive to noise than the two-bin
        // slope below. The end bins have no neighbours on one side and copy the nearest result.
        for (int i = 0; i + 4 < n; ++i)
            ls[i + 2] = (es[i + 4] - es[i]) / 4;
        ls[0] = ls[1] = ls[2];
        ls[n - 2] = ls[n - 1] = ls[n - 3];
    } else if (n >= 3) {
        for (int i = 0; i + 2 < n; ++i)
            ls[i + 1] = (es[i + 2] - es[i]) / 2;
        ls[0] = ls[1];
        ls[n - 1] = ls[n - 2];
    }
    // An edge that falls along the bins gives a negative peak. Turning it over lets Taper look for
    // a positive peak whichever side is bright.
    if (std::fabs(MinOf(ls.data(), n)) > std::fabs(MaxOf(ls.data(), n)))
        for (double& v : ls)
            v = -v;
    // Kept before the median but after the sign change, for callers of GetLineSpread that ask for
    // the raw curve.
    rawLineSpread_ = ls;
    RunningMedian(ls.data(), n, lineMedianWidth);
}

void CMtfCurve::Taper() {
    // The smoothed copy serves only to find the limits; the fading is applied to lineSpread_
    // itself.
    std::vector<double> copy = lineSpread_;
    MirroredAverage(copy.data(), n_, smoothingRadius);
    const int n = n_;
    int leftEnd = 0, rightEnd = n;
    double leftLength = 2 * binsPerPixel_, rightLength = 2 * binsPerPixel_;
    const PeakWidth pw = PeakWidthAtLevel(copy.data(), n, 0.2);
    if (windowMode == 2) {
        // Walks from the peak through the positive lobe and the negative one next to it, so the
        // undershoot beside the edge is kept. The limit is the first bin beyond that is positive
        // again.
        const int peak = pw.peak;
        int r = peak;
        while (r < n && copy[r] >= 0)
            ++r;
        while (r < n && copy[r] <= 0)
            ++r;
        rightEnd = r;
        int l = peak;
        while (l >= 0 && copy[l] >= 0)
            --l;
        while (l >= 0 && copy[l] <= 0)
            --l;
        leftEnd = std::max(l, 0);
    } else if (windowMode == 3) {
        rightEnd = pw.right == 0 ? n : std::min(n, pw.right);
        leftEnd = std::max(0, pw.left);
        rightLength = pw.right - pw.peak + binsPerPixel_;
        leftLength = pw.peak - pw.left + binsPerPixel_;
    } else if (windowMode == 1) {
        // Widens the peak by its own width on both sides: 120 to 136 becomes 104 to 152.
        const int span = pw.right - pw.left;
        rightEnd = std::min(n, pw.right + span);
        leftEnd = std::max(0, pw.left - span);
    } else {
        return;
    }
    // Fades linearly from 1 at the limit to 0 at the full length: with a length of 8, a bin 2
    // beyond the limit keeps 0.75. Bins between the limits are not changed.
    auto factor = [](double distance, double length) {
        return length > 0 ? std::max(0.0, 1 - distance / length) : 0.0;
    };
    for (int j = rightEnd; j < n; ++j)
        lineSpread_[j] *= factor(j - rightEnd, rightLength);
    for (int j = leftEnd; j >= 0; --j)
        lineSpread_[j] *= factor(leftEnd - j, leftLength);
}

void CMtfCurve::Build() {
    if (n_ <= 0 || edgeSpread_.size() != static_cast<size_t>(n_))
        return;
    // Cleared first, so that a missing window leaves zeros and not the curve of an earlier edge.
    std::fill(spectrum_.begin(), spectrum_.end(), 0.0);
    if (!window_.Valid())
        return;
    Project();
    FillPoorBins();
    Differentiate();
    Taper();
    MirroredAverage(lineSpread_.data(), n_, 1);
    if (!RealMagnitudes(lineSpread_.data(), order_, spectrum_.data()))
        return;
    // Dividing by the zero-frequency entry makes the curve start at 1, whatever the brightness
    // step of the edge. A zero there is left alone, as it cannot be divided by.
    const double dc = spectrum_[0];
    if (dc != 0)
        for (int i = 0; i <= n_ / 2; ++i)
            spectrum_[i] /= dc;
}

int CMtfCurve::GetSpectrum(int step, int count, double* frequencies, double* values) const {
    if (step <= 0)
        return 0;
    // count is given in stored entries, not results: all 33 points at step 4 give 8 values, from
    // entries 0 to 28.
    count = std::min(count, points_) / step;
    for (int i = 0; i < count; ++i) {
        values[i] = spectrum_[static_cast<size_t>(step) * i];
        frequencies[i] = frequency_[static_cast<size_t>(step) * i];
    }
    return count;
}

int CMtfCurve::GetLineSpread(bool raw, int step, int count, int radius, double scale, double* positions,
                             double* values) const {
    if (step <= 0 || lineSpread_.size() != static_cast<size_t>(n_))
        return 0;
    // Smooths a copy, so that reading with one radius does not alter the stored curve for the next
    // call.
    std::vector<double> copy = raw ? rawLineSpread_ : lineSpread_;
    MirroredAverage(copy.data(), n_, radius);
    count = std::min(count, n_) / step;
    for (int i = 0; i < count; ++i) {
        positions[i] = position_[static_cast<size_t>(step) * i];
        // Multiplying by the bins per pixel turns a slope per bin into one per pixel, as a
        // fraction of 32768: 256 with 4 bins per pixel and scale 1 gives 0.03125.
        values[i] = copy[static_cast<size_t>(step) * i] * binsPerPixel_ / 32768 * scale;
    }
    return count;
}
