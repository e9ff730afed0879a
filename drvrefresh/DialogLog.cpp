/*
 * Gathers log lines from any thread and shows them in a list box that is filled on the window's
 * own thread. LogW and LogA format a line and pass it to queue(), which appends it to m_pending
 * under m_pendingLock. Each WM_APP_LOGLINE then moves one line from the front of that queue to the
 * list, which keeps the order.
 */
#include "drvrefresh/DialogLog.h"

#include "drvrefresh/resource.h"
#include "drvrefresh/text.h"
#include "platform/ui/mfc/clipboard.h"

#include <cstdarg>

using namespace zel::ui::mfc;

namespace {
constexpr UINT WM_APP_LOGLINE = WM_USER + 1;
constexpr zel::ui::TColor kBackground = zel::ui::RGB(246, 250, 255);
} // namespace

DialogLog::DialogLog() : CDialog(logDialogTemplate()) {
    onCommand(IDC_COPY, [this] { OnCopy(); });
    onCommand(IDC_HIDE, [this] { OnHide(); });
    onCommand(IDC_CLEAR, [this] { OnClear(); });
}

// Closes the window while m_list and the queue still exist; in the base destructor they would
// already be gone.
DialogLog::~DialogLog() { DestroyWindow(); }

void DialogLog::DoDataExchange() {
    DDX_Control(IDC_LOG_LIST, m_list);
    // The dialog and its controls on one light brush, black text.
    if (form()) {
        form()->Color = kBackground;
        for (auto& child : form()->children()) {
            child->Color = kBackground;
            child->Font.Color = zel::ui::clBlack;
        }
    }
}

void DialogLog::AddLine(const std::string& line) {
    m_list.AddString(line);
    // Selecting the last entry keeps the newest line in view.
    m_list.SetCurSel(m_list.GetCount() - 1);
}

void DialogLog::AddLineA(const std::string& line) { AddLine(line); }

void DialogLog::queue(std::string line) {
    {
        std::lock_guard lock(m_pendingLock);
        m_pending.push_back(std::move(line));
    }
    CWinApp* app = AfxGetApp();
    if (app && app->uiThread() == std::this_thread::get_id()) {
        // On the window's own thread the line goes in at once, after any that wait.
        while (WindowProc(WM_APP_LOGLINE, 0, 0)) {
        }
        return;
    }
    PostMessage(WM_APP_LOGLINE);
}

LRESULT DialogLog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP_LOGLINE)
        return CDialog::WindowProc(message, wParam, lParam);
    std::string line;
    {
        std::lock_guard lock(m_pendingLock);
        // An empty queue is normal: the loop in queue() may already have taken the line for which
        // this message was posted.
        if (m_pending.empty())
            return 0;
        line = std::move(m_pending.front());
        m_pending.pop_front();
    }
    // Runs after the lock is released, so other threads can go on queuing while the list is
    // updated.
    AddLine(line);
    // Nonzero means a line was moved; queue() repeats the call until it gets 0.
    return 1;
}

void DialogLog::LogW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = drvrefresh::narrow(drvrefresh::formatLineV(format, args));
    va_end(args);
    queue(line);
}

void DialogLog::LogA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = drvrefresh::formatLineV(format, args);
    va_end(args);
    queue(line);
}

void DialogLog::OnCopy() {
    std::string text;
    for (int i = 0; i < m_list.GetCount(); ++i) {
        if (m_list.GetTextLen(i) == CListBox::LB_ERR)
            continue;
        std::string line;
        if (m_list.GetText(i, line) == CListBox::LB_ERR)
            continue;
        text += line + "\n";
    }
    if (m_list.GetCount() > 0)
        SetClipboardText(text);
}

void DialogLog::OnClear() { m_list.ResetContent(); }
