#include "platform/hw/camera.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <thread>
#include <stdexcept>

namespace zel::hw {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kUs = kSampleRateHz * 1e-6; // ADC samples per microsecond
constexpr double kSyncEnd = 4.7 * kUs;
constexpr double kBurstStart = 5.6 * kUs;
constexpr double kBurstEnd = (5.6 + 10 / 4.43361875) * kUs; // ten cycles
constexpr double kPictureStart = 10.5 * kUs;
constexpr double kPictureSamples = 52.0 * kUs;
constexpr double kHalfLine = kSamplesPerLine / 2;
constexpr size_t kCacheCapacity = 4; // two formats, both parities

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

double patternX(double t) { return (t - kPictureStart) * kPatternWidth / kPictureSamples; }

// Uniform in [0, 1) from a 64-bit xorshift state.
inline double uniform(uint64_t* s)
{
    uint64_t x = *s;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    *s = x;
    return (x >> 11) * (1.0 / 9007199254740992.0);
}

// Unit-variance noise, close enough to Gaussian for a video signal (sum of four uniforms).
inline double gaussian(uint64_t* s)
{
    return (uniform(s) + uniform(s) + uniform(s) + uniform(s) - 2.0) * 1.7320508075688772;
}

// First-order low pass run forwards and backwards (no delay), `alpha` per sample.
void lowPass(std::vector<double>& v, double alpha)
{
    if (v.empty() || alpha >= 1.0)
        return;
    double s = v.front();
    for (double& x : v)
        x = s += alpha * (x - s);
    s = v.back();
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        *it = s += alpha * (*it - s);
}

// The coefficient of one pass of lowPass() such that both passes together fall 3 dB at
// `cutoffHz` (each pass is then 3 dB down at 1.554 x cutoff).
double alphaFor(double cutoffHz, double sampleRateHz)
{
    if (cutoffHz <= 0)
        return 1.0;
    return 1.0 - std::exp(-2 * kPi * 1.5538 * cutoffHz / sampleRateHz);
}

// Sine of a phase given in cycles, from a table (4096 steps a cycle is far finer than the
// 8-bit samples need, and the raw path evaluates it for every sample).
struct SineTable {
    static constexpr int kSize = 4096;
    float v[kSize + kSize / 4];
    SineTable()
    {
        for (int i = 0; i < kSize + kSize / 4; ++i)
            v[i] = static_cast<float>(std::sin(2 * kPi * i / kSize));
    }
};
const SineTable& sineTable()
{
    static const SineTable table;
    return table;
}
// sin and cos of 2 pi x `cycles`.
inline void sinCos(double cycles, double* s, double* c)
{
    const SineTable& t = sineTable();
    int i = static_cast<int>((cycles - std::floor(cycles)) * SineTable::kSize) & (SineTable::kSize - 1);
    *s = t.v[i];
    *c = t.v[i + SineTable::kSize / 4];
}

uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

void applySwaps(uint8_t* line, int bytes, bool byteSwap, bool wordSwap)
{
    if (byteSwap)
        for (int i = 0; i + 1 < bytes; i += 2)
            std::swap(line[i], line[i + 1]);
    if (wordSwap)
        for (int i = 0; i + 3 < bytes; i += 4) {
            std::swap(line[i], line[i + 2]);
            std::swap(line[i + 1], line[i + 3]);
        }
}

} // namespace

const uint8_t* DecodedField::line(int pictureLine, int variant) const
{
    return lines_.data() + (static_cast<size_t>(variant) * kFieldLines + pictureLine) * bytesPerLine_;
}

void DecodedField::codeLine(const PatternCode& code, uint8_t* out) const
{
    auto bits = codeBits(code);
    int bpp = colour_ ? 2 : 1;
    int width = bytesPerLine_ / bpp;
    for (int x = 0; x < width; ++x) {
        int cell = cellOfPixel_[x];
        const uint8_t* src = (cell >= 0 && bits[cell]) ? codeWhite_.data() : codeBlack_.data();
        for (int b = 0; b < bpp; ++b)
            out[x * bpp + b] = src[x * bpp + b];
    }
    applySwaps(out, bytesPerLine_, byteSwap_, wordSwap_);
}

Camera::Camera(std::string id, const CameraSettings& settings) : id_(std::move(id)), settings_(settings)
{
    if (settings_.image.empty()) {
        static const std::array<std::shared_ptr<const FieldPicture>, 2> pattern = {
            std::make_shared<const FieldPicture>(makeTestPattern(0)),
            std::make_shared<const FieldPicture>(makeTestPattern(1))};
        fields_ = pattern;
    } else {
        auto pictures = loadImagePicture(settings_.image);
        for (int p = 0; p < 2; ++p)
            fields_[p] = std::make_shared<const FieldPicture>(std::move(pictures[p]));
        pattern_ = false;
    }
    cableGain_ = std::pow(10.0, -settings_.cableLossDb / 20);
}

// Threads that render fields ahead of the chips, one job per camera, format and parity.
class RenderPool {
public:
    static RenderPool& instance()
    {
        static RenderPool* pool = new RenderPool; // its threads run until the process ends
        return *pool;
    }
    void submit(Camera* cam, const DecodedFormat& format, int parity)
    {
        std::lock_guard lock(mutex_);
        startThreads();
        jobs_.push_back({cam, format, parity});
        work_.notify_one();
    }
    // Takes the camera's queued jobs off; returns how many.
    int withdraw(Camera* cam)
    {
        std::lock_guard lock(mutex_);
        const auto n = std::erase_if(jobs_, [cam](const Job& j) { return j.cam == cam; });
        return static_cast<int>(n);
    }

private:
    struct Job {
        Camera* cam;
        DecodedFormat format;
        int parity;
    };
    void startThreads()
    {
        if (started_)
            return;
        started_ = true;
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned k = 0; k < n; ++k)
            std::thread([this] { run(); }).detach();
    }
    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [this] { return !jobs_.empty(); });
                job = jobs_.front();
                jobs_.pop_front();
            }
            job.cam->renderPending(job.format, job.parity);
        }
    }
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Job> jobs_;
    bool started_ = false;
};

namespace {

struct RenderKey {
    const FieldPicture* picture;
    double syncMv, blackMv, whiteMv, burstMv, noiseMv, bandwidthMHz;
    int noiseSeed;
    bool pattern;
    DecodedFormat format;
    int parity;
    bool operator==(const RenderKey&) const = default;
};

// Renderings made or being made, newest last; a few dozen at most in any machine.
constexpr size_t kSharedRenderings = 64;

template <class Make>
std::shared_ptr<const DecodedField> sharedRendering(const RenderKey& key, Make make)
{
    using Result = std::shared_future<std::shared_ptr<const DecodedField>>;
    static std::mutex mutex;
    static std::deque<std::pair<RenderKey, Result>> table;
    std::promise<std::shared_ptr<const DecodedField>> promise;
    Result result;
    bool mine = false;
    {
        std::lock_guard lock(mutex);
        auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == key; });
        if (it != table.end()) {
            result = it->second;
        } else {
            if (table.size() >= kSharedRenderings)
                table.pop_front();
            result = promise.get_future().share();
            table.emplace_back(key, result);
            mine = true;
        }
    }
    if (mine)
        promise.set_value(make());
    return result.get();
}

} // namespace

Camera::~Camera()
{
    const int withdrawn = RenderPool::instance().withdraw(this);
    std::unique_lock lock(cacheMutex_);
    jobs_ -= withdrawn;
    cacheChanged_.wait(lock, [this] { return jobs_ == 0; });
}

std::shared_ptr<const DecodedField> Camera::cached(const DecodedFormat& format, int parity)
{
    for (auto& e : cache_)
        if (e.parity == parity && e.format == format) {
            e.used = ++useCounter_;
            return e.field;
        }
    return nullptr;
}

void Camera::store(const DecodedFormat& format, int parity, std::shared_ptr<const DecodedField> field)
{
    std::lock_guard lock(cacheMutex_);
    std::erase_if(pending_, [&](const Pending& p) { return p.parity == parity && p.format == format; });
    if (!cached(format, parity)) {
        if (cache_.size() >= kCacheCapacity)
            cache_.erase(std::min_element(cache_.begin(), cache_.end(),
                                          [](const CacheEntry& a, const CacheEntry& b) { return a.used < b.used; }));
        cache_.push_back({format, parity, std::move(field), ++useCounter_});
    }
    cacheChanged_.notify_all();
}

std::shared_ptr<const DecodedField> Camera::decoded(const DecodedFormat& format, int parity)
{
    {
        std::unique_lock lock(cacheMutex_);
        auto isPending = [&] {
            return std::any_of(pending_.begin(), pending_.end(),
                               [&](const Pending& p) { return p.parity == parity && p.format == format; });
        };
        cacheChanged_.wait(lock, [&] { return !isPending(); });
        if (auto field = cached(format, parity))
            return field;
    }
    // Rendered outside the lock: two chips asking at once both render, one result is kept.
    std::shared_ptr<const DecodedField> field = render(format, parity);
    store(format, parity, field);
    return field;
}

void Camera::prefetch(const DecodedFormat& format, int parity)
{
    {
        std::lock_guard lock(cacheMutex_);
        for (auto& e : cache_)
            if (e.parity == parity && e.format == format)
                return;
        for (auto& p : pending_)
            if (p.parity == parity && p.format == format)
                return;
        pending_.push_back({format, parity});
        ++jobs_;
    }
    RenderPool::instance().submit(this, format, parity);
}

size_t Camera::decodedCount()
{
    std::lock_guard lock(cacheMutex_);
    return cache_.size();
}

void Camera::renderPending(const DecodedFormat& format, int parity)
{
    store(format, parity, render(format, parity));
    std::lock_guard lock(cacheMutex_);
    --jobs_;
    cacheChanged_.notify_all();
}

std::shared_ptr<const DecodedField> Camera::render(const DecodedFormat& fmt, int parity) const
{
    // Cameras whose signals decode alike share one rendering: the same picture, levels and
    // bandwidth, and with noise the same number (it seeds the noise); the code band that tells
    // them apart is drawn per field.
    const CameraSettings& s = settings_;
    const RenderKey key{fields_[parity].get(), s.syncMv, s.blackMv, s.whiteMv, s.burstMv, s.noiseMv, s.bandwidthMHz,
                        s.noiseMv > 0 ? s.number : -1, pattern_, fmt, parity};
    return sharedRendering(key, [&] { return renderOwn(fmt, parity); });
}

std::shared_ptr<const DecodedField> Camera::renderOwn(const DecodedFormat& fmt, int parity) const
{
    const CameraSettings& s = settings_;
    auto out = std::make_shared<DecodedField>();
    int width = std::clamp(fmt.sampling.width, 1, 4096);
    int bpp = fmt.colour ? 2 : 1;
    out->bytesPerLine_ = width * bpp;
    out->colour_ = fmt.colour;
    out->byteSwap_ = fmt.byteSwap;
    out->wordSwap_ = fmt.wordSwap;
    out->variants_ = s.noiseMv > 0 ? 2 : 1;

    // The decoder's gain control scales the signal by its sync height (so cable loss does not
    // show), and its colour control by the burst; without a burst the colour killer acts.
    double codesPerMv = 300.0 / std::max(s.syncMv, 1.0) * 219.0 / 700.0;
    double chromaGain = (s.burstMv >= 30 && !fmt.chromaKill) ? (s.whiteMv - s.blackMv) / 700.0 * 300.0 / s.burstMv : 0;
    double hue = fmt.hue * 0.703125 * kPi / 180;
    double ch = std::cos(hue), sh = std::sin(hue);
    double rate = kSampleRateHz / std::max(fmt.sampling.step, 0.01);
    double alphaY = alphaFor(s.bandwidthMHz * 1e6, rate);
    double alphaC = alphaFor(std::min(s.bandwidthMHz * 1e6, 1.3e6), rate);
    double noiseCodes = s.noiseMv * codesPerMv;

    std::vector<double> yv(width), uv(width), vv(width);
    uint64_t rng = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(s.number) << 32) ^ parity;

    // Renders one line from the luma/chroma arrays into `dst` (unswapped), with noise when asked.
    auto emit = [&](uint8_t* dst, bool noisy) {
        for (int x = 0; x < width; ++x) {
            double y = yv[x] * fmt.contrast / 216.0 + 16 + fmt.bright;
            if (noisy)
                y += gaussian(&rng) * noiseCodes;
            if (!fmt.colour) {
                dst[x] = clampByte(y);
                continue;
            }
            dst[2 * x] = clampByte(y);
            int px = x & ~1;
            double u = uv[px] * ch - vv[px] * sh;
            double v = vv[px] * ch + uv[px] * sh;
            dst[2 * x + 1] = (x & 1) ? clampByte(128 + v * 182.2 * fmt.satV / 180.0)
                                     : clampByte(128 + u * 256.9 * fmt.satU / 254.0);
        }
    };
    // Fills the arrays for a picture line (or blanking for line -1), code band black.
    auto fill = [&](int pictureLine, float forceLuma) {
        for (int x = 0; x < width; ++x) {
            double px = patternX(fmt.sampling.startSample + x * fmt.sampling.step);
            Yuv p{};
            bool inPicture = pictureLine >= 0 && px >= 0 && px < kPatternWidth;
            if (inPicture)
                p = forceLuma >= 0 ? Yuv{forceLuma, 0, 0} : fields_[parity]->line(pictureLine)[static_cast<int>(px)];
            double mv = inPicture ? s.blackMv + p.y * (s.whiteMv - s.blackMv) : 0.0;
            yv[x] = mv * codesPerMv;
            uv[x] = p.u * chromaGain;
            vv[x] = p.v * chromaGain;
        }
        lowPass(yv, alphaY);
        lowPass(uv, alphaC);
        lowPass(vv, alphaC);
    };

    size_t bpl = out->bytesPerLine_;
    out->lines_.resize(out->variants_ * kFieldLines * bpl);
    for (int line = 0; line < kFieldLines; ++line) {
        bool codeBand = line >= kCodeFirstLine && line < kCodeFirstLine + kCodeLines;
        fill(line, codeBand ? 0.0f : -1.0f);
        for (int v = 0; v < out->variants_; ++v) {
            uint8_t* dst = out->lines_.data() + (static_cast<size_t>(v) * kFieldLines + line) * bpl;
            emit(dst, v > 0 || s.noiseMv > 0);
            applySwaps(dst, static_cast<int>(bpl), fmt.byteSwap, fmt.wordSwap);
        }
    }
    out->blank_.resize(bpl);
    fill(-1, -1);
    emit(out->blank_.data(), false);
    applySwaps(out->blank_.data(), static_cast<int>(bpl), fmt.byteSwap, fmt.wordSwap);

    // Code band pieces: the cell under each pixel, a black and a white line.
    out->cellOfPixel_.resize(width);
    for (int x = 0; x < width; ++x) {
        double px = patternX(fmt.sampling.startSample + x * fmt.sampling.step);
        out->cellOfPixel_[x] = (px >= 0 && px < kPatternWidth) ? static_cast<int16_t>(px / kCodeCellWidth) : -1;
    }
    out->codeBlack_.resize(bpl);
    out->codeWhite_.resize(bpl);
    fill(kCodeFirstLine, 0.0f);
    emit(out->codeBlack_.data(), false);
    fill(kCodeFirstLine, 1.0f);
    emit(out->codeWhite_.data(), false);
    if (!pattern_) // an image has no code: its band is picture like the rest
        out->cellOfPixel_.assign(width, -1);
    return out;
}

namespace {

// The unclipped, unrounded ADC code of a level in millivolts from blanking.
double adcLevel(double mv) { return Camera::kAdcBlankingCode + mv / Camera::kAdcMvPerCode; }

} // namespace

int Camera::adcCode(double mv) { return std::clamp(static_cast<int>(std::lround(adcLevel(mv))), 0, 255); }

namespace {

// Moves t (ADC samples from a line's sync) into its own line, stepping lines and fields.
void normalise(int64_t* fieldIndex, int* fieldLine, double* t)
{
    while (*t < 0) {
        *t += kSamplesPerLine;
        if (--*fieldLine < 0) {
            *fieldLine = kLinesPerField - 1;
            --*fieldIndex;
        }
    }
    while (*t >= kSamplesPerLine) {
        *t -= kSamplesPerLine;
        if (++*fieldLine >= kLinesPerField) {
            *fieldLine = 0;
            ++*fieldIndex;
        }
    }
}

} // namespace

// What stays the same along one line of the signal.
struct Camera::LineInfo {
    int64_t fieldIndex = 0;
    int fieldLine = 0;
    int parity = 0;
    double baseCycles = 0; // subcarrier cycles at the line's sync
    double vSwitch = 1;
    int pictureLine = -1;  // -1: no picture on this line
    const Yuv* row = nullptr;
    bool code = false;
    std::array<bool, kCodeCells> bits{};
};

Camera::LineInfo Camera::lineInfo(int64_t fieldIndex, int fieldLine) const
{
    LineInfo li;
    li.fieldIndex = fieldIndex;
    li.fieldLine = fieldLine;
    li.parity = static_cast<int>(fieldIndex & 1);
    // Subcarrier phase: 283.7516 cycles a line, exact over the 2500-line sequence of PAL.
    int64_t lineAbs = floorDiv(fieldIndex * 625 + li.parity, 2) + fieldLine;
    int64_t seq = ((lineAbs % 2500) + 2500) % 2500;
    li.baseCycles = 283.7516 * static_cast<double>(seq);
    li.vSwitch = (seq & 1) ? -1.0 : 1.0;
    int p = fieldLine - kFirstPictureLine;
    if (p >= 0 && p < kFieldLines) {
        li.pictureLine = p;
        li.row = fields_[li.parity]->line(p);
        if (pattern_ && p >= kCodeFirstLine && p < kCodeFirstLine + kCodeLines) {
            li.code = true;
            li.bits = codeBits({settings_.number & 0xFF, li.parity,
                                static_cast<uint32_t>(floorDiv(fieldIndex, 2)) & 0x7FFFF});
        }
    }
    return li;
}

double Camera::levelAt(const LineInfo& li, double t) const
{
    const CameraSettings& s = settings_;
    const double gain = cableGain_;
    if (li.fieldLine < 3) { // broad pulses of the vertical sync
        bool low = (t < kHalfLine - kSyncEnd) || (t >= kHalfLine && t < kSamplesPerLine - kSyncEnd);
        return low ? -s.syncMv * gain : 0;
    }
    if (li.fieldLine < 5) { // equalising pulses
        bool low = t < kSyncEnd / 2 || (t >= kHalfLine && t < kHalfLine + kSyncEnd / 2);
        return low ? -s.syncMv * gain : 0;
    }
    if (t < kSyncEnd)
        return -s.syncMv * gain;
    bool burst = t >= kBurstStart && t < kBurstEnd;
    bool picture = li.pictureLine >= 0 && t >= kPictureStart && t < kPictureStart + kPictureSamples;
    if (!burst && !picture)
        return 0;
    double sn, cs;
    sinCos(li.baseCycles + t / 4.0, &sn, &cs);
    if (burst)
        return (s.burstMv / 2) * (-sn + li.vSwitch * cs) * 0.70710678118654752 * gain;
    double px = patternX(t);
    Yuv p;
    if (li.code) {
        p = {li.bits[std::min(static_cast<int>(px), kPatternWidth - 1) / kCodeCellWidth] ? 1.0f : 0.0f, 0, 0};
    } else {
        int x0 = std::min(static_cast<int>(px), kPatternWidth - 1);
        int x1 = std::min(x0 + 1, kPatternWidth - 1);
        float f = static_cast<float>(px - x0);
        const Yuv& a = li.row[x0];
        const Yuv& b = li.row[x1];
        p = {a.y + f * (b.y - a.y), a.u + f * (b.u - a.u), a.v + f * (b.v - a.v)};
    }
    double range = s.whiteMv - s.blackMv;
    return (s.blackMv + p.y * range + (p.u * sn + li.vSwitch * p.v * cs) * range) * gain;
}

double Camera::levelMv(int64_t fieldIndex, int fieldLine, double t) const
{
    normalise(&fieldIndex, &fieldLine, &t);
    return levelAt(lineInfo(fieldIndex, fieldLine), t);
}

void Camera::rawLine(const LineSampling& sampling, int64_t fieldIndex, int fieldLine, uint8_t* out,
                     uint64_t* rng) const
{
    int width = std::max(sampling.width, 0);
    std::vector<double> mv(width);
    LineInfo li = lineInfo(fieldIndex, fieldLine);
    for (int x = 0; x < width; ++x) {
        int64_t fi = fieldIndex;
        int fl = fieldLine;
        double t = sampling.startSample + x * sampling.step;
        normalise(&fi, &fl, &t);
        if (fi != li.fieldIndex || fl != li.fieldLine)
            li = lineInfo(fi, fl);
        mv[x] = levelAt(li, t);
    }
    lowPass(mv, alphaFor(settings_.bandwidthMHz * 1e6, kSampleRateHz / std::max(sampling.step, 0.01)));
    for (int x = 0; x < width; ++x) {
        double code = adcLevel(mv[x] + gaussian(rng) * settings_.noiseMv);
        out[x] = static_cast<uint8_t>(code <= 0 ? 0 : code >= 255 ? 255 : static_cast<int>(code + 0.5));
    }
}

} // namespace zel::hw
