#pragma once
// The common controls of the MFC-shaped face, beside afxwin.h: check boxes and radio buttons,
// trackbars, spins and painted child windows added to a dialog after its template is built, with the
// notifications they raise (edit changes as WM_COMMAND with EN_CHANGE, trackbars as WM_HSCROLL,
// spins as WM_VSCROLL). A dialog that wants them derives from CDialogCmn.
#include "platform/ui/mfc/afxwin.h"

namespace zel::ui::mfc {

inline constexpr UINT WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT SB_LINEUP = 0, SB_LINEDOWN = 1, SB_LINELEFT = 0, SB_LINERIGHT = 1, SB_THUMBPOSITION = 4,
                      SB_THUMBTRACK = 5, SB_LEFT = 6, SB_RIGHT = 7;
inline constexpr int BST_UNCHECKED = 0, BST_CHECKED = 1;
inline constexpr WPARAM MakeWParam(unsigned low, unsigned high) { return WPARAM((low & 0xFFFF) | (high & 0xFFFF) << 16); }

// Kinds beyond the template's: placed in pixels of the dialog's client area.
enum class CmnKind { CheckBox, Radio, TrackBar, Spin, Frame, Child };
struct CmnControl {
    int id;
    CmnKind kind;
    std::string text;
    int x, y, cx, cy;
};

class CSliderCtrl : public CWnd {
public:
    void SetRange(int lower, int upper);
    void SetPos(int position);
    int GetPos() const;
    int GetRangeMin() const;
    int GetRangeMax() const;
    void SetPageSize(int) {}

private:
    vcl::TTrackBar* bar() const;
};

// A child window with its own picture: what it paints shows on the dialog.
class CPaintWnd : public CWnd {
public:
    zel::ui::Bitmap& Picture();
    zel::ui::Canvas& PaintCanvas();
    void GetClientRect(CRect* rect) const;
    // Places the window inside its parent's client area (pixels).
    void MoveWindow(int x, int y, int cx, int cy);
    // Runs OnPaint now (on the user-interface thread).
    void RedrawWindow();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // What a click on the window runs: WM_LBUTTONDOWN, while the window lives.
    std::function<void(vcl::TObject*)> ClickHandler();
    // A push button inside the window: its clicks come to this window as WM_COMMAND; placed in the
    // window's pixels, shown and hidden with it.
    CWnd* AddButton(int id, const std::string& text, const TFont& font);
    void MoveButton(int id, int x, int y, int cx, int cy);
    bool ShowWindow(int command) override;

protected:
    virtual void OnSize(int cx, int cy) {}

private:
    void PlaceButtons();
    std::map<int, CRect> buttons_; // places inside the window
};

class CDialogCmn : public CDialog {
public:
    using CDialog::CDialog;

    void CheckDlgButton(int id, int state);
    int IsDlgButtonChecked(int id) const;
    // Places a control (client pixels); cx or cy below 0 keeps that size.
    void MoveDlgItem(int id, int x, int y, int cx = -1, int cy = -1);
    CRect DlgItemRect(int id) const;
    // Sets the client size and sends WM_SIZE.
    void SetClientSize(int cx, int cy);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    // Adds the controls (call from OnInitDialog) and wires the template's edits to EN_CHANGE.
    void AddControls(const std::vector<CmnControl>& controls);
    // Makes `window` the child `id` inside the client area at (x, y) with size cx × cy.
    void AddChild(CPaintWnd& window, int id, int x, int y, int cx, int cy);
    virtual void OnEditChange(int id) {}
    virtual void OnHScroll(UINT code, int position, int id) {}
    virtual void OnVScroll(UINT code, int position, int id) {}
    virtual void OnSize(int cx, int cy) {}
};

} // namespace zel::ui::mfc

namespace zel::ui::mfc {

// A report list view: rows of column texts on a list box, one row selected at most. A column may
// be masked: its text is kept and shown as stars.
class CListCtrl : public CWnd {
public:
    int InsertColumn(int column, const std::string& heading, int width, bool masked = false);
    int InsertItem(int row, const std::string& text);
    bool SetItemText(int row, int column, const std::string& text);
    std::string GetItemText(int row, int column) const;
    int GetItemCount() const { return int(rows_.size()); }
    bool DeleteItem(int row);
    void DeleteAllItems();
    int GetSelectedCount() const;
    int GetSelectionMark() const;
    bool SetSelectionMark(int row);

private:
    void show();
    vcl::TListBox* list() const;
    std::vector<std::pair<std::string, bool>> columns_;
    std::vector<std::vector<std::string>> rows_;
};

// The IPv4 address control: four fields; false from GetAddress when they do not make an address.
class CIPAddressCtrl : public CWnd {
public:
    bool GetAddress(uint32_t* address) const;
};

} // namespace zel::ui::mfc
