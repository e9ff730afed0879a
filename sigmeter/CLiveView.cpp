/*
 * Takes grey, YUYV and RGB pictures and brings them to the screen by one of two ways: loaded into
 * a DirectDraw surface, or scaled into a bitmap that is copied to the window's picture. On the
 * window path Show scales under lock_ and posts one Present to the application loop, which copies
 * the bitmap, so the caller's thread does not touch the window's picture. Notices use the same
 * bitmap and stand until a picture replaces them. A stored picture lets Redraw repeat it without a
 * new frame.
 */
#include "sigmeter/CLiveView.h"

#include <algorithm>

#include "platform/ui/ddraw/ddraw.h"
#include "platform/ui/vcl/application.h"
#include "sigmeter/CDDrawView.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CGraphWnd.h"
#include "sigmeter/MeterPaint.h"

namespace {

int BytesPerPixel(CLiveView::Form form) {
    return form == CLiveView::Form::Grey ? 1 : form == CLiveView::Form::Yuyv ? 2 : 3;
}

// Rows are packed without padding; the product is formed in size_t, so large pictures do not
// overflow an int.
size_t Bytes(CLiveView::Form form, int width, int height) {
    return size_t(width) * size_t(height) * size_t(BytesPerPixel(form));
}

// Grows a buffer to `bytes`; it never shrinks, so that a steady stream of pictures allocates nothing.
uint8_t* Room(std::vector<uint8_t>& buffer, size_t bytes) {
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    // The buffer may be larger than the picture, so its size says nothing about the content, and
    // the pointer holds until a larger request.
    return buffer.data();
}

// Pixel x of a packed 4:2:2 row of `width` pixels: Y of its own, U and V of its pair. The last
// pixel of an odd-width row has no V of its own and takes the previous pair's (none: neutral).
uint32_t YuyvPixel(const uint8_t* row, int x, int width) {
    // Pixel 5 belongs to the pair at byte 8: its Y is byte 10, U byte 9 and V byte 11.
    const uint8_t* pair = row + size_t(x & ~1) * 2;
    const int y = pair[(x & 1) * 2], u = pair[1];
    // Asks whether the pair's second pixel exists: in a row of 5, pixel 4 fails (5 < 5), and its V
    // is read from byte 7, in the pair before.
    if ((x | 1) < width)
        return zel::ui::ddraw::yuvToArgb(y, u, pair[3]);
    return zel::ui::ddraw::yuvToArgb(y, u, x >= 2 ? pair[-1] : 128);
}

} // namespace

// Tells a Present still waiting in the loop to do nothing. Nothing else orders the two, so the
// view has to be destroyed on the thread that runs the posted work.
CLiveView::~CLiveView() {
    *alive_ = false;
}

// Takes the nearest source pixel at or before the position, without blending: 720 columns shown in
// 360 use 0, 2, 4 and so on. The output is opaque ARGB, and an empty picture or bitmap is left
// alone.
void CLiveView::Scale(Form form, const uint8_t* picture, int width, int height, zel::ui::Bitmap& out) {
    const int ow = out.width(), oh = out.height();
    if (ow <= 0 || oh <= 0 || width <= 0 || height <= 0)
        return;
    // The column mapping is the same for all rows, so its divisions are done once.
    std::vector<int> columns(static_cast<size_t>(ow));
    for (int x = 0; x < ow; ++x)
        columns[size_t(x)] = int(int64_t(x) * width / ow);
    const size_t stride = size_t(width) * size_t(BytesPerPixel(form));
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = picture + size_t(int64_t(y) * height / oh) * stride;
        uint32_t* to = out.row(y);
        for (int x = 0; x < ow; ++x) {
            const int sx = columns[size_t(x)];
            switch (form) {
            case Form::Grey: {
                const uint32_t g = row[sx];
                to[x] = 0xFF000000u | g << 16 | g << 8 | g;
                break;
            }
            case Form::Yuyv:
                to[x] = YuyvPixel(row, sx, width);
                break;
            case Form::Rgb: {
                // The bytes lie in memory as blue, green, red.
                const uint8_t* p = row + size_t(sx) * 3;
                to[x] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                break;
            }
            }
        }
    }
}

// Draws into the picture it is given, so callers choose a buffer that may be changed; points
// outside are dropped.
void CLiveView::Mark(Form form, uint8_t* picture, int width, int height) {
    const int bpp = BytesPerPixel(form);
    auto put = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        uint8_t* p = picture + (size_t(y) * size_t(width) + size_t(x)) * size_t(bpp);
        if (form == Form::Grey)
            p[0] = 255;
        else if (form == Form::Yuyv)
            p[0] = 20, p[1] = 40;
        else
            p[0] = 20, p[1] = 255, p[2] = 20;
    };
    // Four lines, each two rows thick: at a height of 480 they start at 160, 192, 288 and 320.
    for (int start : {height / 3, height * 4 / 10, height * 6 / 10, height - height / 3})
        for (int y = start; y < start + 2; ++y)
            for (int x = 0; x < width; ++x)
                put(x, y);
    // A cross at the centre with arms a twelfth of the picture long: at a width of 720 the bar
    // runs from 330 to 389.
    for (int x = width / 2 - width / 24; x < width / 2 - width / 24 + width / 12; ++x)
        put(x, height / 2);
    for (int y = height / 2 - height / 24; y < height / 2 - height / 24 + height / 12; ++y)
        put(width / 2, y);
}

void CLiveView::SetTargetRect(const zel::ui::mfc::CRect& r) {
    std::lock_guard hold(lock_);
    target_ = r;
}

// Storing works without showing, so Redraw can later bring up a picture that was not drawn. lock_
// is held throughout, and DrawDirect and DrawByWindow rely on that instead of locking.
void CLiveView::Show(Form form, const uint8_t* picture, int width, int height, bool show, bool store) {
    if (!picture || width <= 0 || height <= 0)
        return;
    std::lock_guard hold(lock_);
    uint8_t* own = nullptr;
    if (store) {
        last_.assign(picture, picture + Bytes(form, width, height));
        lastForm_ = form, lastWidth_ = width, lastHeight_ = height;
        // A stored copy serves for drawing too, so the marks go into last_ itself and no second
        // copy is made.
        own = last_.data();
    }
    if (!show)
        return;
    if (!own) { // the marks go into a copy: the caller's picture stays as it is
        own = Room(copy_, Bytes(form, width, height));
        std::copy(picture, picture + Bytes(form, width, height), own);
    }
    if (directDraw_)
        DrawDirect(form, own, width, height);
    else
        DrawByWindow(form, own, width, height);
}

// Prepares the picture and leaves the window's own bitmap to PresentScaled; while the graph is
// visible nothing is prepared.
void CLiveView::DrawByWindow(Form form, uint8_t* picture, int width, int height) {
    if (!window_ || window_->GraphVisible())
        return;
    if (marks_)
        Mark(form, picture, width, height);
    zel::ui::mfc::CRect r{};
    window_->GetClientRect(&r);
    if (scaled_.width() != r.Width() || scaled_.height() != r.Height())
        scaled_.resize(r.Width(), r.Height());
    Scale(form, picture, width, height, scaled_);
    fresh_ = true;
    noticeUp_ = false;
    // Counts pictures prepared, while drawn_ counts those that got through: several prepared
    // before the loop runs end as one drawing.
    ++shown_;
    PostPresent();
}

// Returns false when the surface is not ready, not loaded or not shown; the notice and the counter
// then stay as they were.
bool CLiveView::DrawDirect(Form form, uint8_t* picture, int width, int height) {
    if (!ddraw_ || !ddraw_->IsReady())
        return false;
    bool loaded = false;
    if (form == Form::Rgb) {
        // RGB reaches the surface as YUYV; the marks are drawn after the conversion, so the RGB
        // picture keeps none.
        uint8_t* yuyv = Room(converted_, Bytes(Form::Yuyv, width, height));
        CFrameStore::BgrToYuyv(picture, yuyv, width, height);
        if (marks_)
            Mark(Form::Yuyv, yuyv, width, height);
        loaded = ddraw_->LoadSurface(1, yuyv, width, height, true);
    } else {
        if (marks_)
            Mark(form, picture, width, height);
        loaded = ddraw_->LoadSurface(1, picture, width, height, form == Form::Yuyv);
    }
    if (!loaded || !ddraw_->ShowSurface(1, width, height, target_))
        return false;
    noticeUp_ = false; // the dialog puts the key back over the notice
    ++drawn_;
    return true;
}

void CLiveView::PostPresent() {
    zel::ui::vcl::TApplication* loop = zel::ui::vcl::Application;
    // At most one Present waits in the loop, however fast pictures come; the loop is tested first,
    // so without one the flag is not left raised.
    if (!loop || presentPosted_.exchange(true))
        return;
    loop->post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (auto a = alive.lock(); a && *a) {
            // Lowered before presenting, so that a picture prepared meanwhile can post again.
            presentPosted_ = false;
            Present();
        }
    });
}

void CLiveView::ShowYuyvFrame(const uint8_t* p, int w, int h, bool show, bool store) {
    Show(Form::Yuyv, p, w, h, show, store);
}
void CLiveView::ShowGreyFrame(const uint8_t* p, int w, int h, bool show, bool store) {
    Show(Form::Grey, p, w, h, show, store);
}
void CLiveView::ShowRgbFrame(const uint8_t* p, int w, int h, bool show, bool store) {
    Show(Form::Rgb, p, w, h, show, store);
}

void CLiveView::ShowNotDrawn() {
    ShowNotice(Notice::NotDrawn);
}

void CLiveView::ShowNoServer() {
    ShowNotice(Notice::NoServer);
}

void CLiveView::ShowNoPictures() {
    ShowNotice(Notice::NoPictures);
}

std::vector<std::string> CLiveView::NoticeLines(Notice notice) {
    if (notice == Notice::NotDrawn)
        return {"Изображение платы видеоввода не выводится,", "сигнал измеряется"};
    return {notice == Notice::NoServer ? kNoServerText : kNoPicturesText};
}

std::string CLiveView::NoticeShown() const {
    std::lock_guard hold(lock_);
    std::string text;
    if (noticeUp_)
        for (const std::string& line : NoticeLines(notice_))
            text += (text.empty() ? "" : " ") + line;
    return text;
}

void CLiveView::ShowNotice(Notice notice) {
    std::lock_guard hold(lock_);
    // Pictures that come but are not drawn are told on the window path only; a source that went
    // silent is told over the overlay's key as well, which takes the overlay's last picture away.
    if ((directDraw_ && notice == Notice::NotDrawn) || !window_ || window_->GraphVisible()) {
        noticeUp_ = false;
        return;
    }
    zel::ui::mfc::CRect r{};
    window_->GetClientRect(&r);
    // The same notice at the same size is already in the bitmap, so repeated calls draw and post
    // nothing.
    if (r.Width() <= 0 || r.Height() <= 0 ||
        (noticeUp_ && notice_ == notice && scaled_.width() == r.Width() && scaled_.height() == r.Height()))
        return;
    notice_ = notice;
    scaled_.resize(r.Width(), r.Height());
    DrawNotice();
    noticeUp_ = true;
    fresh_ = true;
    PostPresent();
}

// Overwrites scaled_, the bitmap that pictures use, so the caller holds lock_.
void CLiveView::DrawNotice() {
    const int w = scaled_.width(), h = scaled_.height();
    zel::ui::Canvas c(scaled_);
    c.Brush.Color = 0x000000;
    c.FillRect(zel::ui::Rect(0, 0, w, h));
    sgm::SetFont(c, 17, 500, 0xFFFFFF);
    const std::vector<std::string> lines = NoticeLines(notice_);
    // Centres the block of lines: at a height of 400 one line starts at 192, two at 180 and 204.
    int y = h / 2 - 8 - 12 * (int(lines.size()) - 1);
    for (const std::string& line : lines) {
        sgm::Text(c, w / 2, y, line, sgm::Align::Centre);
        y += 24;
    }
}

// The lock is dropped before RedrawByWindow, which takes it itself.
bool CLiveView::Redraw() {
    {
        std::lock_guard hold(lock_);
        // A notice standing on the DirectDraw path covers the key, not the overlay's last picture.
        if (directDraw_ && !noticeUp_)
            return !last_.empty() && DrawDirect(lastForm_, last_.data(), lastWidth_, lastHeight_);
    }
    return RedrawByWindow();
}

// Scales the stored picture, or draws the notice, for the window's present size and copies it at
// once, without going through the loop.
bool CLiveView::RedrawByWindow() {
    {
        std::lock_guard hold(lock_);
        if ((last_.empty() && !noticeUp_) || !window_ || window_->GraphVisible())
            return false;
        zel::ui::mfc::CRect r{};
        window_->GetClientRect(&r);
        if (scaled_.width() != r.Width() || scaled_.height() != r.Height())
            scaled_.resize(r.Width(), r.Height());
        if (noticeUp_) { // the notice stands in front of any older picture
            DrawNotice();
        } else {
            // The marks go into the stored picture; drawing them over earlier ones gives the same
            // pixels.
            if (marks_)
                Mark(lastForm_, last_.data(), lastWidth_, lastHeight_);
            Scale(lastForm_, last_.data(), lastWidth_, lastHeight_, scaled_);
        }
        fresh_ = true;
    }
    return PresentScaled();
}

// On the DirectDraw path only a notice goes through the window.
bool CLiveView::Present() {
    if (directDraw_) {
        std::lock_guard hold(lock_);
        if (!noticeUp_) // the overlay shows the pictures
            return false;
    }
    return PresentScaled();
}

bool CLiveView::PresentScaled() {
    if (!window_ || window_->GraphVisible())
        return false;
    std::lock_guard hold(lock_);
    zel::ui::Bitmap& screen = window_->Picture();
    // After a resize the bitmap no longer fits and is not drawn; fresh_ stays set, and the next
    // picture or Redraw scales anew. Clearing fresh_ after a drawing keeps one picture from being
    // drawn and counted twice.
    if (screen.empty() || !fresh_ || scaled_.width() != screen.width() || scaled_.height() != screen.height())
        return false;
    zel::ui::Canvas(screen).Draw(0, 0, scaled_);
    fresh_ = false;
    ++drawn_;
    return true;
}
