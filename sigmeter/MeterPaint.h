#pragma once
// What the meter's result windows share: their colours, Arial text in pixel sizes, and the axis
// labels of the two graphs.
#include <functional>
#include <string>

#include "platform/ui/canvas.h"
#include "platform/ui/mfc/afxcmn.h"

namespace sgm {

inline constexpr zel::ui::TColor kGraphBack = 0xFFFAF5, kTableBack = 0xFAF7F5, kGridColour = 0xAA7814,
                                 kTableText = 0x502800, kNormText = 0x646464, kGreen = 0x0AB414,
                                 kOrange = 0x0082FF, kRed = 0x3C3CFF;

// Arial of `pixels` cell height (as the platform's fonts are asked for); weight 500 medium,
// 600 semibold, 300 light.
zel::ui::TFont ArialFont(int pixels, int weight, zel::ui::TColor colour);
void SetFont(zel::ui::Canvas& canvas, int pixels, int weight, zel::ui::TColor colour);
// A label: "%i" formats take the value as an integer, other formats as a double.
std::string FormatValue(const std::string& format, double value);
enum class Align { Left, Right, Centre };
void Text(zel::ui::Canvas& canvas, int x, int y, const std::string& text, Align align);
// Paints a window through a memory bitmap of its client size filled with `ground`: `draw` draws on
// it, then it goes to the window in one copy, so a repaint never flickers. Nothing without an area.
void PaintBuffered(zel::ui::mfc::CPaintWnd& window, zel::ui::TColor ground,
                   const std::function<void(zel::ui::Canvas& canvas, int width, int height)>& draw);
// [v]: v + 0.5 cut to an integer.
inline int Round(double v) { return int(v + 0.5); }

} // namespace sgm
