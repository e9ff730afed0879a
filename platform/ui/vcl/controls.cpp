/*
 * Turns a user's actions (clicks, typing, choices, scrolling) into changes of the controls' public
 * properties and calls of their handlers. An action first asks usable(), which walks the Parent
 * chain, and does nothing when the control or a parent is hidden or disabled. A value is stored
 * before its click or change handler runs, so the handler reads the new state; a scroll bar's
 * OnScroll instead runs first, as it may alter the position. Assigning a property directly skips
 * these checks and runs no handler.
 */
#include "platform/ui/vcl/controls.h"

#include "platform/ui/vcl/application.h"
#include "platform/ui/vcl/forms.h"

#include <algorithm>

namespace zel::ui::vcl {

bool TControl::showing() const {
    for (const TControl* c = this; c; c = c->Parent)
        if (!c->Visible)
            return false;
    return true;
}

bool TControl::usable() const {
    for (const TControl* c = this; c; c = c->Parent)
        if (!c->Visible || !c->Enabled)
            return false;
    return true;
}

// Climbs to the topmost parent; the result is null when that root is not a TForm, so callers must
// check it.
TForm* TControl::form() {
    TControl* c = this;
    while (c->Parent)
        c = c->Parent;
    return dynamic_cast<TForm*>(c);
}

void TControl::Click() {
    if (usable() && OnClick)
        OnClick(this);
}

void TControl::mouseDown(TMouseButton button, int x, int y) {
    if (usable() && OnMouseDown)
        OnMouseDown(this, button, 0, x, y);
}

void TControl::mouseUp(TMouseButton button, int x, int y) {
    if (usable() && OnMouseUp)
        OnMouseUp(this, button, 0, x, y);
}

// Does nothing without an application object or when running headless.
void TControl::Update() {
    if (Application && Application->backend())
        Application->backend()->paintNow(*Application, this);
}

// Tests a child before its descendants and returns the first match, so with duplicate names the
// earlier branch wins. The control itself is not tested.
TControl* TWinControl::find(const std::string& name) {
    for (auto& c : children_) {
        if (c->Name == name)
            return c.get();
        if (auto* w = dynamic_cast<TWinControl*>(c.get()))
            if (TControl* found = w->find(name))
                return found;
    }
    return nullptr;
}

void TButton::Click() {
    if (!usable())
        return;
    if (OnClick)
        OnClick(this);
    // Read after OnClick, so the handler can still change the button's result; mrNone leaves the
    // form's own result as it stands.
    if (ModalResult != mrNone)
        if (TForm* f = form())
            f->ModalResult = ModalResult;
}

void TCheckBox::Click() {
    if (!usable())
        return;
    Checked = !Checked;
    if (OnClick)
        OnClick(this);
}

void TRadioButton::Click() {
    if (!usable())
        return;
    // The group is the parent's direct children. The loop clears this button too, so it must be
    // checked afterwards.
    if (Parent)
        for (auto& sibling : Parent->children())
            if (auto* r = dynamic_cast<TRadioButton*>(sibling.get()))
                r->Checked = false;
    Checked = true;
    if (OnClick)
        OnClick(this);
}

void TEdit::type(const std::string& text) {
    if (!usable() || ReadOnly)
        return;
    // MaxLength counts bytes, and 0 or less means no limit: with 3, "abcde" becomes "abc".
    Text = MaxLength > 0 && int(text.size()) > MaxLength ? text.substr(0, size_t(MaxLength)) : text;
    if (OnChange)
        OnChange(this);
}

void TMemo::type(const std::string& text) {
    if (!usable() || ReadOnly)
        return;
    Lines.clear();
    // Empty text gives no lines, while a trailing break gives a last empty one: "a\n" becomes "a"
    // and "".
    for (size_t start = 0; !text.empty();) {
        const size_t end = text.find('\n', start);
        Lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (OnChange)
        OnChange(this);
}

int TCSpinEdit::clamp(int v) const {
    if (MinValue == 0 && MaxValue == 0)
        return v;
    // std::clamp needs its bounds in order, so swapped limits are sorted: with MinValue 10 and
    // MaxValue 0, 12 becomes 10.
    return std::clamp(v, std::min(MinValue, MaxValue), std::max(MinValue, MaxValue));
}

void TCSpinEdit::enter(int value) {
    if (!usable())
        return;
    const int v = clamp(value);
    // Compared after clamping: at a maximum of 10, entering 15 while Value is 10 runs no OnChange.
    if (v == Value)
        return;
    Value = v;
    if (OnChange)
        OnChange(this);
}

void TRadioGroup::choose(int index) {
    if (!usable() || index < 0 || index >= int(Items.size()))
        return;
    ItemIndex = index;
    if (OnClick)
        OnClick(this);
}

void TListBox::choose(int index) {
    // Unlike the radio group, -1 is accepted here and clears the selection.
    if (!usable() || index < -1 || index >= int(Items.size()))
        return;
    ItemIndex = index;
    if (OnClick)
        OnClick(this);
}

void TCheckListBox::toggle(int i) {
    if (!usable() || i < 0 || i >= int(Items.size()))
        return;
    // Checked may be shorter than Items, so it grows with unchecked entries before being indexed.
    if (Checked.size() < Items.size())
        Checked.resize(Items.size());
    Checked[size_t(i)] = Checked[size_t(i)] ? 0 : 1;
    if (OnClickCheck)
        OnClickCheck(this);
}

void TComboBox::choose(int index) {
    if (!usable() || index < 0 || index >= int(Items.size()))
        return;
    ItemIndex = index;
    Text = Items[size_t(index)];
    if (OnChange)
        OnChange(this);
}

void TComboBox::type(const std::string& text) {
    if (!usable() || Style != TComboBoxStyle::csDropDown)
        return;
    Text = text;
    ItemIndex = -1;
    // The search runs to the end, so among equal items the last one is selected.
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i] == text)
            ItemIndex = int(i);
    if (OnChange)
        OnChange(this);
}

TColorBox::TColorBox()
    : colors_{{"Black", zel::ui::clBlack}, {"Maroon", zel::ui::clMaroon},   {"Green", zel::ui::clGreen},
              {"Olive", zel::ui::clOlive}, {"Navy", zel::ui::clNavy},       {"Purple", zel::ui::clPurple},
              {"Teal", zel::ui::clTeal},   {"Gray", zel::ui::clGray},       {"Silver", zel::ui::clSilver},
              {"Red", zel::ui::clRed},     {"Lime", zel::ui::clLime},       {"Yellow", zel::ui::clYellow},
              {"Blue", zel::ui::clBlue},   {"Fuchsia", zel::ui::clFuchsia}, {"Aqua", zel::ui::clAqua},
              {"White", zel::ui::clWhite}, {"Money Green", 0xC0DCC0},       {"Sky Blue", 0xF0CAA6},
              {"Cream", 0xF0FBFF},         {"Medium Gray", 0xA4A0A0}} {
    Style = TComboBoxStyle::csDropDownList;
    // Items keeps the order of colors_, so one ItemIndex serves both lists.
    for (auto& [name, color] : colors_)
        Items.push_back(name);
    setSelected(0);
}

void TColorBox::setSelected(TColor c) {
    // Kept even when no named colour matches, so that Selected() can still return it.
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
    // The index comes first because choose() updates ItemIndex and Text but not selected_.
    if (ItemIndex >= 0 && ItemIndex < int(colors_.size()))
        return colors_[size_t(ItemIndex)].second;
    return selected_;
}

void TTrackBar::slide(int position) {
    if (!usable())
        return;
    Position = std::clamp(position, Min, Max);
    if (OnChange)
        OnChange(this);
}

void TScrollBar::scroll(TScrollCode code, int position) {
    if (!usable())
        return;
    int p = std::clamp(position, Min, Max);
    if (OnScroll)
        OnScroll(this, code, p);
    // The handler receives p by reference and may push it out of range: with Max 100, a p set to
    // 150 returns to 100.
    p = std::clamp(p, Min, Max);
    if (p == Position)
        return;
    Position = p;
    if (OnChange)
        OnChange(this);
}

} // namespace zel::ui::vcl
