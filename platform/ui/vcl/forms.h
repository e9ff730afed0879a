#pragma once
// Forms and timers of the VCL-shaped window layer.
#include "platform/ui/vcl/controls.h"

#include <cstdint>

namespace zel::ui::vcl {

class TApplication;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// bsSizeable: the user may resize and maximise; bsSingle: fixed size; bsDialog: fixed size with a
// dialog frame (no minimise or maximise box).
enum class TFormBorderStyle { bsSizeable, bsSingle, bsDialog };
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
// poDesigned: where the window system puts it; poScreenCenter: centred on the screen when shown.
enum class TPosition { poDesigned, poScreenCenter };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
// The side or corner of a window that the user drags while sizing it.
enum class TSizingEdge { Left = 1, Right, Top, TopLeft, TopRight, Bottom, BottomLeft, BottomRight };
// While the user sizes a window: the bounds it would take (screen pixels), which the handler may change.
using TSizingEvent = std::function<void(TObject* Sender, TSizingEdge Edge, zel::ui::TRect& Bounds)>;
// A key pressed while the window has the focus and no control of it took the key; a handler that
// uses the key sets it to 0.
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key)>;
inline constexpr uint16_t VK_RETURN = 0x0D, VK_ESCAPE = 0x1B;

// The part of the screen that windows may cover (a maximised window fills it): the backend's screen,
// else a screen of 1024 x 768.
zel::ui::TRect screenWorkArea();

class TForm : public TWinControl {
public:
    TForm();
    ~TForm() override;

    TNotifyEvent OnCreate, OnShow, OnDestroy, OnPaint, OnActivate;
    TCloseEvent OnClose;
    // After the form changed its size or place, by code (setWindowBounds), by the user, or by a
    // change of WindowState.
    TNotifyEvent OnResize, OnMove;
    TSizingEvent OnSizing;
    TKeyEvent OnKeyDown;
    // Read it; change it with setWindowState.
    TWindowState WindowState = TWindowState::wsNormal;
    int ModalResult = mrNone;
    TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
    unsigned BorderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition Position = TPosition::poDesigned;
    // A form larger than the screen's work area is shown in a window that fits it, with scroll
    // bars that reach the rest; the form keeps its own size whatever its window's (maximised, or
    // sized by the user or the window manager), and a status bar at its foot stays at the window's
    // foot. Set before the form is first shown.
    bool AutoScroll = false;
    // The form's own drawing surface (client area); OnPaint draws on it.
    zel::ui::Bitmap Surface;
    zel::ui::Canvas Canvas;

    int ClientWidth() const { return Width; }
    int ClientHeight() const { return Height; }

    // Runs OnCreate once (the application calls it right after construction).
    void create();
    // Runs OnDestroy once; the application calls it before it deletes the form.
    void destroying();
    // Every show of a form (plain, modal, a dialog's) comes here. A hidden form opens not
    // minimised: a window that the user minimised and then closed comes back in the state it had
    // before the minimise, not as an icon the user does not see open.
    void Show();
    void Hide();
    // When the form last opened, counted over the application's forms: of windows opened
    // together, the one opened last is the one in front.
    uint64_t openedAt() const { return openedAt_; }
    // Asks the form to close: OnClose decides; a modal form ends with mrCancel.
    void Close();
    // Shows the form and runs the application's loop until ModalResult is set or the form closes.
    int ShowModal();
    bool modal() const { return modal_; }
    // Repaints the surface: resizes it to the form and runs OnPaint.
    void Repaint();
    void Invalidate() { Repaint(); }
    const char* className() const override { return "TForm"; }

    // Moves and sizes the window (screen pixels); OnMove and OnResize follow what changed.
    void setWindowBounds(const zel::ui::TRect& bounds);
    // The user drags `edge` until the window would have `bounds`: OnSizing may change them first.
    // What a backend reports and a test scripts.
    void userSizing(TSizingEdge edge, zel::ui::TRect bounds);
    // Maximising fills the screen's work area and keeps the normal bounds for the restore;
    // minimising keeps the state to restore to.
    void setWindowState(TWindowState state);
    // The bounds of the window when it is not maximised.
    zel::ui::TRect normalBounds() const;

private:
    bool created_ = false;
    bool modal_ = false;
    zel::ui::TRect normal_{};
    TWindowState restored_ = TWindowState::wsNormal; // what a minimised form is restored to
    uint64_t openedAt_ = 0;
};

class TTimer : public TComponent {
public:
    TTimer();
    ~TTimer() override;
    unsigned Interval = 1000;  // ms
    bool Enabled = true;
    TNotifyEvent OnTimer;
    const char* className() const override { return "TTimer"; }

    // Kept by the application's loop: when the timer fires next (ms on the loop clock), -1 when idle.
    int64_t due = -1;
};

} // namespace zel::ui::vcl
