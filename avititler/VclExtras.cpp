#include "avititler/VclExtras.h"

namespace avititler {

TColorBox::TColorBox()
    : colors_{{"Black", zel::ui::clBlack}, {"Maroon", zel::ui::clMaroon},   {"Green", zel::ui::clGreen},
              {"Olive", zel::ui::clOlive}, {"Navy", zel::ui::clNavy},       {"Purple", zel::ui::clPurple},
              {"Teal", zel::ui::clTeal},   {"Gray", zel::ui::clGray},       {"Silver", zel::ui::clSilver},
              {"Red", zel::ui::clRed},     {"Lime", zel::ui::clLime},       {"Yellow", zel::ui::clYellow},
              {"Blue", zel::ui::clBlue},   {"Fuchsia", zel::ui::clFuchsia}, {"Aqua", zel::ui::clAqua},
              {"White", zel::ui::clWhite}, {"Money Green", 0xC0DCC0},       {"Sky Blue", 0xF0CAA6},
              {"Cream", 0xF0FBFF},         {"Medium Gray", 0xA4A0A0}} {
    for (auto& [name, color] : colors_)
        Items.push_back(name);
    setSelected(0);
}

void TColorBox::setSelected(TColor c) {
    selected_ = c;
    ItemIndex = -1;
    Text.clear();
    for (size_t i = 0; i < colors_.size(); ++i)
        if (colors_[i].second == c) {
            ItemIndex = int(i);
            Text = colors_[i].first;
            break;
        }
}

TColor TColorBox::Selected() const {
    if (ItemIndex >= 0 && ItemIndex < int(colors_.size()))
        return colors_[size_t(ItemIndex)].second;
    return selected_;
}

bool TOpenPictureDialog::Execute() {
    Files.clear();
    FileName.clear();
    if (!chooser)
        return false;
    const std::string chosen = chooser(Filter);
    if (chosen.empty())
        return false;
    FileName = chosen;
    Files.push_back(chosen);
    return true;
}

} // namespace avititler
