/*
 * Runs MFC-shaped windows, dialogs and an application object on a VCL-style form library. CWinApp
 * registers itself as theApp and supplies the message loop; CDialog::build turns a template into a
 * form, wraps its controls in items_ and turns form events into messages. WindowProc passes each
 * message it knows to its handler, and commands try commands_ before the built-in OK and Cancel.
 * Callbacks hold a weak reference to alive_, so a late one finds out that the window is gone.
 * DoModal goes through build, OnInitDialog, the loop and DestroyWindow in that order.
 */
#include "platform/ui/mfc/afxwin.h"

#include "platform/os/clock_wait.h"
#include "platform/os/message_box.h"
#include "platform/ui/desktop.h"

#include <algorithm>

namespace zel::ui::mfc {
namespace {

// Set by the CWinApp constructor, so the object built last is the current one.
CWinApp* theApp = nullptr;

// Without a CWinApp every thread counts as the user-interface thread, and SendMessage then runs
// the handler on the caller's own thread.
bool onUiThread() { return !theApp || std::this_thread::get_id() == theApp->uiThread(); }

// Null when there is neither a CWinApp nor a vcl::Application.
vcl::TApplication* loopOf() { return theApp ? &theApp->loop() : vcl::Application; }

} // namespace

// Dialog units become pixels at 1.5 across and 1.625 down, with fractions cut off: 50 units wide
// is 75 pixels, 14 units high is 22.
int dluToPixelsX(int dlu) { return dlu * 3 / 2; }
int dluToPixelsY(int dlu) { return dlu * 13 / 8; }

// ------------------------------------------------------------------------------------------ CWnd

CWnd::~CWnd() {
    *alive_ = false;
    // The flag is already false here, so a callback that still reaches it does not touch a
    // half-destroyed window.
    timers_.clear();
}

// Only the pointer is stored, and several wrappers may point at one control: DDX_Control attaches
// a dialog's member to the control its entry in items_ already wraps.
void CWnd::attach(vcl::TControl* control, CWnd* parent, int id) {
    control_ = control;
    parent_ = parent;
    id_ = id;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (onUiThread())
        return WindowProc(message, wParam, lParam);
    // The reply comes through an event on the platform clock, so that virtual time waits for
    // this thread again as soon as the window has answered.
    struct Reply {
        os::ClockEvent done{true};
        LRESULT value = 0;
    };
    // Shared by both threads, so the reply lives until the later of them is done with it.
    auto reply = std::make_shared<Reply>();
    std::weak_ptr<bool> alive = alive_;
    loopOf()->post([this, alive, reply, message, wParam, lParam] {
        auto a = alive.lock();
        // A window destroyed before the loop gets here answers 0, and the event is set either way,
        // so the sender is not left waiting.
        reply->value = a && *a ? WindowProc(message, wParam, lParam) : 0;
        reply->done.set();
    });
    // The sender blocks until the loop has run the call, so it must not hold a lock that the
    // handler needs.
    reply->done.wait(-1);
    return reply->value;
}

// Queues even when called on the user-interface thread, so the handler runs after the current one
// has returned to the loop. True means queued, not handled.
bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    vcl::TApplication* loop = loopOf();
    if (!loop)
        return false;
    std::weak_ptr<bool> alive = alive_;
    loop->post([this, alive, message, wParam, lParam] {
        if (auto a = alive.lock(); a && *a)
            WindowProc(message, wParam, lParam);
    });
    return true;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        return OnCommand(int(wParam & 0xFFFF)) ? 1 : 0;
    case WM_TIMER:
        OnTimer(UINT(wParam));
        return 0;
    case WM_SHOWWINDOW:
        OnShowWindow(wParam != 0, UINT(lParam));
        return 0;
    case WM_MOVE:
        // The cast to int16_t keeps places left of or above the origin negative: 0xFFF6 becomes
        // -10, not 65526.
        OnMove(int(int16_t(lParam & 0xFFFF)), int(int16_t((lParam >> 16) & 0xFFFF)));
        return 0;
    case WM_CREATE:
        return OnCreate();
    case WM_SIZING:
        // lParam is the address of the sender's rectangle, which the handler changes in place. It
        // is valid only during the call, so this message must be sent, not posted.
        OnSizing(UINT(wParam), reinterpret_cast<CRect*>(lParam));
        return 1;
    case WM_LBUTTONDOWN:
        OnLButtonDown(UINT(wParam), int(int16_t(lParam & 0xFFFF)), int(int16_t((lParam >> 16) & 0xFFFF)));
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_HELP:
        return OnHelpInfo() ? 1 : 0;
    default:
        return 0;
    }
}

bool CWnd::OnCommand(int id) {
    auto it = commands_.find(id);
    // False tells CDialog::OnCommand that no handler is registered, and its own OK and Cancel get
    // their turn.
    if (it == commands_.end())
        return false;
    auto handler = it->second; // a handler may change the map
    handler();
    return true;
}

bool CWnd::ShowWindow(int command) {
    const bool was = IsWindowVisible();
    if (auto* dialog = dynamic_cast<CDialog*>(this)) {
        // Shown as any window opens, then put in the state the command names.
        dialog->showNow(command != SW_HIDE);
        // The form is asked for again after showNow, whose WM_SHOWWINDOW handler may have
        // destroyed the dialog. SW_SHOW keeps the present state; a command that neither maximizes
        // nor minimizes restores the normal one.
        if (vcl::TForm* form = dialog->form(); form && command != SW_HIDE && command != SW_SHOW)
            form->setWindowState(command == SW_MAXIMIZE   ? vcl::TWindowState::wsMaximized
                                 : command == SW_MINIMIZE ? vcl::TWindowState::wsMinimized
                                                          : vcl::TWindowState::wsNormal);
    } else if (control_)
        control_->Visible = command != SW_HIDE;
    return was;
}

bool CWnd::IsWindowVisible() const { return control_ && control_->Visible; }

namespace {
// The cast yields null for a missing control as well as for one that is not a form, so both count
// as not in the state.
bool formState(const vcl::TControl* control, vcl::TWindowState state) {
    auto* form = dynamic_cast<const vcl::TForm*>(control);
    return form && form->WindowState == state;
}
} // namespace

bool CWnd::IsZoomed() const { return formState(control_, vcl::TWindowState::wsMaximized); }
bool CWnd::IsIconic() const { return formState(control_, vcl::TWindowState::wsMinimized); }

// Returns whether the window was disabled before, not whether the call worked, as on Windows.
bool CWnd::EnableWindow(bool enable) {
    const bool wasDisabled = control_ && !control_->Enabled;
    if (control_)
        control_->Enabled = enable;
    // Only a window registered on the desktop has a handle; its entry there must follow the new
    // state.
    if (m_hWnd)
        updateDesktopWindow(m_hWnd, GetWindowText(), enable);
    return wasDisabled;
}

bool CWnd::IsWindowEnabled() const { return control_ && control_->Enabled; }

void CWnd::SetWindowText(const std::string& text) {
    if (!control_)
        return;
    // An edit keeps its content in Text, other controls theirs in Caption; GetWindowText makes the
    // same choice.
    if (auto* edit = dynamic_cast<vcl::TEdit*>(control_))
        edit->Text = text;
    else
        control_->Caption = text;
    if (m_hWnd)
        updateDesktopWindow(m_hWnd, text, control_->Enabled);
}

std::string CWnd::GetWindowText() const {
    if (!control_)
        return {};
    if (auto* edit = dynamic_cast<vcl::TEdit*>(control_))
        return edit->Text;
    return control_->Caption;
}

CWnd* CWnd::GetDlgItem(int id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.get();
}

void CWnd::SetDlgItemText(int id, const std::string& text) {
    if (CWnd* item = GetDlgItem(id))
        item->SetWindowText(text);
}

std::string CWnd::GetDlgItemText(int id) const {
    CWnd* item = GetDlgItem(id);
    return item ? item->GetWindowText() : std::string();
}

// The caller chooses the id and gets it back unchanged. The timer belongs to timers_, so it ends
// with the window or with KillTimer.
UINT CWnd::SetTimer(UINT id, UINT elapseMs) {
    auto timer = std::make_unique<vcl::TTimer>();
    timer->Interval = elapseMs;
    std::weak_ptr<bool> alive = alive_;
    timer->OnTimer = [this, alive, id](vcl::TObject*) {
        if (auto a = alive.lock(); a && *a)
            WindowProc(WM_TIMER, id, 0);
    };
    if (vcl::TApplication* loop = loopOf())
        timer->due = loop->now() + elapseMs; // counts from now, not from the loop's next pass
    timers_[id] = std::move(timer);      // a timer of the same id starts again
    return id;
}

bool CWnd::KillTimer(UINT id) {
    auto it = timers_.find(id);
    if (it == timers_.end())
        return false;
    // The timer may be the one running now: it goes once the loop has returned from it.
    std::shared_ptr<vcl::TTimer> dying(std::move(it->second));
    // Disabled at once, so it cannot fire again while it waits. The empty posted call holds the
    // last reference and frees the timer when the loop drops it.
    dying->Enabled = false;
    timers_.erase(it);
    if (vcl::TApplication* loop = loopOf())
        loop->post([dying] {});
    return true;
}

void CWnd::GetWindowRect(CRect* rect) const {
    if (!rect || !control_)
        return;
    int x = control_->Left, y = control_->Top;
    for (CWnd* p = parent_; p && p->control_; p = p->parent_) {
        x += p->control_->Left;
        y += p->control_->Top;
    }
    *rect = CRect{x, y, x + control_->Width, y + control_->Height};
}

void CWnd::SetWindowPos(int x, int y) {
    if (!control_)
        return;
    control_->Left = x;
    control_->Top = y;
    // Sent rather than called, so that OnMove runs on the user-interface thread whichever thread
    // moves the window. The mask keeps the low 16 bits, and -10 travels as 0xFFF6.
    SendMessage(WM_MOVE, 0, LPARAM((x & 0xFFFF) | ((y & 0xFFFF) << 16)));
}

void CWnd::UpdateWindow() {
    // Controls have no desktop handle, so the climb goes up to the nearest window that has one,
    // normally the dialog, and repaints its whole form.
    CWnd* top = this;
    while (top->parent_ && !top->m_hWnd)
        top = top->parent_;
    if (auto* dialog = dynamic_cast<CDialog*>(top); dialog && dialog->form())
        dialog->form()->Repaint();
    if (vcl::TApplication* loop = loopOf(); loop && loop->backend())
        loop->backend()->sync(*loop);
}

void CWnd::BringWindowToTop() {
    if (m_hWnd)
        raiseDesktopWindow(m_hWnd);
}

int CWnd::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
    return os::messageBox(text, caption, flags);
}

// -------------------------------------------------------------------------------- controls

int CListBox::AddString(const std::string& text) {
    vcl::TListBox* l = list();
    if (!l)
        return LB_ERR;
    l->Items.push_back(text);
    return int(l->Items.size()) - 1;
}

int CListBox::GetCount() const { return list() ? int(list()->Items.size()) : LB_ERR; }

int CListBox::SetCurSel(int index) {
    vcl::TListBox* l = list();
    // -1 is a valid index here and clears the selection.
    if (!l || index < -1 || index >= int(l->Items.size()))
        return LB_ERR;
    l->ItemIndex = index;
    return index;
}

int CListBox::GetCurSel() const { return list() ? list()->ItemIndex : LB_ERR; }

int CListBox::GetTextLen(int index) const {
    vcl::TListBox* l = list();
    if (!l || index < 0 || index >= int(l->Items.size()))
        return LB_ERR;
    // Counts the bytes of the string, not its letters.
    return int(l->Items[size_t(index)].size());
}

int CListBox::GetText(int index, std::string& text) const {
    // GetTextLen makes all the checks; on failure the caller's text is left as it was.
    const int n = GetTextLen(index);
    if (n == LB_ERR)
        return LB_ERR;
    text = list()->Items[size_t(index)];
    return n;
}

int CListBox::DeleteString(int index) {
    vcl::TListBox* l = list();
    if (!l || index < 0 || index >= int(l->Items.size()))
        return LB_ERR;
    l->Items.erase(l->Items.begin() + index);
    // The selection keeps its index, and so moves to the following row, unless that index is past
    // the end: deleting row 2 of rows 0 to 2 while it is selected selects row 1. Deleting the only
    // row gives -1.
    if (l->ItemIndex >= int(l->Items.size()))
        l->ItemIndex = int(l->Items.size()) - 1;
    return int(l->Items.size());
}

void CListBox::ResetContent() {
    if (vcl::TListBox* l = list()) {
        l->Items.clear();
        l->ItemIndex = -1;
    }
}

vcl::TListBox* CListBox::list() const { return dynamic_cast<vcl::TListBox*>(control()); }

void CProgressCtrl::SetRange(int lower, int upper) {
    if (vcl::TProgressBar* b = bar()) {
        b->Min = lower;
        b->Max = upper;
    }
}

int CProgressCtrl::SetPos(int position) {
    vcl::TProgressBar* b = bar();
    if (!b)
        return 0;
    // The caller gets the position from before the call, not the clamped new one.
    const int was = b->Position;
    b->Position = std::clamp(position, b->Min, b->Max);
    return was;
}

int CProgressCtrl::GetPos() const { return bar() ? bar()->Position : 0; }

vcl::TProgressBar* CProgressCtrl::bar() const { return dynamic_cast<vcl::TProgressBar*>(control()); }

// ---------------------------------------------------------------------------------- CDialog

CDialog::CDialog(DialogTemplate dialogTemplate, CWnd* parent) : template_(std::move(dialogTemplate)) {
    parent_ = parent;
}

// A derived class's overrides no longer run for messages sent from here. A dialog that needs its
// own OnShowWindow on closing must call DestroyWindow earlier.
CDialog::~CDialog() { DestroyWindow(); }

namespace {

template <class T>
T* addControl(vcl::TForm& form, const ControlTemplate& c) {
    return form.add<T>("id" + std::to_string(c.id), dluToPixelsX(c.x), dluToPixelsY(c.y), dluToPixelsX(c.cx),
                       dluToPixelsY(c.cy), c.text);
}

} // namespace

bool CDialog::build() {
    vcl::TApplication* loop = loopOf();
    // An existing form counts as success and is not built twice; without a loop there is nothing
    // to create it on.
    if (!loop || form_)
        return form_ != nullptr;
    vcl::TForm* form = nullptr;
    loop->CreateForm(form);
    form_ = form;
    // Stays hidden until showNow, so OnInitDialog can fill the controls before anything appears.
    form_->Visible = false;
    form_->Caption = template_.caption;
    form_->Width = dluToPixelsX(template_.cx);
    form_->Height = dluToPixelsY(template_.cy);
    // Centred on the screen the window system shows it on (a stand-in screen without one).
    zel::ui::TRect screen = zel::ui::Rect(0, 0, kScreenWidth, kScreenHeight);
    if (loop->backend())
        if (auto area = loop->backend()->workArea())
            screen = *area;
    // Half of the free space goes to each side: on a screen from 0 to 1000 a form 300 wide gets
    // Left 350.
    form_->Left = screen.Left + (screen.width() - form_->Width) / 2;
    form_->Top = screen.Top + (screen.height() - form_->Height) / 2;
    std::weak_ptr<bool> alive = alive_;
    form_->OnPaint = [this, alive](vcl::TObject*) {
        if (auto a = alive.lock(); a && *a)
            WindowProc(WM_PAINT, 0, 0);
    };
    // The dialog keys: Enter presses the default button while it is enabled, Escape cancels.
    form_->OnKeyDown = [this, alive](vcl::TObject*, uint16_t& key) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        if (key == vcl::VK_ESCAPE) {
            // Clearing the key marks it as handled, so the focused control does not get it as
            // well.
            key = 0;
            WindowProc(WM_COMMAND, WPARAM(IDCANCEL), 0);
        } else if (key == vcl::VK_RETURN) {
            key = 0;
            const int id = defaultButtonId();
            // A disabled default button swallows Enter. When the id has no control, as with the
            // IDOK fallback in a dialog without an OK button, the command is still sent.
            if (CWnd* button = GetDlgItem(id); !button || button->IsWindowEnabled())
                WindowProc(WM_COMMAND, WPARAM(id), 0);
        }
    };
    form_->OnClose = [this, alive](vcl::TObject*, vcl::TCloseAction& action) {
        action = vcl::TCloseAction::caNone; // the dialog decides (WM_CLOSE)
        // Posted, so that a handler which destroys the dialog does not run inside the form's own
        // close event.
        if (auto a = alive.lock(); a && *a)
            PostMessage(WM_CLOSE);
    };
    // What the user or a change of state does to the window comes as the platform's messages.
    form_->OnMove = [this, alive](vcl::TObject*) {
        if (auto a = alive.lock(); a && *a)
            WindowProc(WM_MOVE, 0, LPARAM((form_->Left & 0xFFFF) | ((form_->Top & 0xFFFF) << 16)));
    };
    form_->OnResize = [this, alive](vcl::TObject*) {
        if (auto a = alive.lock(); a && *a)
            WindowProc(WM_SIZE,
                       form_->WindowState == vcl::TWindowState::wsMaximized   ? SIZE_MAXIMIZED
                       : form_->WindowState == vcl::TWindowState::wsMinimized ? SIZE_MINIMIZED
                                                                              : SIZE_RESTORED,
                       LPARAM((form_->Width & 0xFFFF) | ((form_->Height & 0xFFFF) << 16)));
    };
    form_->OnSizing = [this, alive](vcl::TObject*, vcl::TSizingEdge edge, zel::ui::TRect& bounds) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        // The handler gets a local copy by address, and whatever it changes there is written back
        // to the form's bounds below.
        CRect r{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
        WindowProc(WM_SIZING, WPARAM(edge), reinterpret_cast<LPARAM>(&r));
        bounds = zel::ui::Rect(r.left, r.top, r.right, r.bottom);
    };
    // Set before WM_CREATE so that OnCreate already has a window to work with. The controls do not
    // exist yet at that point, and GetDlgItem returns null.
    control_ = form_;
    WindowProc(WM_CREATE, 0, 0);
    for (const ControlTemplate& c : template_.controls) {
        vcl::TControl* made = nullptr;
        std::unique_ptr<CWnd> item;
        switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* b = addControl<vcl::TButton>(*form_, c);
            b->Default = c.kind == ControlKind::DefPushButton;
            made = b;
            item = std::make_unique<CButton>();
            break;
        }
        case ControlKind::Static:
            made = addControl<vcl::TStaticText>(*form_, c);
            item = std::make_unique<CStatic>();
            break;
        case ControlKind::Edit: {
            auto* e = addControl<vcl::TEdit>(*form_, c);
            e->Text = c.text;
            e->ReadOnly = c.readOnly;
            made = e;
            item = std::make_unique<CEdit>();
            break;
        }
        case ControlKind::ListBox:
            made = addControl<vcl::TListBox>(*form_, c);
            item = std::make_unique<CListBox>();
            break;
        case ControlKind::Progress:
            made = addControl<vcl::TProgressBar>(*form_, c);
            item = std::make_unique<CProgressCtrl>();
            break;
        }
        made->TabStop = c.tabStop;
        const int id = c.id;
        made->OnClick = [this, alive, id](vcl::TObject*) {
            if (auto a = alive.lock(); a && *a)
                WindowProc(WM_COMMAND, WPARAM(id), 0);
        };
        item->attach(made, this, id);
        items_[id] = std::move(item);
    }
    // "#32770" is the class name Windows gives its dialog boxes.
    m_hWnd = registerDesktopWindow("#32770", template_.caption);
    // Runs after items_ is filled, because DDX_Control looks the controls up there.
    DoDataExchange();
    return true;
}

void CDialog::DDX_Control(int id, CWnd& member) {
    if (CWnd* item = GetDlgItem(id))
        member.attach(item->control(), this, id);
}

void CDialog::showNow(bool show) {
    // Does nothing when the state is already right, so WM_SHOWWINDOW goes out only for a real
    // change.
    if (!form_ || form_->Visible == show)
        return;
    // The notice comes before the window changes, as the original platform sends it.
    WindowProc(WM_SHOWWINDOW, show ? 1 : 0, 0);
    if (!form_)
        return; // the handler destroyed the dialog
    if (!show) {
        form_->Hide();
        return;
    }
    form_->Show();
    BringWindowToTop();
}

int CDialog::DoModal() {
    if (!build())
        return -1;
    // Reset before OnInitDialog, which may already call EndDialog: EndDialog(5) there makes
    // DoModal return 5 without showing the dialog or entering the loop.
    ended_ = false;
    result_ = 0;
    running_ = true;
    if (OnInitDialog() && !ended_)
        showNow(true);
    // A nested loop that keeps serving the whole program's events. It also stops when the
    // application terminates, and the result is then 0 unless EndDialog has set another.
    vcl::TApplication* loop = loopOf();
    while (!ended_ && !loop->Terminated)
        loop->runOnce(true);
    running_ = false;
    // Copied first, since DestroyWindow can send WM_SHOWWINDOW and a handler might call EndDialog
    // again.
    const int result = result_;
    DestroyWindow();
    return result;
}

// Builds a modeless dialog and returns at once, still hidden unless OnInitDialog shows it; the
// caller shows it with ShowWindow, and the program's own loop serves it.
bool CDialog::Create(CWnd* owner) {
    parent_ = owner;
    if (!build())
        return false;
    OnInitDialog();
    return true;
}

// Only leaves a note for the loop in DoModal, so the calling handler finishes with the window
// still intact.
void CDialog::EndDialog(int result) {
    result_ = result;
    ended_ = true;
}

bool CDialog::DestroyWindow() {
    // A second call finds no form and returns false, so the destructor has nothing left to do
    // after DoModal.
    if (!form_)
        return false;
    for (auto& [id, timer] : timers_)
        timer->Enabled = false;
    timers_.clear();
    // Done while the controls are still there, so the WM_SHOWWINDOW handler can read their final
    // contents.
    if (form_->Visible)
        showNow(false);
    // The form stays with the application (it owns its forms); it only stops talking to us.
    form_->OnPaint = nullptr;
    form_->OnClose = nullptr;
    form_->OnMove = nullptr;
    form_->OnResize = nullptr;
    form_->OnSizing = nullptr;
    // The controls stay with the form and outlive their wrappers, so their click hooks are cut as
    // well.
    for (auto& [id, item] : items_)
        if (item->control())
            item->control()->OnClick = nullptr;
    form_->Visible = false;
    if (m_hWnd)
        unregisterDesktopWindow(m_hWnd);
    m_hWnd = 0;
    form_ = nullptr;
    control_ = nullptr;
    // Frees the wrappers, so pointers obtained from GetDlgItem are invalid from here on.
    items_.clear();
    return true;
}

// Needs a built dialog: there is no form before build or after DestroyWindow.
zel::ui::Canvas& CDialog::canvas() { return form_->Canvas; }

void CDialog::MoveWindow(int x, int y, int cx, int cy) {
    if (form_)
        form_->setWindowBounds(zel::ui::Rect(x, y, x + cx, y + cy));
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return CWnd::WindowProc(message, wParam, lParam);
}

int CDialog::defaultButtonId() const {
    // The first default button in template order wins.
    for (const ControlTemplate& c : template_.controls)
        if (c.kind == ControlKind::DefPushButton)
            return c.id;
    return IDOK;
}

bool CDialog::OnCommand(int id) {
    // Handlers registered for an id come first, so a dialog can give IDOK or IDCANCEL another
    // meaning.
    if (CWnd::OnCommand(id))
        return true;
    // The framework's own: OK and Cancel end the dialog.
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------- the program

void CCommandLineInfo::ParseParam(const std::string& param, bool flag, bool last) {
    // The first parameter that is not a flag becomes the file name, and later ones are ignored:
    // "/s a.txt b.txt" gives "a.txt".
    if (!flag && m_strFileName.empty())
        m_strFileName = param;
}

// The constructing thread is recorded as the user-interface thread, so the object must be made on
// the thread that will run the loop.
CWinApp::CWinApp(std::string appName) : m_pszAppName(std::move(appName)), uiThread_(std::this_thread::get_id()) {
    // An application object that already exists is used and stays with its owner; only one made
    // here belongs to this object.
    if (!vcl::Application)
        ownedApp_ = std::make_unique<vcl::TApplication>();
    app_ = vcl::Application;
    app_->Title = m_pszAppName;
    theApp = this;
}

CWinApp::~CWinApp() {
    // Leaves the pointer alone when another CWinApp has taken over since.
    if (theApp == this)
        theApp = nullptr;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    for (size_t i = 0; i < args_.size(); ++i) {
        const std::string& a = args_[i];
        // The leading slash or dash is cut off and passed on as the flag argument: "/quiet"
        // arrives as "quiet" with flag true.
        const bool flag = !a.empty() && (a[0] == '/' || a[0] == '-');
        info.ParseParam(flag ? a.substr(1) : a, flag, i + 1 == args_.size());
    }
}

int CWinApp::Run(int argc, char** argv) {
    // Skips the program name in argv[0]; with argc 0 the list is simply empty.
    args_.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    // False from InitInstance skips the main loop, which suits a program that does all its work in
    // a modal dialog there. The exit code is returned either way.
    if (InitInstance())
        app_->Run();
    return exitCode;
}

CWinApp* AfxGetApp() { return theApp; }

int AfxMessageBox(const std::string& text, UINT flags) {
    return os::messageBox(text, theApp ? theApp->m_pszAppName : std::string(), flags);
}

uint64_t FindWindowByTitle(const std::string& title) {
    // The title must match exactly; the first match wins, and 0 means there is none.
    for (const DesktopWindow& w : desktopWindows())
        if (w.title == title)
            return w.handle;
    return 0;
}

} // namespace zel::ui::mfc
