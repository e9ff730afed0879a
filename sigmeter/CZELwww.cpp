#include "sigmeter/CZELwww.h"

#include "platform/ui/url_opener.h"
#include "sigmeter/MeterPaint.h"

namespace {
constexpr zel::ui::TColor kText = 0xA06150, kBack = 0xFAF7F5;
}

void CZELwww::OnPaint() {
    sgm::PaintBuffered(*this, kBack, [&](zel::ui::Canvas& c, int width, int) {
        c.Font.Name = "Verdana";
        c.Font.Size = -(16 * 2048 / (2059 + 430)); // a cell of 16 pixels: Verdana's characters take 2048 / 2489
        c.Font.Style = zel::ui::fsBold;
        c.Font.Charset = 0; // Western
        c.Font.Color = kText;
        c.Brush.Style = zel::ui::BrushStyle::Clear;
        c.TextOut(width / 2 - c.TextWidth(caption_) / 2, 0, caption_);
    });
}

// The browser is the desktop's opener, given the address as one argument: no shell reads it.
void CZELwww::OnLButtonDown(zel::ui::mfc::UINT, int, int) {
    if (linkOn_)
        zel::ui::openUrl(link_);
}
