/*
 * Keeps a software display: surfaces hold packed 4:2:2 pixels in ordinary memory, and one
 * process-wide Display records which of them is the overlay, where it lies and under which key. A
 * caller creates a DirectDraw, makes surfaces with CreateSurface, fills them through Lock and
 * Unlock or Blt, and shows one with UpdateOverlay. composeOverlay then converts the overlay's
 * pixels into a window's bitmap, and overlayStamp tells whether a redraw may be due. Where both
 * locks are needed, the display's lock is taken before a surface's.
 */
#include "platform/ui/ddraw/ddraw.h"

#include "platform/ui/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace zel::ui::ddraw {
namespace {

// Display memory rows are wider than the picture, so that a caller who ignores the pitch shows
// a sheared picture, as on real boards.
int32_t PitchFor(int width) {
    // Rounds the row's 2 bytes per pixel up to a multiple of 256 and adds 256 more, so the pitch
    // always exceeds 2 * width: width 640 gives 1280 + 256 = 1536, width 100 gives 256 + 256 =
    // 512.
    return ((2 * width + 255) & ~255) + 256;
}

inline uint8_t Clip(int v) {
    return uint8_t(std::clamp(v, 0, 255));
}

// What the display shows: its surfaces (for a mode change) and the overlay over the primary.
struct Display {
    std::mutex lock;
    std::vector<std::weak_ptr<Surface>> surfaces;
    std::weak_ptr<Surface> overlay;
    const Surface* overlayRaw = nullptr;
    Rect source, destination;
    bool keyed = false;
    uint32_t key = 0;
    // Atomic because Blt raises it while holding only surface locks. It starts at 1, which leaves
    // 0 free for overlayStamp to mean that no overlay shows.
    std::atomic<uint64_t> stamp{1};
};

Display& TheDisplay() {
    static Display d;
    return d;
}

bool Empty(const Rect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

} // namespace

uint32_t yuvToArgb(int y, int u, int v) {
    // Fixed point with 8 fractional bits; adding 128 rounds before the shift. Black (16, 128, 128)
    // gives 0 in each channel; white (235, 128, 128) gives 219 * 298 = 65262, and (65262 + 128) >>
    // 8 = 255. Other combinations can fall outside 0..255, hence Clip.
    const int c = (y - 16) * 298, d = u - 128, e = v - 128;
    const int r = (c + 409 * e + 128) >> 8, g = (c - 100 * d - 208 * e + 128) >> 8,
              b = (c + 516 * d + 128) >> 8;
    return 0xFF000000u | uint32_t(Clip(r)) << 16 | uint32_t(Clip(g)) << 8 | Clip(b);
}

bool available() {
    const char* v = std::getenv("ZEL_DIRECTDRAW");
    const std::string s = v ? v : "";
    return s != "0" && s != "off";
}

// ------------------------------------------------------------------------------------- Surface

Surface::Surface(const SurfaceDesc& desc, int width, int height)
    : desc_(desc), width_(width), height_(height),
      pitch_(desc.kind == SurfaceKind::Primary ? 0 : PitchFor(width)) {
    desc_.width = width, desc_.height = height;
    // Black in 4:2:2: luma 16, chroma 128.
    memory_.resize(size_t(pitch_) * size_t(height));
    for (size_t i = 0; i < memory_.size(); i += 2)
        memory_[i] = 16, memory_[i + 1] = 128;
}

// Refusing empty rectangles also matters for the scaling in Blt and composeOverlay, which divides
// by the destination's width and height.
bool Surface::Inside(const Rect& r) const {
    return !Empty(r) && r.left >= 0 && r.top >= 0 && r.right <= width_ && r.bottom <= height_;
}

HRESULT Surface::Lock(Locked* out) {
    if (!out)
        return DDERR_INVALIDPARAMS;
    if (desc_.kind == SurfaceKind::Primary)
        return DDERR_UNSUPPORTED; // the screen image belongs to the window layer
    // Taken without a guard because the mutex stays held after a successful return, until Unlock;
    // the lost path must release it itself. The mutex is not recursive, so a thread must unlock
    // the surface before it calls Lock, Blt or Restore on it.
    lock_.lock();
    if (lost_) {
        lock_.unlock();
        return DDERR_SURFACELOST;
    }
    locked_ = true;
    *out = Locked{memory_.data(), pitch_, width_, height_};
    return DD_OK;
}

HRESULT Surface::Unlock() {
    if (!locked_)
        return DDERR_GENERIC;
    // Cleared while the mutex is still held: after the release another thread's Lock may already
    // have set the flag for itself.
    locked_ = false;
    lock_.unlock();
    return DD_OK;
}

HRESULT Surface::Blt(const Rect* destination, Surface* source, const Rect* sourceRect) {
    if (!source || desc_.kind == SurfaceKind::Primary || source->desc_.kind == SurfaceKind::Primary)
        return DDERR_UNSUPPORTED;
    const Rect d = destination ? *destination : Rect{0, 0, width_, height_};
    const Rect s = sourceRect ? *sourceRect : Rect{0, 0, source->width_, source->height_};
    if (!Inside(d) || !source->Inside(s))
        return DDERR_INVALIDRECT;
    // std::lock takes both mutexes without deadlock when two threads blit between the same
    // surfaces in opposite directions. A blit within one surface must lock its single mutex just
    // once.
    std::unique_lock<std::mutex> mine(lock_, std::defer_lock), theirs(source->lock_, std::defer_lock);
    if (source == this)
        mine.lock();
    else
        std::lock(mine, theirs);
    if (lost_ || source->lost_)
        return DDERR_SURFACELOST;
    const int dw = d.width(), dh = d.height(), sw = s.width(), sh = s.height();
    // For each destination column the source bytes of its luma and of the chroma it carries (U in
    // even columns, V in odd ones) from the nearest pixel's pair.
    columns_.resize(size_t(dw) * 2);
    for (int x = 0; x < dw; ++x) {
        // Source pixel 5 shares bytes 8 to 11 (Y U Y V) with pixel 4: its luma is byte 10, and
        // destination column 3, being odd, takes V from byte 8 + 1 + 2 = 11. The parity comes from
        // dx, not x, so U and V stay in their places when the rectangle starts at an odd column.
        const int sx = s.left + int(int64_t(x) * sw / dw), dx = d.left + x;
        columns_[2 * size_t(x)] = 2 * sx;
        columns_[2 * size_t(x) + 1] = (sx & ~1) * 2 + 1 + (dx & 1) * 2;
    }
    for (int y = 0; y < dh; ++y) {
        const uint8_t* from =
            source->memory_.data() + size_t(s.top + int64_t(y) * sh / dh) * size_t(source->pitch_);
        uint8_t* to = memory_.data() + size_t(d.top + y) * size_t(pitch_) + 2 * size_t(d.left);
        const int32_t* column = columns_.data();
        for (int x = 0; x < dw; ++x, to += 2, column += 2)
            to[0] = from[column[0]], to[1] = from[column[1]];
    }
    // Raised without the display's lock: composeOverlay takes that lock first and the surface's
    // second, so waiting for it here, with surface locks held, could deadlock.
    if (desc_.kind == SurfaceKind::Overlay)
        ++TheDisplay().stamp;
    return DD_OK;
}

HRESULT Surface::UpdateOverlay(const Rect* sourceRect, Surface* primary, const Rect* destination,
                               uint32_t flags, const OverlayFx* fx) {
    if (desc_.kind != SurfaceKind::Overlay || !primary || primary->desc_.kind != SurfaceKind::Primary)
        return DDERR_INVALIDPARAMS;
    if (lost_ || primary->lost_)
        return DDERR_SURFACELOST;
    Display& display = TheDisplay();
    std::lock_guard hold(display.lock);
    if (flags & DDOVER_HIDE) {
        if (display.overlayRaw == this)
            display.overlay.reset(), display.overlayRaw = nullptr;
        ++display.stamp;
        return DD_OK;
    }
    if (!(flags & DDOVER_SHOW))
        return DDERR_INVALIDPARAMS;
    const Rect s = sourceRect ? *sourceRect : Rect{0, 0, width_, height_};
    const Rect d = destination ? *destination : Rect{0, 0, primary->width_, primary->height_};
    if (!Inside(s) || !primary->Inside(d))
        return DDERR_INVALIDRECT;
    if ((flags & DDOVER_KEYDESTOVERRIDE) && !fx)
        return DDERR_INVALIDPARAMS;
    // The display needs a weak_ptr but the method has only `this`, so the owner is looked up among
    // the surfaces that CreateSurface registered.
    for (auto& w : display.surfaces)
        if (auto p = w.lock(); p.get() == this)
            display.overlay = p;
    display.overlayRaw = this;
    display.source = s, display.destination = d;
    display.keyed = (flags & DDOVER_KEYDESTOVERRIDE) != 0;
    display.key = display.keyed ? fx->destColorKey.low & 0xFFFFFF : 0;
    ++display.stamp;
    return DD_OK;
}

HRESULT Surface::IsLost() const {
    return lost_ ? DDERR_SURFACELOST : DD_OK;
}

HRESULT Surface::Restore() {
    std::lock_guard hold(lock_);
    lost_ = false;
    return DD_OK;
}

// ---------------------------------------------------------------------------------- DirectDraw

HRESULT DirectDraw::Create(std::unique_ptr<DirectDraw>* out) {
    if (!out)
        return DDERR_INVALIDPARAMS;
    if (!available())
        return DDERR_UNSUPPORTED;
    out->reset(new DirectDraw());
    return DD_OK;
}

HRESULT DirectDraw::SetCooperativeLevel(uint64_t, uint32_t flags) {
    // Only the normal level: exclusive modes change the display, which a desktop window never does here.
    return flags & DDSCL_NORMAL ? DD_OK : DDERR_INVALIDPARAMS;
}

HRESULT DirectDraw::CreateSurface(const SurfaceDesc& desc, std::shared_ptr<Surface>* out) {
    if (!out)
        return DDERR_INVALIDPARAMS;
    int w = desc.width, h = desc.height;
    if (desc.kind == SurfaceKind::Primary)
        w = kDisplayWidth, h = kDisplayHeight;
    else if (desc.fourCC != kFourCCYuy2 || w <= 0 || h <= 0 || w > 4096 || h > 4096 || w % 2)
        return DDERR_INVALIDPARAMS;
    try {
        auto surface = std::make_shared<Surface>(desc, w, h);
        Display& display = TheDisplay();
        std::lock_guard hold(display.lock);
        std::erase_if(display.surfaces, [](const std::weak_ptr<Surface>& s) { return s.expired(); });
        display.surfaces.push_back(surface);
        surfaces_.push_back(surface);
        *out = std::move(surface);
    } catch (const std::bad_alloc&) {
        return DDERR_OUTOFVIDEOMEMORY;
    }
    return DD_OK;
}

HRESULT DirectDraw::RestoreAllSurfaces() {
    for (auto& w : surfaces_)
        if (auto s = w.lock())
            s->Restore();
    return DD_OK;
}

// ----------------------------------------------------------------------------------- the screen

void loseSurfaces() {
    Display& display = TheDisplay();
    std::lock_guard hold(display.lock);
    for (auto& w : display.surfaces)
        if (auto s = w.lock()) {
            // Waits for a running blit or a held Lock, so the flag doesn't change in the midst of
            // either. The calling thread must hold no surface lock of its own.
            std::lock_guard surface(s->lock_);
            s->lost_ = true;
        }
    ++display.stamp;
}

uint64_t overlayStamp() {
    Display& display = TheDisplay();
    std::lock_guard hold(display.lock);
    return display.overlay.expired() ? 0 : display.stamp.load();
}

bool composeOverlay(Bitmap& pixels, int left, int top) {
    Display& display = TheDisplay();
    std::lock_guard hold(display.lock);
    const std::shared_ptr<Surface> overlay = display.overlay.lock();
    if (!overlay)
        return false;
    std::lock_guard surface(overlay->lock_);
    if (overlay->lost_)
        return true; // a lost overlay shows nothing until it is restored
    const Rect& d = display.destination;
    const Rect& s = display.source;
    const uint32_t key = display.key;
    const int y0 = std::max(0, d.top - top), y1 = std::min(pixels.height(), d.bottom - top);
    const int x0 = std::max(0, d.left - left), x1 = std::min(pixels.width(), d.right - left);
    // The key is 0x00BBGGRR but bitmap pixels are 0xAARRGGBB, so red and blue change places: key
    // 0x0000FF becomes 0xFF0000. Alpha is left out of the comparison.
    const uint32_t keyPixel = (key & 0xFF) << 16 | (key & 0xFF00) | key >> 16;
    const bool unscaled = s.width() == d.width() && s.height() == d.height();
    for (int y = y0; y < y1; ++y) {
        const int oy = s.top + int(int64_t(top + y - d.top) * s.height() / d.height());
        const uint8_t* row = overlay->memory_.data() + size_t(oy) * size_t(overlay->pitch_);
        uint32_t* to = pixels.row(y);
        for (int x = x0; x < x1; ++x) {
            if (display.keyed && (to[x] & 0xFFFFFF) != keyPixel)
                continue;
            const int ox = unscaled ? s.left + left + x - d.left
                                    : s.left + int(int64_t(left + x - d.left) * s.width() / d.width());
            // Each pair of pixels is four bytes, Y U Y V: for ox 5 the pair starts at byte 8, the
            // pixel's luma is pair[2], and both pixels share pair[1] and pair[3].
            const uint8_t* pair = row + size_t(ox & ~1) * 2;
            to[x] = yuvToArgb(pair[(ox & 1) * 2], pair[1], pair[3]);
        }
    }
    return true;
}

} // namespace zel::ui::ddraw
