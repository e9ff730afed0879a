#include "sigmeter/CZELwww.h"

#include "platform/ui/url_opener.h"

namespace {
constexpr zel::ui::TColor kText = 0xA06150, kBack = 0xFAF7F5;
}

// Drawn whole in memory, then copied, so that the caption never flickers.
void CZELwww::OnPaint() {
    zel::ui::mfc::CRect client{};
    GetClientRect(&client);
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    zel::ui::Bitmap memory(client.Width(), client.Height());
    zel::ui::Canvas c(memory);
    c.Brush.Color = kBack;
    c.FillRect(zel::ui::Rect(0, 0, client.Width(), client.Height()));
    c.Font.Name = "Verdana";
    c.Font.Size = -(16 * 2048 / (2059 + 430)); // a cell of 16 pixels: Verdana's characters take 2048 / 2489
    c.Font.Style = zel::ui::fsBold;
    c.Font.Charset = 0; // Western
    c.Font.Color = kText;
    c.Brush.Style = zel::ui::BrushStyle::Clear;
    c.TextOut(client.Width() / 2 - c.TextWidth(caption_) / 2, 0, caption_);
    zel::ui::Canvas(Picture()).Draw(0, 0, memory);
}

// The browser is the desktop's opener, given the address as one argument: no shell reads it.
void CZELwww::OnLButtonDown(zel::ui::mfc::UINT, int, int) {
    if (linkOn_)
        zel::ui::openUrl(link_);
}
