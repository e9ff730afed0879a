#pragma once
// The live view. The window path turns each picture into a 32-bit picture scaled to the picture
// window on the picture thread, and the window's thread shows it on its next turn. The DirectDraw
// path loads each picture into a 4:2:2 work surface and blits it into the overlay at the picture
// window's place on the screen, where the main dialog has filled the window with the colour key.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/mfc/afxwin.h"
#include "sigmeter/MeterViews.h"

class CGraphWnd;
class CDDrawView;

class CLiveView : public sgm::LiveView {
  public:
    enum class Form { Yuyv, Grey, Rgb };

    ~CLiveView() override;
    void SetWindow(CGraphWnd* window) { window_ = window; }
    void SetDDrawView(CDDrawView* view) { ddraw_ = view; }
    // The picture window's rectangle on the screen (renewed by the main dialog).
    void SetTargetRect(const zel::ui::mfc::CRect& r);
    void SetMarks(bool on) override { marks_ = on; }
    void ShowYuyvFrame(const uint8_t* picture, int width, int height, bool show, bool store) override;
    void ShowGreyFrame(const uint8_t* picture, int width, int height, bool show, bool store) override;
    void ShowRgbFrame(const uint8_t* picture, int width, int height, bool show, bool store) override;
    // Says in the picture window that the pictures that come are not drawn (once, until a picture is).
    void ShowNotDrawn() override;
    // Says in the picture window that no video server answers, or that ZelTest offers no pictures
    // (until a picture is drawn). These stand in front of the overlay too: a picture that no longer
    // comes is not shown as live on either path.
    void ShowNoServer();
    void ShowNoPictures();
    // The notice standing in the picture window, empty while a picture is shown.
    std::string NoticeShown() const;
    static constexpr const char* kNoServerText = "Видеосервер не отвечает";
    static constexpr const char* kNoPicturesText = "ZelTest не передает изображение";
    // Draws the last picture again on the active path, or the notice standing in front of it (the
    // window's thread); false when nothing was drawn.
    bool Redraw();
    // Draws the last picture on the window path whatever the switch (before a snapshot: the overlay is
    // not part of the screen image).
    bool RedrawByWindow();
    // Draws a picture that came since the last call on the window path (the window's thread).
    bool Present();
    // Pictures made ready for the window path so far.
    uint64_t Shown() const { return shown_; }
    // Pictures put on the screen so far, by either path.
    uint64_t Drawn() const { return drawn_; }
    void SetDirectDraw(bool on) { directDraw_ = on; }
    bool DirectDraw() const { return directDraw_; }

    // A picture of `form` scaled to out's size, nearest neighbour (rows top-down, BGR for Rgb).
    static void Scale(Form form, const uint8_t* picture, int width, int height, zel::ui::Bitmap& out);
    // The measuring marks drawn into a picture of `form`.
    static void Mark(Form form, uint8_t* picture, int width, int height);

  private:
    void Show(Form form, const uint8_t* picture, int width, int height, bool show, bool store);
    // The drawing of both paths, under lock_; `picture` may take the marks.
    void DrawByWindow(Form form, uint8_t* picture, int width, int height);
    bool DrawDirect(Form form, uint8_t* picture, int width, int height);
    // Asks the window's thread to present the picture just made ready (once until it has).
    void PostPresent();
    bool PresentScaled();
    enum class Notice { NotDrawn, NoServer, NoPictures };
    void ShowNotice(Notice notice);
    static std::vector<std::string> NoticeLines(Notice notice);
    // The notice standing into scaled_, at its size.
    void DrawNotice();

    CGraphWnd* window_ = nullptr;
    CDDrawView* ddraw_ = nullptr;
    std::atomic<bool> marks_{false}, directDraw_{false}, presentPosted_{false};
    // The picture threads write the last picture while the window's thread draws it again.
    mutable std::mutex lock_;
    zel::ui::mfc::CRect target_{};
    zel::ui::Bitmap scaled_;
    bool fresh_ = false, noticeUp_ = false;
    Notice notice_ = Notice::NotDrawn;
    std::vector<uint8_t> last_, converted_, copy_;
    Form lastForm_ = Form::Grey;
    int lastWidth_ = 0, lastHeight_ = 0;
    std::atomic<uint64_t> shown_{0}, drawn_{0};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
