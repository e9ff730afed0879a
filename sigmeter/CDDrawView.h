#pragma once
// The live view's DirectDraw path: pictures go into 4:2:2 work surfaces of 1920 x 1080 and are
// blitted, scaled, into an overlay the size of the desktop, which shows through wherever the
// picture window is filled with the colour key.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/ui/ddraw/ddraw.h"
#include "platform/ui/mfc/afxwin.h"

class CDDrawView {
  public:
    static constexpr int kWorkWidth = 1920, kWorkHeight = 1080, kWorkSurfaces = 4;
    static constexpr uint32_t kColourKey = 0x101110;

    CDDrawView() = default;
    ~CDDrawView();
    CDDrawView(const CDDrawView&) = delete;
    CDDrawView& operator=(const CDDrawView&) = delete;

    // DirectDraw on the default display, its primary and work surfaces; false on the first failure.
    bool Init();
    bool IsReady() const { return ready_; }
    void SetOwnerWindow(uint64_t window) { owner_ = window; }
    void SetColourKey(uint32_t key) { key_ = key; }
    uint32_t ColourKey() const { return key_; }
    // The overlay, once, when DirectDraw was made.
    bool CreateOverlay(int width, int height);
    // Copies a picture into work surface `index` (1..4): packed 4:2:2, or grey as luma with neutral
    // chroma. Pictures larger than a work surface are refused.
    bool LoadSurface(int index, const uint8_t* picture, int width, int height, bool packed);
    // Blits a work surface into the overlay at `r` (screen), clipped against the overlay, and shows it.
    bool ShowSurface(int index, int width, int height, zel::ui::mfc::CRect r);

  private:
    zel::ui::ddraw::Surface* Work(int index) const;

    bool ready_ = false;
    uint64_t owner_ = 0;
    uint32_t key_ = kColourKey;
    std::unique_ptr<zel::ui::ddraw::DirectDraw> directDraw_;
    std::shared_ptr<zel::ui::ddraw::Surface> primary_, overlay_;
    std::array<std::shared_ptr<zel::ui::ddraw::Surface>, kWorkSurfaces> work_;
    zel::ui::mfc::CRect overlayRect_{};
};
