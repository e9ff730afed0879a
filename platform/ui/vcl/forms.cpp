#include "platform/ui/vcl/forms.h"

#include "platform/ui/vcl/application.h"

namespace zel::ui::vcl {

TForm::TForm() : Canvas(Surface) {
    Visible = false;
    Color = zel::ui::clBtnFace;
}

TForm::~TForm() = default;

void TForm::destroying() {
    // Runs while the whole object still exists, as the original platform does.
    if (OnDestroy) {
        auto handler = std::move(OnDestroy);
        OnDestroy = nullptr;
        handler(this);
    }
}

void TForm::create() {
    if (created_)
        return;
    created_ = true;
    if (OnCreate)
        OnCreate(this);
}

void TForm::Show() {
    const bool was = Visible;
    Visible = true;
    if (!was) {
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
        ++Application->modalDepth_;
        while (ModalResult == mrNone && Visible && !Application->Terminated)
            Application->runOnce(true);
        --Application->modalDepth_;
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

TTimer::TTimer() {
    if (Application)
        Application->addTimer(this);
}

TTimer::~TTimer() {
    if (Application)
        Application->removeTimer(this);
}

} // namespace zel::ui::vcl
