/*
 * Brings pictures to the screen through DirectDraw in two steps: LoadSurface copies one into a
 * work surface, and ShowSurface scales that surface into the overlay. Both refuse to run until
 * Init has succeeded and CreateOverlay has made the overlay, in that order. When a surface turns
 * out to be lost, all are restored and the current picture is given up with false, so a later
 * picture can be drawn.
 */
#include "sigmeter/CDDrawView.h"

#include <cstring>

using namespace zel::ui::ddraw;
using zel::ui::mfc::CRect;

CDDrawView::~CDDrawView() {
    // The overlay is hidden while the primary still exists. The members then go in reverse order
    // of declaration, so the view lets go of its surfaces before the DirectDraw object.
    ready_ = false;
    if (overlay_ && primary_)
        overlay_->UpdateOverlay(nullptr, primary_.get(), nullptr, DDOVER_HIDE, nullptr);
}

bool CDDrawView::Init() {
    if (DirectDraw::Create(&directDraw_) != DD_OK)
        return false;
    // Made before the main dialog: the cooperative level is set for no window.
    if (directDraw_->SetCooperativeLevel(owner_, DDSCL_NORMAL) != DD_OK)
        return false;
    if (directDraw_->CreateSurface(SurfaceDesc{SurfaceKind::Primary}, &primary_) != DD_OK)
        return false;
    for (auto& surface : work_)
        if (directDraw_->CreateSurface(SurfaceDesc{SurfaceKind::OffscreenPlain, kWorkWidth, kWorkHeight},
                                       &surface) != DD_OK)
            return false;
    // Set only after the last work surface is made; an Init that stops earlier leaves the view not
    // ready.
    ready_ = true;
    return true;
}

bool CDDrawView::CreateOverlay(int width, int height) {
    if (!directDraw_ || overlay_)
        return false;
    if (directDraw_->CreateSurface(SurfaceDesc{SurfaceKind::Overlay, width, height}, &overlay_) != DD_OK)
        return false;
    overlayRect_ = CRect{0, 0, width, height};
    return true;
}

Surface* CDDrawView::Work(int index) const {
    // Indexes count from 1: index 4 is work_[3], while 0 and 5 give null, which the callers
    // refuse.
    return index >= 1 && index <= kWorkSurfaces ? work_[size_t(index - 1)].get() : nullptr;
}

bool CDDrawView::LoadSurface(int index, const uint8_t* picture, int width, int height, bool packed) {
    Surface* surface = Work(index);
    if (!ready_ || !overlay_ || !picture || !surface)
        return false;
    if (width <= 0 || height <= 0 || width > kWorkWidth || height > kWorkHeight)
        return false;
    Locked memory;
    if (const HRESULT locked = surface->Lock(&memory); locked != DD_OK) {
        // A lost surface cannot be locked either: restored here, or no picture would show again.
        if (locked == DDERR_SURFACELOST)
            directDraw_->RestoreAllSurfaces();
        return false;
    }
    for (int y = 0; y < height; ++y) {
        // The surface's rows are pitch bytes apart, which may be more than width * 2, while the
        // source rows follow each other without gaps. Hence the copy goes row by row.
        uint8_t* row = memory.bits + size_t(y) * size_t(memory.pitch);
        if (packed) {
            std::memcpy(row, picture + size_t(y) * size_t(width) * 2, size_t(width) * 2);
            continue;
        }
        const uint8_t* grey = picture + size_t(y) * size_t(width);
        // Grey bytes 10, 20 become 10, 0x80, 20, 0x80.
        for (int x = 0; x < width; ++x)
            row[2 * x] = grey[x], row[2 * x + 1] = 0x80;
    }
    surface->Unlock();
    return true;
}

bool CDDrawView::ShowSurface(int index, int width, int height, CRect r) {
    Surface* surface = Work(index);
    if (!ready_ || !overlay_ || !surface || width <= 0 || height <= 0 || r.Width() <= 0 || r.Height() <= 0)
        return false;
    // The part of the picture that falls on the screen; the cuts use the window's whole size, so the
    // visible part keeps the picture's scale.
    const int64_t rw = r.Width(), rh = r.Height();
    Rect source{0, 0, width, height};
    Rect target{r.left, r.top, r.right, r.bottom};
    const CRect& o = overlayRect_;
    // Each cut is converted to picture pixels. A picture 800 wide shown 400 wide at left -100
    // loses 100 * 800 / 400 = 200 source columns, and the target starts at 0.
    if (target.left < 0)
        source.left = int32_t(-int64_t(target.left) * width / rw), target.left = 0;
    if (target.top < 0)
        source.top = int32_t(-int64_t(target.top) * height / rh), target.top = 0;
    if (target.right > o.right)
        source.right = int32_t(width - (target.right - o.right) * width / rw), target.right = o.right;
    if (target.bottom > o.bottom)
        source.bottom = int32_t(height - (target.bottom - o.bottom) * height / rh), target.bottom = o.bottom;
    const HRESULT blitted = overlay_->Blt(&target, surface, &source);
    if (blitted == DDERR_SURFACELOST) {
        directDraw_->RestoreAllSurfaces();
        return false;
    }
    if (blitted != DD_OK)
        return false;
    const Rect whole{o.left, o.top, o.right, o.bottom};
    OverlayFx fx;
    // The key is passed on each call, so a new SetColourKey value takes effect with the next
    // picture shown.
    fx.destColorKey = ColorKey{key_, 0};
    return overlay_->UpdateOverlay(nullptr, primary_.get(), &whole,
                                   DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE | DDOVER_DDFX, &fx) == DD_OK;
}
