#pragma once
// The MFC-shaped face of the window layer: dialogs built from templates with control ids, commands,
// timers, messages sent and posted from any thread, and message boxes. Each dialog is a VCL-shaped
// form underneath (platform/ui/vcl), so the same loop, clock, canvas and Qt backend serve both
// faces. Controls are reached by id (GetDlgItem) or bound to typed members (DDX_Control).
//
// Threads: windows belong to the user-interface thread (the one that made the application).
// SendMessage from another thread runs the message on the user-interface thread and waits for it;
// PostMessage queues it and returns. Neither touches a window that has gone.
#include "platform/ui/canvas.h"
#include "platform/ui/vcl/application.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zel::ui::mfc {

using UINT = unsigned;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr UINT WM_CREATE = 0x0001, WM_MOVE = 0x0003, WM_SIZE = 0x0005, WM_PAINT = 0x000F, WM_CLOSE = 0x0010,
                      WM_SHOWWINDOW = 0x0018, WM_HELP = 0x0053, WM_COMMAND = 0x0111, WM_TIMER = 0x0113,
                      WM_LBUTTONDOWN = 0x0201, WM_SIZING = 0x0214, WM_USER = 0x0400;
inline constexpr int SW_HIDE = 0, SW_SHOWMAXIMIZED = 3, SW_MAXIMIZE = 3, SW_SHOW = 5, SW_MINIMIZE = 6, SW_RESTORE = 9;
// WM_SIZE's kinds, and WM_SIZING's sides (the rectangle in the message is the one the window would take).
inline constexpr UINT SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
inline constexpr UINT WMSZ_LEFT = 1, WMSZ_RIGHT = 2, WMSZ_TOP = 3, WMSZ_TOPLEFT = 4, WMSZ_TOPRIGHT = 5, WMSZ_BOTTOM = 6,
                      WMSZ_BOTTOMLEFT = 7, WMSZ_BOTTOMRIGHT = 8;
inline constexpr int IDOK = 1, IDCANCEL = 2;
// The screen the dialogs are centred on.
inline constexpr int kScreenWidth = 1024, kScreenHeight = 768;

struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// --- templates (sizes and places in dialog units of "MS Shell Dlg" 8 pt)
enum class ControlKind { PushButton, DefPushButton, Static, Edit, ListBox, Progress };
struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string text;
    int x, y, cx, cy;
    bool readOnly = false;
    bool tabStop = true;
};
struct DialogTemplate {
    int id;
    std::string caption;
    int cx, cy;
    std::vector<ControlTemplate> controls;
};
int dluToPixelsX(int dlu);
int dluToPixelsY(int dlu);

class CDialog;

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The desktop handle of a top-level window (0 for a control or a window not made yet).
    uint64_t m_hWnd = 0;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Dispatches one message to the handlers below.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // On a dialog SW_MAXIMIZE, SW_MINIMIZE and SW_RESTORE change its state (and show it).
    virtual bool ShowWindow(int command);
    bool IsWindowVisible() const;
    bool IsZoomed() const;
    bool IsIconic() const;
    bool EnableWindow(bool enable);
    bool IsWindowEnabled() const;
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    UINT SetTimer(UINT id, UINT elapseMs);
    bool KillTimer(UINT id);
    bool HasTimer(UINT id) const { return timers_.count(id) != 0; }
    void GetWindowRect(CRect* rect) const;
    // Moves a top-level window (screen pixels); sends WM_MOVE.
    void SetWindowPos(int x, int y);
    void UpdateWindow();
    void Invalidate() { UpdateWindow(); }
    void BringWindowToTop();
    int MessageBox(const std::string& text, const std::string& caption, UINT flags);

    // The layer's object behind this window.
    vcl::TControl* control() const { return control_; }
    void attach(vcl::TControl* control, CWnd* parent, int id);
    int GetDlgCtrlID() const { return id_; }
    CWnd* GetParent() const { return parent_; }

protected:
    virtual void OnTimer(UINT id) {}
    virtual bool OnCommand(int id);
    virtual void OnShowWindow(bool show, UINT status) {}
    virtual void OnMove(int x, int y) {}
    // Returns -1 to refuse the window.
    virtual int OnCreate() { return 0; }
    // The user sizes the window from `side`; the handler may change the rectangle it would take.
    virtual void OnSizing(UINT side, CRect* rect) {}
    virtual void OnLButtonDown(UINT flags, int x, int y) {}
    virtual void OnPaint() {}
    virtual void OnClose() {}
    virtual bool OnHelpInfo() { return false; }
    // The command map: handlers of WM_COMMAND by control id.
    void onCommand(int id, std::function<void()> handler) { commands_[id] = std::move(handler); }

    std::map<int, std::unique_ptr<CWnd>> items_; // controls by id
    // Cleared when the window goes, so that queued messages find nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

private:
    vcl::TControl* control_ = nullptr;
    CWnd* parent_ = nullptr;
    int id_ = 0;
    std::map<int, std::function<void()>> commands_;
    std::map<UINT, std::unique_ptr<vcl::TTimer>> timers_;
    friend class CDialog;
};

class CButton : public CWnd {};
class CStatic : public CWnd {};
class CEdit : public CWnd {};

class CListBox : public CWnd {
public:
    static constexpr int LB_ERR = -1;
    int AddString(const std::string& text);
    int GetCount() const;
    int SetCurSel(int index);
    int GetCurSel() const;
    int GetTextLen(int index) const;
    int GetText(int index, std::string& text) const;
    int DeleteString(int index);
    void ResetContent();

private:
    vcl::TListBox* list() const;
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(int lower, int upper);
    int SetPos(int position);
    int GetPos() const;

private:
    vcl::TProgressBar* bar() const;
};

class CDialog : public CWnd {
public:
    CDialog(DialogTemplate dialogTemplate, CWnd* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally; the value EndDialog gave.
    int DoModal();
    // Makes a modeless dialog, hidden, owned by `owner`.
    bool Create(CWnd* owner);
    void EndDialog(int result);
    virtual bool DestroyWindow();
    // Moves and sizes the dialog (screen pixels), with WM_MOVE and WM_SIZE as they apply.
    void MoveWindow(int x, int y, int cx, int cy);
    bool modalRunning() const { return running_; }

    // The client area the dialog paints on (its OnPaint draws here).
    zel::ui::Canvas& canvas();
    vcl::TForm* form() const { return form_; }
    const DialogTemplate& dialogTemplate() const { return template_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void DoDataExchange() {}
    // The framework's close: ends the dialog as Cancel does.
    void OnClose() override { OnCancel(); }
    bool OnCommand(int id) override;
    // Binds a typed member to the control of this id.
    void DDX_Control(int id, CWnd& member);

private:
    friend class CWnd;
    bool build();
    void showNow(bool show);
    // The template's default push button (IDOK when it has none): what Enter presses.
    int defaultButtonId() const;

    DialogTemplate template_;
    vcl::TForm* form_ = nullptr;
    bool running_ = false, ended_ = false;
    int result_ = 0;
};

// The command line's flags and parameters; ParseParam sees each argument after the program name,
// a flag ("/x" or "-x") without its first character.
class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    virtual void ParseParam(const std::string& param, bool flag, bool last);
    std::string m_strFileName;
};

class CWinApp {
public:
    explicit CWinApp(std::string appName);
    virtual ~CWinApp();
    virtual bool InitInstance() { return true; }
    // Runs the program: InitInstance, then the loop only when it returned true. The exit code.
    int Run(int argc, char** argv);
    void ParseCommandLine(CCommandLineInfo& info);

    std::string m_pszAppName;
    CWnd* m_pMainWnd = nullptr;
    int exitCode = 0;

    vcl::TApplication& loop() { return *app_; }
    std::thread::id uiThread() const { return uiThread_; }

private:
    std::unique_ptr<vcl::TApplication> ownedApp_;
    vcl::TApplication* app_ = nullptr;
    std::thread::id uiThread_;
    std::vector<std::string> args_;
};

CWinApp* AfxGetApp();
// A message box with the application's name as its caption.
int AfxMessageBox(const std::string& text, UINT flags);
// Finds a top-level window of the machine by exact title (any class); 0 when none.
uint64_t FindWindowByTitle(const std::string& title);

} // namespace zel::ui::mfc
