#pragma once
// DialogLog: the log window. A modeless dialog with the list of lines and buttons to copy, hide and
// clear them; it is also the logger the engine writes through. Lines from other threads are
// queued to the window and added on the user-interface thread, in order.
#include "drvrefresh/InterfaceLogger.h"
#include "platform/ui/mfc/afxwin.h"

#include <deque>
#include <mutex>
#include <string>

class DialogLog : public zel::ui::mfc::CDialog, public InterfaceLogger {
public:
    DialogLog();
    ~DialogLog() override;

    void AddLine(const std::string& line);
    void AddLineA(const std::string& line); // narrow text of the process's code page (UTF-8 here)
    void LogW(const wchar_t* format, ...) override;
    void LogA(const char* format, ...) override;

    zel::ui::mfc::CListBox m_list;

    void OnCopy();
    void OnClear();
    void OnHide() { ShowWindow(zel::ui::mfc::SW_HIDE); }

protected:
    void DoDataExchange() override;
    void OnClose() override { ShowWindow(zel::ui::mfc::SW_HIDE); }
    zel::ui::mfc::LRESULT WindowProc(zel::ui::mfc::UINT message, zel::ui::mfc::WPARAM wParam,
                                     zel::ui::mfc::LPARAM lParam) override;

private:
    void queue(std::string line);

    std::mutex m_pendingLock;
    std::deque<std::string> m_pending;
};
