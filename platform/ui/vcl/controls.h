#pragma once
// VCL-shaped controls as plain C++ objects. The window code sets their properties and handles their
// events; a backend (platform/ui/qt) may show them as real windows by reading the same properties.
// Everything here belongs to the user-interface thread.
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/color.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::ui::vcl {

using zel::ui::TColor;
using zel::ui::TFont;

class TComponent;
using TObject = TComponent;
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };
enum class TAlignment { LeftJustify, RightJustify, Center };
enum class TBevelCut { None, Lowered, Raised };
enum class TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };
enum TMouseButton { mbLeft, mbRight, mbMiddle };
// Keys and buttons held with a mouse event (ssShift, ...); the window code here does not look at them.
using TShiftState = unsigned;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

class TComponent {
public:
    virtual ~TComponent() = default;
    std::string Name;
    int Tag = 0;
    // What kind of control this is, for backends ("TPanel", "TCheckBox", ...).
    virtual const char* className() const = 0;
};

class TWinControl;
class TForm;

class TControl : public TComponent {
public:
    TWinControl* Parent = nullptr;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;
    bool Enabled = true;
    std::string Caption;
    std::string Hint;
    TColor Color = zel::ui::clBtnFace;
    TFont Font;
    TNotifyEvent OnClick;
    // A mouse button pressed and released on the control (X, Y in its own pixels).
    TMouseEvent OnMouseDown, OnMouseUp;
    // Whether Tab stops at the control; one without a tab stop takes the focus only from a click.
    bool TabStop = true;

    void SetBounds(int l, int t, int w, int h) { Left = l, Top = t, Width = w, Height = h; }
    void Show() { Visible = true; }
    void Hide() { Visible = false; }
    // Visible and enabled together with all its parents: what a user can click.
    bool showing() const;
    bool usable() const;
    TForm* form();
    // A user's click: does nothing on a control the user could not reach.
    virtual void Click();
    // A user's press and release of a mouse button on the control: nothing on a control the user
    // could not reach.
    void mouseDown(TMouseButton button, int x, int y);
    void mouseUp(TMouseButton button, int x, int y);
    // Paints the control on the screen now, without running the loop: what long work calls to show
    // its progress.
    void Update();
};

class TWinControl : public TControl {
public:
    // Creates a child owned by this control.
    template <class T>
    T* add(const std::string& name, int l = 0, int t = 0, int w = 0, int h = 0, const std::string& caption = {}) {
        auto owned = std::make_unique<T>();
        T* c = owned.get();
        c->Name = name;
        c->Parent = this;
        c->SetBounds(l, t, w, h);
        c->Caption = caption;
        c->Font = Font;  // a new control takes its parent's font, as designed forms do
        children_.push_back(std::move(owned));
        return c;
    }
    const std::vector<std::unique_ptr<TControl>>& children() const { return children_; }
    // Depth-first search by name (nullptr when absent).
    TControl* find(const std::string& name);

private:
    std::vector<std::unique_ptr<TControl>> children_;
};

class TPanel : public TWinControl {
public:
    TBevelCut BevelOuter = TBevelCut::Raised;
    TAlignment Alignment = TAlignment::Center;
    TVerticalAlignment VerticalAlignment = TVerticalAlignment::taVerticalCenter;
    const char* className() const override { return "TPanel"; }
};

class TGroupBox : public TWinControl {
public:
    const char* className() const override { return "TGroupBox"; }
};

class TLabel : public TControl {
public:
    TLabel() { Color = zel::ui::clBtnFace; }
    bool Transparent = true;
    TAlignment Alignment = TAlignment::LeftJustify;
    const char* className() const override { return "TLabel"; }
};

// Unlike a label, a static text paints its own background.
class TStaticText : public TLabel {
public:
    TStaticText() { Transparent = false; }
    const char* className() const override { return "TStaticText"; }
};

class TBevel : public TControl {
public:
    const char* className() const override { return "TBevel"; }
};

class TButton : public TControl {
public:
    int ModalResult = mrNone;  // ends a modal form with this result when clicked
    bool Default = false, Cancel = false;
    void Click() override;
    const char* className() const override { return "TButton"; }
};

class TBitBtn : public TButton {
public:
    const char* className() const override { return "TBitBtn"; }
};

class TCheckBox : public TControl {
public:
    bool Checked = false;
    void Click() override;  // a user's click toggles, then OnClick
    const char* className() const override { return "TCheckBox"; }
};

class TRadioButton : public TControl {
public:
    bool Checked = false;
    void Click() override;  // checks this one and clears its siblings
    const char* className() const override { return "TRadioButton"; }
};

class TEdit : public TControl {
public:
    TEdit() { Color = zel::ui::clWindow; }
    std::string Text;
    bool ReadOnly = false;
    int MaxLength = 0;
    TNotifyEvent OnChange;
    // A user's typing: replaces the text (cut to MaxLength), then OnChange.
    void type(const std::string& text);
    const char* className() const override { return "TEdit"; }
};

class TMemo : public TControl {
public:
    TMemo() { Color = zel::ui::clWindow; }
    std::vector<std::string> Lines;
    bool ReadOnly = false;
    TNotifyEvent OnChange;
    // A user's editing: the text, one line per line break, becomes the lines, then OnChange.
    void type(const std::string& text);
    const char* className() const override { return "TMemo"; }
};

// The sample spin edit: an integer between MinValue and MaxValue (both 0: no limits).
class TCSpinEdit : public TControl {
public:
    TCSpinEdit() { Color = zel::ui::clWindow; }
    int Value = 0;
    int MinValue = 0, MaxValue = 0;
    int Increment = 1;
    TNotifyEvent OnChange;
    int clamp(int v) const;
    // A user's entry or arrow press: clamped, then OnChange when it changed.
    void enter(int value);
    const char* className() const override { return "TCSpinEdit"; }
};

class TRadioGroup : public TWinControl {
public:
    std::vector<std::string> Items;
    int ItemIndex = -1;
    int Columns = 1;
    void choose(int index);  // a user's choice, then OnClick
    const char* className() const override { return "TRadioGroup"; }
};

class TListBox : public TControl {
public:
    TListBox() { Color = zel::ui::clWindow; }
    std::vector<std::string> Items;
    int ItemIndex = -1;
    void choose(int index);
    const char* className() const override { return "TListBox"; }
};

// A list box whose lines carry check marks.
class TCheckListBox : public TListBox {
public:
    std::vector<uint8_t> Checked;  // per line; lines beyond it are not checked
    // A user's click on a line's check mark (or Space on the selected line) toggles it.
    TNotifyEvent OnClickCheck;
    bool checked(int i) const { return i >= 0 && i < int(Checked.size()) && Checked[size_t(i)] != 0; }
    void toggle(int i);
    const char* className() const override { return "TCheckListBox"; }
};

enum class TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TControl {
public:
    TComboBox() { Color = zel::ui::clWindow; }
    std::vector<std::string> Items;
    int ItemIndex = -1;
    std::string Text;
    TComboBoxStyle Style = TComboBoxStyle::csDropDown;  // csDropDown: the user may type any text
    TNotifyEvent OnChange;
    void choose(int index);  // sets Text from the item, then OnChange
    // A user's typing in a csDropDown box: the text, the matching item (or none), then OnChange.
    void type(const std::string& text);
    const char* className() const override { return "TComboBox"; }
};

// A drop-down list of the platform's named colours, each item with its swatch. Selected is the
// colour shown; a colour that is none of the named ones leaves the list without a selection but is
// kept as it is.
class TColorBox : public TComboBox {
public:
    TColorBox();
    // The chosen item's colour (a user's choice goes through TComboBox::choose), else the colour
    // last set from code.
    TColor Selected() const;
    // Setting the colour from code runs no handler.
    void setSelected(TColor c);
    const std::vector<std::pair<std::string, TColor>>& colors() const { return colors_; }
    const char* className() const override { return "TColorBox"; }

private:
    std::vector<std::pair<std::string, TColor>> colors_;
    TColor selected_ = 0;
};

class TTrackBar : public TControl {
public:
    int Min = 0, Max = 10, Position = 0;
    TNotifyEvent OnChange;
    void slide(int position);
    const char* className() const override { return "TTrackBar"; }
};

enum class TScrollBarKind { sbHorizontal, sbVertical };
enum TScrollCode { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };
// The handler may change ScrollPos, which becomes the bar's position.
using TScrollEvent = std::function<void(TObject* Sender, TScrollCode ScrollCode, int& ScrollPos)>;

// A scroll bar: each step of a user's scroll reports its code, and a scroll ends with scEndScroll
// (an arrow or the track released, the thumb dropped after scPosition).
class TScrollBar : public TControl {
public:
    TScrollBarKind Kind = TScrollBarKind::sbHorizontal;
    int Min = 0, Max = 100, Position = 0;
    int SmallChange = 1, LargeChange = 1;
    TScrollEvent OnScroll;
    TNotifyEvent OnChange;
    // One step of a user's scroll, towards `position` (clamped): OnScroll, then OnChange when the
    // position moved.
    void scroll(TScrollCode code, int position);
    const char* className() const override { return "TScrollBar"; }
};

class TProgressBar : public TControl {
public:
    int Min = 0, Max = 100, Position = 0;
    const char* className() const override { return "TProgressBar"; }
};

struct TStatusPanel {
    std::string Text;
    int Width = 50;
};

class TStatusBar : public TControl {
public:
    std::vector<TStatusPanel> Panels;
    bool SimplePanel = false;
    std::string SimpleText;
    const char* className() const override { return "TStatusBar"; }
};

// A picture with its own canvas; Picture is resized by the window code as it needs.
class TImage : public TControl {
public:
    TImage() : Canvas(Picture) {}
    zel::ui::Bitmap Picture;
    zel::ui::Canvas Canvas;
    bool Stretch = false;
    const char* className() const override { return "TImage"; }
};

} // namespace zel::ui::vcl
