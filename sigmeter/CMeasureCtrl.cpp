/*
 * Turns pictures into sync and burst volts, pulse width, frequency deviation and TV-line figures.
 * MeasureFrame drives the work: a new analyser gets its settings, the pulse count and profile
 * decide whether the picture can be measured, then come calibration, the volts, the two response
 * curves and SendCurves. A picture that fails one of those tests goes through ForgetResults
 * instead, which zeroes the readings. Smoothed values, curve blocks and the calibration factor
 * carry over from picture to picture. Readings are copied under resultsLock_, and the requests and
 * calibration are atomics, so they can be used from another thread.
 */
#include "sigmeter/CMeasureCtrl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"
#include "sigmeter/CurveTools.h"

namespace {

constexpr const char* kKey = "software\\qx\\ZEL_SGM";
constexpr const char* kValue = "ccb";
const uint32_t kGreen = sgm::Rgb(20, 150, 20), kRed = sgm::Rgb(150, 20, 20);

// The first point at or after `from` whose value passes `below`; -1 when none.
template <typename Pred> int FirstWhere(const double* v, int from, int n, Pred below) {
    for (int i = std::max(from, 0); i < n; ++i)
        if (below(v[i]))
            return i;
    return -1;
}

} // namespace

CMeasureCtrl::CMeasureCtrl(sgm::PulseGraphView* graph, sgm::CurveGraphView* curves)
    : graph_(graph), curves_(curves) {
    try {
        if (auto key = zel::reg::Key::open(zel::reg::Hive::LocalMachine, kKey))
            if (auto text = key->readString(kValue)) {
                char* end = nullptr;
                // The text holds the factor plus 3, so 3.003140 gives 0.00314. Text without a
                // number leaves end at its start, and a result outside 0 to 1 is refused too.
                // Clearing useDefault_ keeps the first measured picture from replacing the stored
                // factor with the default.
                const double x = std::strtod(text->c_str(), &end) - kStoredOffset;
                if (end != text->c_str() && x > 0 && x < 1) {
                    m_dVpADC2use = x;
                    useDefault_ = false;
                }
            }
    } catch (const std::exception&) {
        // An unreadable store leaves the default calibration in force.
    }
}

// Saves the factor for the next run. Zero means that no factor was read and no picture got as far
// as setting the default, so nothing is written. Exceptions are swallowed because one leaving a
// destructor would end the program.
CMeasureCtrl::~CMeasureCtrl() {
    const double cal = m_dVpADC2use.load();
    if (cal > 0) {
        try {
            char text[64];
            std::snprintf(text, sizeof text, "%f", cal + kStoredOffset);
            zel::reg::Key::create(zel::reg::Hive::LocalMachine, kKey).writeString(kValue, text);
        } catch (const std::exception&) {
        }
    }
}

// Forgets the verdict on the sync amplitude and drops a pending request. The default factor itself
// comes back in MeasureFrame, on the next picture that passes the pulse and profile tests.
void CMeasureCtrl::ResetCalibration() {
    amplitudeState_ = 0;
    calibrationRequest_ = false;
    useDefault_ = true;
}

void CMeasureCtrl::SetDrawKinds(bool type1, bool type2) {
    drawType1_ = type1;
    drawType2_ = type2;
}

MeasureResults CMeasureCtrl::GetResults() const {
    std::lock_guard lock(resultsLock_);
    return results_;
}

// Sizes given in samples are meant for a line of 896 and shrink with s, cut to whole numbers: at
// width 720, 80 becomes 64 and 200 becomes 160. Holding settingsLock_ throughout lets WaitSettings
// return only when no hand-over is in progress.
void CMeasureCtrl::HandOverSettings(double s) {
    std::lock_guard lock(settingsLock_);
    VASettings& a = analyser_->settings;
    auto scaled = [s](int v) { return static_cast<int>(v * s); };
    a.scale = s;
    a.nominalAmplitude = 100;
    a.amplitudeTolerance = 0.8;
    a.nominalWidth = scaled(80);
    a.widthTolerance = 0.2;
    a.burstThreshold = 18;
    a.nominalSyncVolts = 0.3;
    a.recordOffset = scaled(20);
    a.normaliserLevel = 30;
    a.normaliserStart = scaled(10);
    a.normaliserEnd = scaled(80);
    a.maxLineShift = 150;
    a.firstLine = 28;
    a.lineCount = kLineCount;
    a.fixedLevel = 140;
    a.levelOffset = 15;
    a.levelMode = 3;
    a.recordLength = scaled(kRecordLength);
    a.recordCapacity = kLineCount;
    a.upsampling = kUpsampling;
}

void CMeasureCtrl::Message(int ticks, const char* l1, const char* l2, uint32_t colour) {
    if (graph_)
        graph_->ShowMessage(ticks, l1, l2, "", colour);
}

void CMeasureCtrl::MeasureFrame(const uint8_t* picture, int width, int height) {
    if (!picture || width <= 0 || height <= 0 || width > 896) {
        ForgetResults(); // a picture that cannot be measured leaves no figure of the one before
        return;
    }
    const double s = width == 896 ? 1.0 : width / 896.0;
    analyser_ = std::make_unique<CVideoAnalyser>();
    HandOverSettings(s);
    const int pulses = analyser_->VAProcessPulseAver(picture, width, height, 100);

    if (pulses < static_cast<int>(kLineCount * 0.3)) {
        ForgetResults();
        // Message comes on the 101st failing picture when counting from zero, then the count
        // starts again, so a lasting loss repeats it instead of showing it every time.
        if (++noSignal_ > 100) {
            noSignal_ = 0;
            Message(30, "Нет сигнала или выключен синхрогенератор.", "", kRed);
        }
        return;
    }
    // A good picture takes one off the count instead of clearing it, so scattered good pictures
    // don't hide a poor signal. The count is cleared on reaching 80: from 90, ten good pictures in
    // a row do it.
    if (--noSignal_ < 0 || noSignal_ == 80)
        noSignal_ = 0;

    // The length is cut to a whole number before the upsampling is applied, just as recordLength
    // is in HandOverSettings. At width 720 this gives 160 * 4 = 640 points; multiplying first
    // would give 642 and no longer match the record.
    const int m = static_cast<int>(kRecordLength * s) * kUpsampling;
    std::vector<double> profile(static_cast<size_t>(m), 0.0);
    int marker = 0;
    double shift = 0;
    if (!analyser_->VAGetPulseProfile(profile.data(), m, kUpsampling, &marker) ||
        analyser_->VAGetVideoLine(&shift) < 40) {
        ForgetResults();
        return;
    }
    // Zero means no value yet, so the first shift is taken whole; later ones count for a fifth.
    smoothedShift_ = smoothedShift_ == 0 ? shift : 0.8 * smoothedShift_ + 0.2 * shift;
    const double deviation = (smoothedShift_ - 0.106) / 64;

    double amplitude = 0, vpl = 0, burst = 0;
    int normaliser = 0;
    analyser_->VAGetAmplitudes(&amplitude, &vpl, &normaliser, &burst);
    // The first non-zero level seeds the average, and later ones weigh nine tenths. When a picture
    // gives none, the oldest of the last three averages stands in. That is zero until three have
    // been stored, and a zero makes the next level seed the average again.
    if (vpl != 0 && smoothedVpl_ == 0) {
        smoothedVpl_ = vpl;
    } else if (vpl != 0) {
        smoothedVpl_ = 0.9 * vpl + 0.1 * smoothedVpl_;
        history_ = {history_[1], history_[2], smoothedVpl_};
    } else {
        smoothedVpl_ = history_[0];
    }
    // Must come before Calibrate, so that a calibration made on this same picture is not
    // overwritten by the default.
    if (useDefault_.exchange(false))
        m_dVpADC2use = kDefaultCalibration;
    Calibrate(normaliser, amplitude, smoothedVpl_);

    const double period = LineSamplePeriod(width);
    double pulseWidth = 0;
    if (!analyser_->VAGetPulseWidth(&pulseWidth) || pulseWidth == 0) {
        ForgetResults();
        return;
    }
    const double cal = m_dVpADC2use.load();
    {
        std::lock_guard lock(resultsLock_);
        results_.frequencyDeviation = deviation;
        results_.syncVolts = amplitude * cal;
        results_.burstVolts = burst * cal;
        // Samples times seconds per sample times 1e7 gives tenths of a microsecond: 4.7
        // microseconds is stored as 47.
        results_.pulseWidth = pulseWidth * period * 1e7;
    }
    if (graph_) {
        std::vector<double> x(static_cast<size_t>(m)), y(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) {
            // Stretches a narrower picture onto the axis of an 896 one, so the graph keeps one
            // scale: at width 448, point 10 is drawn at 20.
            x[i] = width == 896 ? i : i / s;
            y[i] = profile[i] * amplitude * cal;
        }
        graph_->SetPulseProfile(x.data(), y.data(), m, marker);
    }
    Type1(period);
    Type2(period);
    SendCurves();
}

// A picture whose measurement stops has no readings: the last picture's are not left standing, nor
// are its pulse profile and curves, and its curves are not blended into the next one's.
void CMeasureCtrl::ForgetResults() {
    {
        std::lock_guard lock(resultsLock_);
        results_ = MeasureResults{};
    }
    // The raised flags make the next curves start unblended, and with zero points the SendCurves
    // call below adds no curve.
    type1First_ = type2First_ = true;
    type1Points_ = type2Points_ = 0;
    if (graph_)
        graph_->SetPulseProfile(nullptr, nullptr, 0, 0);
    SendCurves();
}

// Calibration takes two phases. With the normaliser off, the sync amplitude is judged and kept in
// amplitudeState_: 0 not judged, 1 within limits, 2 outside. With it on, a pending request is
// carried out for state 1 and refused with a message for the others.
void CMeasureCtrl::Calibrate(int normaliser, double amplitude, double smoothed) {
    if (normaliser == 1) {
        framesWithoutNormaliser_ = 0;
        if (!calibrationRequest_)
            return;
        switch (amplitudeState_.load()) {
        case 1:
            // The request stays up for five pictures, each replacing the factor with the newer
            // smoothed level, and the fifth ends it.
            if (++calibrationFrames_ == 5) {
                calibrationFrames_ = 0;
                calibrationRequest_ = false;
            }
            m_dVpADC2use = smoothed;
            Message(50, "Калибровка произведена успешно.", "", kGreen);
            break;
        case 2:
            calibrationFrames_ = 0;
            calibrationRequest_ = false;
            Message(50, "Амплитуда импульса вне допустимых пределов: 0.17 - 0.27 В.",
                    "Калибровка не произведена.", kRed);
            break;
        default:
            calibrationFrames_ = 0;
            calibrationRequest_ = false;
            Message(65, "Выключите нормализатор и нажмите \"Сброс\".",
                    "Проверьте амплитуду синхроимпульса: 0.17 - 0.27 В.", kRed);
            break;
        }
        return;
    }
    // The normaliser must be missing for six pictures running before the amplitude is judged, so a
    // short dropout changes nothing. Setting the count back to 5 lets every further picture
    // without it through.
    if (++framesWithoutNormaliser_ <= 5)
        return;
    framesWithoutNormaliser_ = 5;
    // State 1 holds until ResetCalibration, while 0 and 2 are judged again on each such picture.
    // With the factor 0.00314, an amplitude of 70 gives about 0.22 V and state 1; 100 gives 0.314
    // V and state 2.
    if (amplitudeState_ != 1) {
        const double volts = amplitude * m_dVpADC2use.load();
        amplitudeState_ = (volts >= 0.17 && volts <= 0.27) ? 1 : 2;
    }
    if (calibrationRequest_.exchange(false)) {
        if (amplitudeState_ == 2)
            Message(50, "Амплитуда импульса вне допустимых пределов: 0.17 - 0.27 В.",
                    "Включите нормализатор.", kRed);
        else
            Message(50, "Включите нормализатор.", "", kRed);
    }
}

void CMeasureCtrl::Type1(double period) {
    // Capped at 256 because the local buffers and the blocks of store_ hold no more.
    const int points = std::min(analyser_->VAPrepareEdgeResponse(256, period), 256);
    std::vector<double> curve(256), freq(256);
    if (points <= 0 || analyser_->VAGetEdgeResponse(curve.data(), freq.data(), points, 100, true) <= 0) {
        std::lock_guard lock(resultsLock_);
        results_.type1At0707 = results_.type1At05 = results_.type1At12dB = 0;
        type1First_ = true;
        type1Points_ = 0;
        return;
    }
    auto& lin = store_[kT1Linear];
    auto& db = store_[kT1Db];
    auto& axis = store_[kT1Axis];
    // The blend is done on the linear curve, four fifths old and one fifth new, and decibels are
    // worked out from the result. Type2 blends its decibels instead.
    for (int i = 0; i < points; ++i)
        lin[i] = type1First_ ? curve[i] : (1 - kCurveWeight) * lin[i] + kCurveWeight * curve[i];
    type1First_ = false;
    auto resolution = [&](int i) {
        // Frequency times 8e-5 gives TV lines, so 4,000,000 becomes 320. A curve that never falls
        // below the level reads 500, which is also the ceiling.
        const int r = i < 0 ? 500 : static_cast<int>(freq[i] * 8e-5);
        return r > 500 ? 500 : r;
    };
    const int i707 = FirstWhere(lin.data(), 0, points, [](double v) { return v < 0.70710678; });
    // A value below 0.5 is also below 0.707, so the search can start at the first crossing, and
    // without that one there is no second.
    const int i05 = i707 < 0 ? -1 : FirstWhere(lin.data(), i707, points, [](double v) { return v < 0.5; });
    for (int i = 0; i < points; ++i) {
        axis[i] = freq[i] * 8e-5;
        db[i] = ToDecibels(lin[i]);
    }
    const int i12 = FirstWhere(db.data(), 0, points, [](double v) { return v <= -12; });
    std::lock_guard lock(resultsLock_);
    results_.type1At0707 = resolution(i707);
    results_.type1At05 = resolution(i05);
    // If the curve never gets down to -12 dB, the last point of the axis is given, without the
    // ceiling of 500.
    results_.type1At12dB = static_cast<int>(axis[i12 < 0 ? points - 1 : i12]);
    type1Points_ = points;
}

void CMeasureCtrl::Type2(double period) {
    const int points = std::min(analyser_->VAPrepareBarResponse(period), 256);
    std::vector<double> curve(256), freq(256);
    if (points <= 0 || analyser_->VAScanBars() < 1 ||
        analyser_->VAGetBarResponse(curve.data(), freq.data(), points, true) <= 0) {
        // No bar in this picture: the bar readings of an earlier one do not stand for it.
        std::lock_guard lock(resultsLock_);
        results_.type2At3dB = results_.type2At6dB = results_.type2At12dB = 0;
        type2First_ = true;
        type2Points_ = 0;
        return;
    }
    auto& db = store_[kT2Db];
    auto& axis = store_[kT2Axis];
    for (int i = 0; i < points; ++i) {
        axis[i] = freq[i] * 8e-5;
        const double v = ToDecibels(curve[i]);
        db[i] = type2First_ ? v : (1 - kCurveWeight) * db[i] + kCurveWeight * v;
    }
    type2First_ = false;
    // TV lines at `level` dB, from point `from` on, interpolated with the point before; -1 none.
    auto crossing = [&](int from, double level, int* at) {
        const int i = FirstWhere(db.data(), from, points, [level](double v) { return v <= level; });
        *at = i;
        if (i < 0)
            return -1;
        // Interpolates between the two points around the level: 300 lines at -2 dB and 340 at -4
        // dB put -3 dB at 320. The first point has no neighbour before it, and equal values would
        // divide by zero, so those cases take the point itself.
        if (i > 0 && db[i] != db[i - 1])
            return static_cast<int>(axis[i - 1] +
                                    (axis[i] - axis[i - 1]) * (level - db[i - 1]) / (db[i] - db[i - 1]));
        return static_cast<int>(axis[i]);
    };
    int i3 = -1, i6 = -1, i12 = -1;
    int r3 = crossing(0, -3, &i3);
    int r6 = i3 < 0 ? -1 : crossing(i3, -6, &i6);
    // Starts at point 1, so that there is a point before it to interpolate from.
    int r12 = crossing(1, -12, &i12);
    if (r3 < 0 || r3 > 500)
        r3 = 500;
    if (r6 < 0 || r6 > 500)
        r6 = 500;
    if (r12 < 0)
        r12 = static_cast<int>(axis[points - 1]);
    // SendCurves draws this copy, while db carries the running blend on to the next picture.
    store_[kT2DbCopy] = db;
    std::lock_guard lock(resultsLock_);
    results_.type2At3dB = r3;
    results_.type2At6dB = r6;
    results_.type2At12dB = r12;
    type2Points_ = points;
}

void CMeasureCtrl::SendCurves() {
    if (!curves_ || !curves_->BeginCurves())
        return;
    // A kind without a curve of the last picture draws none.
    if (drawType1_ && type1Points_ > 0)
        curves_->AddCurve(store_[kT1Axis].data(), store_[kT1Db].data(), type1Points_, 0);
    if (drawType2_ && type2Points_ > 0)
        curves_->AddCurve(store_[kT2Axis].data(), store_[kT2DbCopy].data(), type2Points_, 1);
    curves_->EndCurves();
}
