#pragma once
// The live view drawn by the window path: each picture is turned into a 32-bit picture scaled to
// the picture window on the picture thread, and shown by the window's thread on its next turn.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ui/bitmap.h"
#include "sigmeter/MeterViews.h"

class CGraphWnd;

class CLiveView : public sgm::LiveView {
  public:
    enum class Form { Yuyv, Grey, Rgb };

    void SetWindow(CGraphWnd* window) { window_ = window; }
    void SetMarks(bool on) override { marks_ = on; }
    void ShowYuyvFrame(const uint8_t* picture, int width, int height, bool show, bool store) override;
    void ShowGreyFrame(const uint8_t* picture, int width, int height, bool show, bool store) override;
    void ShowRgbFrame(const uint8_t* picture, int width, int height, bool show, bool store) override;
    // Draws the last picture into the window now (the window's thread); false when there was none.
    bool Redraw();
    // Draws a picture that came since the last call (the window's thread).
    bool Present(bool again = false);
    // Pictures shown so far.
    uint64_t Shown() const { return shown_; }
    void SetDirectDraw(bool on) { directDraw_ = on; }
    bool DirectDraw() const { return directDraw_; }

    // A picture of `form` scaled to out's size, nearest neighbour (rows top-down, BGR for Rgb).
    static void Scale(Form form, const uint8_t* picture, int width, int height, zel::ui::Bitmap& out);

  private:
    void Show(Form form, const uint8_t* picture, int width, int height, bool show, bool store);
    void Mark(Form form, uint8_t* picture, int width, int height) const;

    CGraphWnd* window_ = nullptr;
    std::atomic<bool> marks_{false}, directDraw_{false};
    std::mutex lock_;
    zel::ui::Bitmap scaled_;
    bool fresh_ = false;
    std::vector<uint8_t> last_;
    Form lastForm_ = Form::Grey;
    int lastWidth_ = 0, lastHeight_ = 0;
    std::atomic<uint64_t> shown_{0};
};
