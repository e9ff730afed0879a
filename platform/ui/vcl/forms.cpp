/*
 * Carries a form from creation through showing, modal running and closing to destruction, and
 * enters timers in the application's list. Opening goes through Show, while a modal run adds a
 * loop that pumps the application until a result is set or the form goes away. Changes of bounds
 * made here go through setWindowBounds, which works out whether OnMove, OnResize or both must run.
 * The global Application may be null, so it is tested before use.
 */
#include "platform/ui/vcl/forms.h"

#include "platform/ui/vcl/application.h"

#include <algorithm>

namespace zel::ui::vcl {

TForm::TForm() : Canvas(Surface) {
    Visible = false;
    Color = zel::ui::clBtnFace;
}

TForm::~TForm() = default;

void TForm::destroying() {
    // Runs while the whole object still exists, as the original platform does.
    if (OnDestroy) {
        // Moved out and cleared before the call, so a nested or second destroying() finds no
        // handler to run.
        auto handler = std::move(OnDestroy);
        OnDestroy = nullptr;
        handler(this);
    }
}

void TForm::create() {
    if (created_)
        return;
    // Set before the handler runs, so a handler that calls create() does not start itself again.
    created_ = true;
    if (OnCreate)
        OnCreate(this);
}

void TForm::Show() {
    const bool was = Visible;
    if (!was && WindowState == TWindowState::wsMinimized)
        setWindowState(restored_);
    Visible = true;
    if (!was) {
        if (Application)
            openedAt_ = ++Application->openings_;
        if (OnShow)
            OnShow(this);
        Repaint();
    }
}

void TForm::Hide() { Visible = false; }

void TForm::Close() {
    TCloseAction action = modal_ ? TCloseAction::caHide : TCloseAction::caHide;
    if (OnClose)
        OnClose(this, action);
    if (action == TCloseAction::caNone)
        return;
    // A modal form is not hidden here: the result ends the loop in ShowModal, which hides it. A
    // result that OnClose has set is kept.
    if (modal_) {
        if (ModalResult == mrNone)
            ModalResult = mrCancel;
        return;
    }
    Hide();
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}

int TForm::ShowModal() {
    ModalResult = mrNone;
    modal_ = true;
    Show();
    if (Application) {
        auto& stack = Application->modalForms_;
        stack.push_back(this);
        // A form hidden without a result also ends the loop, as does the end of the application;
        // both are reported as mrCancel below.
        while (ModalResult == mrNone && Visible && !Application->Terminated)
            Application->runOnce(true);
        stack.erase(std::find(stack.begin(), stack.end(), this));
    }
    modal_ = false;
    Hide();
    return ModalResult == mrNone ? mrCancel : ModalResult;
}

void TForm::Repaint() {
    if (Surface.width() != Width || Surface.height() != Height)
        Surface.resize(std::max(Width, 0), std::max(Height, 0), zel::ui::toPixel(Color));
    if (OnPaint)
        OnPaint(this);
}

zel::ui::TRect screenWorkArea() {
    if (Application && Application->backend())
        if (auto area = Application->backend()->workArea())
            return *area;
    return zel::ui::Rect(0, 0, 1024, 768);
}

void TForm::setWindowBounds(const zel::ui::TRect& bounds) {
    // Compared before SetBounds, which replaces the old values.
    const bool moved = bounds.Left != Left || bounds.Top != Top;
    const bool sized = bounds.width() != Width || bounds.height() != Height;
    SetBounds(bounds.Left, bounds.Top, std::max(bounds.width(), 0), std::max(bounds.height(), 0));
    if (moved && OnMove)
        OnMove(this);
    if (sized && OnResize)
        OnResize(this);
}

void TForm::userSizing(TSizingEdge edge, zel::ui::TRect bounds) {
    if (OnSizing)
        OnSizing(this, edge, bounds);
    setWindowBounds(bounds);
}

void TForm::setWindowState(TWindowState state) {
    if (state == WindowState)
        return;
    // Saved only when leaving wsNormal: going from normal to maximised to minimised keeps the
    // first bounds in normal_, while restored_ becomes wsMaximized.
    if (WindowState == TWindowState::wsNormal)
        normal_ = zel::ui::Rect(Left, Top, Left + Width, Top + Height);
    if (state == TWindowState::wsMinimized)
        restored_ = WindowState;
    WindowState = state;
    if (state == TWindowState::wsMaximized) {
        // A form that scrolls keeps its own size: its window fills the work area and scrolls.
        const zel::ui::TRect area = screenWorkArea();
        setWindowBounds(AutoScroll ? zel::ui::Rect(area.Left, area.Top, area.Left + Width, area.Top + Height)
                                   : area);
    } else if (state == TWindowState::wsNormal)
        setWindowBounds(normal_);
}

zel::ui::TRect TForm::normalBounds() const {
    return WindowState == TWindowState::wsNormal ? zel::ui::Rect(Left, Top, Left + Width, Top + Height) : normal_;
}

TTimer::TTimer() {
    if (Application)
        Application->addTimer(this);
}

TTimer::~TTimer() {
    if (Application)
        Application->removeTimer(this);
}

} // namespace zel::ui::vcl
