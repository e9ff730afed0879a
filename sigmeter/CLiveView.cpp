#include "sigmeter/CLiveView.h"

#include <algorithm>

#include "sigmeter/CGraphWnd.h"

namespace {

inline uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }

inline uint32_t FromYuv(int y, int u, int v) {
    const int c = (y - 16) * 298, d = u - 128, e = v - 128;
    const int r = (c + 409 * e + 128) >> 8, g = (c - 100 * d - 208 * e + 128) >> 8, b = (c + 516 * d + 128) >> 8;
    return 0xFF000000u | uint32_t(Clip(r)) << 16 | uint32_t(Clip(g)) << 8 | Clip(b);
}

int BytesPerPixel(CLiveView::Form form) {
    return form == CLiveView::Form::Grey ? 1 : form == CLiveView::Form::Yuyv ? 2 : 3;
}

} // namespace

void CLiveView::Scale(Form form, const uint8_t* picture, int width, int height, zel::ui::Bitmap& out) {
    const int ow = out.width(), oh = out.height();
    if (ow <= 0 || oh <= 0 || width <= 0 || height <= 0)
        return;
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
            case Form::Yuyv: {
                const uint8_t* pair = row + size_t(sx & ~1) * 2;
                to[x] = FromYuv(pair[(sx & 1) * 2], pair[1], pair[3]);
                break;
            }
            case Form::Rgb: {
                const uint8_t* p = row + size_t(sx) * 3;
                to[x] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                break;
            }
            }
        }
    }
}

void CLiveView::Mark(Form form, uint8_t* picture, int width, int height) const {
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
    for (int start : {height / 3, height * 4 / 10, height * 6 / 10, height - height / 3})
        for (int y = start; y < start + 2; ++y)
            for (int x = 0; x < width; ++x)
                put(x, y);
    for (int x = width / 2 - width / 24; x < width / 2 - width / 24 + width / 12; ++x)
        put(x, height / 2);
    for (int y = height / 2 - height / 24; y < height / 2 - height / 24 + height / 12; ++y)
        put(width / 2, y);
}

void CLiveView::Show(Form form, const uint8_t* picture, int width, int height, bool show, bool store) {
    if (!picture || width <= 0 || height <= 0)
        return;
    std::lock_guard hold(lock_);
    if (store) {
        last_.assign(picture, picture + size_t(width) * size_t(height) * size_t(BytesPerPixel(form)));
        lastForm_ = form, lastWidth_ = width, lastHeight_ = height;
        if (marks_)
            Mark(form, last_.data(), width, height);
        picture = last_.data();
    }
    if (!show || !window_ || window_->GraphVisible())
        return;
    zel::ui::mfc::CRect r{};
    window_->GetClientRect(&r);
    if (scaled_.width() != r.Width() || scaled_.height() != r.Height())
        scaled_.resize(r.Width(), r.Height());
    Scale(form, picture, width, height, scaled_);
    fresh_ = true;
    ++shown_;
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

bool CLiveView::Redraw() { return Present(true); }

bool CLiveView::Present(bool again) {
    if (!window_ || window_->GraphVisible())
        return false;
    std::lock_guard hold(lock_);
    zel::ui::Bitmap& screen = window_->Picture();
    if (screen.empty())
        return false;
    if (again && !last_.empty()) {
        if (scaled_.width() != screen.width() || scaled_.height() != screen.height())
            scaled_.resize(screen.width(), screen.height());
        Scale(lastForm_, last_.data(), lastWidth_, lastHeight_, scaled_);
        fresh_ = true;
    }
    if (!fresh_ || scaled_.width() != screen.width() || scaled_.height() != screen.height())
        return false;
    zel::ui::Canvas(screen).Draw(0, 0, scaled_);
    fresh_ = false;
    return true;
}
