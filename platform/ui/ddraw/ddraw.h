#pragma once
// A DirectDraw-shaped display layer in software: the default display with its primary surface,
// off-screen and overlay surfaces of packed 4:2:2 ("YUY2"), locking with a pitch, scaled blits, and
// one overlay shown over the primary surface under a destination colour key. The screen image of
// the window layer (the Qt backend, and tests through composeOverlay) shows the overlay's pixels
// exactly where a window's pixel equals the key.
//
// Screen coordinates are the window layer's: a dialog's client area starts at its Left/Top.
// The layer is missing when the environment value ZEL_DIRECTDRAW is "0" or "off": creation then
// fails as on a display without DirectDraw support. loseSurfaces() stands for a display mode
// change: every surface answers DDERR_SURFACELOST until it is restored.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zel::ui {
class Bitmap;
}

namespace zel::ui::ddraw {

using HRESULT = int32_t;
inline constexpr HRESULT DD_OK = 0;
inline constexpr HRESULT DDERR_GENERIC = HRESULT(0x80004005u);
inline constexpr HRESULT DDERR_UNSUPPORTED = HRESULT(0x80004001u);
inline constexpr HRESULT DDERR_INVALIDPARAMS = HRESULT(0x80070057u);
inline constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT DDERR_INVALIDRECT = HRESULT(0x88760096u);
inline constexpr HRESULT DDERR_SURFACELOST = HRESULT(0x887601C2u);

inline constexpr uint32_t DDSCL_NORMAL = 0x8;
inline constexpr uint32_t DDOVER_HIDE = 0x200, DDOVER_KEYDESTOVERRIDE = 0x800, DDOVER_SHOW = 0x4000,
                          DDOVER_DDFX = 0x80000;
inline constexpr uint32_t kFourCCYuy2 = 'Y' | 'U' << 8 | 'Y' << 16 | uint32_t('2') << 24;

// The default display: the size of its primary surface.
inline constexpr int kDisplayWidth = 1024, kDisplayHeight = 768;

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

enum class SurfaceKind { Primary, OffscreenPlain, Overlay };
struct SurfaceDesc {
    SurfaceKind kind = SurfaceKind::OffscreenPlain;
    int width = 0, height = 0; // ignored for the primary surface (the display's size)
    uint32_t fourCC = kFourCCYuy2;
};

struct ColorKey {
    uint32_t low = 0, high = 0; // COLORREF 0x00BBGGRR; only `low` is compared
};
struct OverlayFx {
    ColorKey destColorKey;
};

// A locked surface: `pitch` bytes from one row to the next.
struct Locked {
    uint8_t* bits = nullptr;
    int32_t pitch = 0;
    int width = 0, height = 0;
};

class Surface {
  public:
    Surface(const SurfaceDesc& desc, int width, int height);
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // Waits until the surface can be locked; the memory stays this caller's until Unlock.
    HRESULT Lock(Locked* out);
    HRESULT Unlock();
    // Copies the source rectangle (the whole source when null) into the destination rectangle (the
    // whole surface when null), scaled to nearest pixels. Both surfaces are "YUY2".
    HRESULT Blt(const Rect* destination, Surface* source, const Rect* sourceRect);
    // An overlay surface: shows its source rectangle over `primary` at `destination`, with
    // DDOVER_SHOW and the key of `fx` under DDOVER_KEYDESTOVERRIDE; DDOVER_HIDE takes it away.
    HRESULT UpdateOverlay(const Rect* sourceRect, Surface* primary, const Rect* destination, uint32_t flags,
                          const OverlayFx* fx);
    HRESULT IsLost() const;
    HRESULT Restore();

    const SurfaceDesc& desc() const { return desc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int32_t pitch() const { return pitch_; }

  private:
    friend bool composeOverlay(Bitmap& pixels, int left, int top);
    friend void loseSurfaces();
    bool Inside(const Rect& r) const;

    SurfaceDesc desc_;
    int width_, height_;
    int32_t pitch_;
    std::vector<uint8_t> memory_;
    std::vector<int32_t> columns_; // a blit's column map (guarded by lock_)
    std::mutex lock_;              // held from Lock to Unlock, and during a blit
    bool locked_ = false;
    bool lost_ = false; // guarded by the display's lock
};

class DirectDraw {
  public:
    // DirectDraw on the default display; DDERR_UNSUPPORTED when the display has none.
    static HRESULT Create(std::unique_ptr<DirectDraw>* out);
    HRESULT SetCooperativeLevel(uint64_t window, uint32_t flags);
    HRESULT CreateSurface(const SurfaceDesc& desc, std::shared_ptr<Surface>* out);
    HRESULT RestoreAllSurfaces();

  private:
    DirectDraw() = default;
    std::vector<std::weak_ptr<Surface>> surfaces_;
};

// Whether DirectDraw can be created on this display now (the environment value above).
bool available();
// A display mode change: every surface of the process is lost.
void loseSurfaces();
// Puts the shown overlay into `pixels`, a window whose top-left pixel lies at (left, top) on the
// screen: every pixel equal to the key that lies under the overlay takes the overlay's colour.
// False (nothing changed) when no overlay is shown.
bool composeOverlay(Bitmap& pixels, int left, int top);
// Changes whenever what the shown overlay puts on the screen may have changed; 0 while none shows.
uint64_t overlayStamp();

// One pixel of packed 4:2:2 (BT.601 studio range) as 0xFFRRGGBB.
uint32_t yuvToArgb(int y, int u, int v);

} // namespace zel::ui::ddraw
