#include "platform/ui/tests/screen_checks.h"

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zel::ui::testing {

using namespace zel::ui::vcl;

QImage shot(zel::ui::qt::QtBackend& backend, TForm& form, const std::filesystem::path& png) {
    backend.screenshot(form, png);
    return QImage(QString::fromStdString(png.string()));
}

int darkest(const QImage& img, int left, int top, int right, int bottom) {
    int best = 3 * 255;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const QColor p(img.pixel(x, y));
            best = std::min(best, p.red() + p.green() + p.blue());
        }
    return best;
}

namespace {

void checkLabels(zel::ui::qt::QtBackend& backend, TForm& form, TWinControl* parent, int left, int top,
                 const std::filesystem::path& png) {
    constexpr int kMore = 40;
    for (auto& child : parent->children()) {
        if (!child->showing())
            continue;
        if (auto* w = dynamic_cast<TWinControl*>(child.get()))
            checkLabels(backend, form, w, left + w->Left, top + w->Top, png);
        if (!dynamic_cast<TLabel*>(child.get()) || child->Caption.empty())
            continue;
        // Controls beside the label would cover what runs past its edge: they are hidden for this.
        std::vector<TControl*> hidden;
        for (auto& other : parent->children())
            if (other.get() != child.get() && other->Visible && other->Left < child->Left + child->Width + kMore &&
                other->Left + other->Width > child->Left + child->Width && other->Top < child->Top + child->Height &&
                other->Top + other->Height > child->Top)
                hidden.push_back(other.get()), other->Visible = false;
        const QImage normal = shot(backend, form, png);
        child->Width += kMore;
        const QImage wide = shot(backend, form, png);
        child->Width -= kMore;
        for (TControl* other : hidden)
            other->Visible = true;
        // Letters, not the label's own background, which a static text paints over what lies beside.
        const QColor ink(QRgb(zel::ui::toPixel(child->Font.Color)));
        auto isInk = [&](QRgb p) {
            const QColor c(p);
            return std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                       std::abs(c.blue() - ink.blue()) <
                   150;
        };
        const int x0 = left + child->Left + child->Width, y0 = top + child->Top;
        int letters = 0;
        for (int y = y0; y < y0 + child->Height && y < normal.height(); ++y)
            for (int x = x0; x < x0 + kMore && x < normal.width(); ++x)
                letters += normal.pixel(x, y) != wide.pixel(x, y) && isInk(wide.pixel(x, y));
        EXPECT_EQ(letters, 0) << child->Name << " \"" << child->Caption << "\" is cut";
    }
}

} // namespace

void expectNoCutLabels(zel::ui::qt::QtBackend& backend, TForm& form, const std::filesystem::path& png) {
    checkLabels(backend, form, &form, 0, 0, png);
}

} // namespace zel::ui::testing
