/*
 * Wraps VCL-style widgets in MFC-style common controls; a wrapper casts its attached control to
 * the widget it expects and gives a neutral answer when the cast fails. A dialog calls AddControls
 * and AddChild once its form exists: they create the widgets and hook their events, which then
 * arrive as messages in WindowProc and are unpacked into handlers such as OnHScroll and OnSize.
 * The hooks hold a weak reference to alive_, so an event that comes after the window is gone does
 * nothing. The list view keeps its own rows and rebuilds the list box from them after a change,
 * while the address control parses its window text on demand.
 */
#include "platform/ui/mfc/afxcmn.h"

#include <algorithm>

namespace zel::ui::mfc {

// ------------------------------------------------------------------------------ CSliderCtrl

vcl::TTrackBar* CSliderCtrl::bar() const { return dynamic_cast<vcl::TTrackBar*>(control()); }

void CSliderCtrl::SetRange(int lower, int upper) {
    if (auto* b = bar()) {
        b->Min = lower;
        // An upper bound below the lower one collapses the range to one value, because std::clamp
        // must not get reversed bounds: SetRange(10, 5) gives Min, Max and Position 10.
        b->Max = std::max(lower, upper);
        b->Position = std::clamp(b->Position, b->Min, b->Max);
    }
}

void CSliderCtrl::SetPos(int position) {
    if (auto* b = bar())
        b->Position = std::clamp(position, b->Min, b->Max);
}

int CSliderCtrl::GetPos() const { return bar() ? bar()->Position : 0; }
int CSliderCtrl::GetRangeMin() const { return bar() ? bar()->Min : 0; }
int CSliderCtrl::GetRangeMax() const { return bar() ? bar()->Max : 0; }

// -------------------------------------------------------------------------------- CPaintWnd

namespace {
vcl::TImage* imageOf(const CWnd& w) { return dynamic_cast<vcl::TImage*>(w.control()); }
// Returned by reference when a window has no image attached, so callers of Picture and PaintCanvas
// need no null case. All such windows share the pair, and what is drawn there shows nowhere. The
// canvas is built over the bitmap, so the bitmap must be defined first.
zel::ui::Bitmap nowhere;
zel::ui::Canvas nowhereCanvas(nowhere);
} // namespace

zel::ui::Bitmap& CPaintWnd::Picture() {
    vcl::TImage* image = imageOf(*this);
    return image ? image->Picture : nowhere;
}

zel::ui::Canvas& CPaintWnd::PaintCanvas() {
    vcl::TImage* image = imageOf(*this);
    return image ? image->Canvas : nowhereCanvas;
}

void CPaintWnd::GetClientRect(CRect* rect) const {
    if (!rect)
        return;
    const vcl::TControl* c = control();
    *rect = c ? CRect{0, 0, c->Width, c->Height} : CRect{};
}

void CPaintWnd::MoveWindow(int x, int y, int cx, int cy) {
    vcl::TImage* image = imageOf(*this);
    if (!image)
        return;
    // Negative sizes count as 0, so neither the bounds nor the picture gets a negative size.
    cx = std::max(cx, 0);
    cy = std::max(cy, 0);
    // Compared before SetBounds overwrites the old size.
    const bool resized = cx != image->Width || cy != image->Height;
    image->SetBounds(x, y, cx, cy);
    // The buttons are siblings of the image on the same parent, so they have to follow even when
    // the window only moves.
    PlaceButtons();
    if (resized) {
        // The picture gets its new size before WM_SIZE goes out, so OnSize can already paint on
        // it. A plain move leaves the picture alone.
        image->Picture.resize(cx, cy, 0xFFFFFFFFu);
        // Width goes in the low 16 bits and height in the next 16: 300 by 200 gives 200 * 65536 +
        // 300 = 13107500.
        WindowProc(WM_SIZE, 0, LPARAM((cx & 0xFFFF) | ((cy & 0xFFFF) << 16)));
    }
}

std::function<void(vcl::TObject*)> CPaintWnd::ClickHandler() {
    // The image belongs to the form and can outlive this window, so the click must not rely on
    // `this` alone. The lock fails once the flag is released, and the flag itself turns false at
    // the start of ~CWnd.
    return [this, alive = std::weak_ptr<bool>(alive_)](vcl::TObject*) {
        if (auto a = alive.lock(); a && *a)
            WindowProc(WM_LBUTTONDOWN, 0, 0);
    };
}

CWnd* CPaintWnd::AddButton(int id, const std::string& text, const TFont& font) {
    vcl::TControl* self = control();
    if (!self || !self->Parent)
        return nullptr;
    // The button is placed on the image's parent, under a name made of both ids: button 7 in a
    // window with id 5 is called "id5.7". It has no size until MoveButton gives it a place.
    auto* button = self->Parent->add<vcl::TButton>("id" + std::to_string(GetDlgCtrlID()) + "." + std::to_string(id), 0,
                                                    0, 0, 0, text);
    button->Font = font;
    button->Visible = self->Visible;
    button->OnClick = [this, alive = std::weak_ptr<bool>(alive_), id](vcl::TObject*) {
        if (auto a = alive.lock(); a && *a)
            WindowProc(WM_COMMAND, WPARAM(id), 0);
    };
    auto item = std::make_unique<CButton>();
    item->attach(button, this, id);
    items_[id] = std::move(item);
    buttons_[id] = CRect{};
    return GetDlgItem(id);
}

void CPaintWnd::MoveButton(int id, int x, int y, int cx, int cy) {
    // Only known ids are stored, since buttons_[id] would otherwise create an entry for a button
    // that does not exist.
    if (buttons_.count(id))
        buttons_[id] = CRect{x, y, x + cx, y + cy};
    PlaceButtons();
}

// Turns places inside the window into places on the parent by adding the image's corner: with the
// window at 100, 50 a button at 10, 5 lands at 110, 55. Has to run after either the window or a
// button place changes.
void CPaintWnd::PlaceButtons() {
    const vcl::TControl* self = control();
    for (auto& [id, r] : buttons_)
        if (CWnd* b = GetDlgItem(id); b && b->control() && self)
            b->control()->SetBounds(self->Left + r.left, self->Top + r.top, r.Width(), r.Height());
}

bool CPaintWnd::ShowWindow(int command) {
    const bool was = CWnd::ShowWindow(command);
    // Hiding the image does not hide the buttons, which are separate controls on the parent, so
    // each gets the same command.
    for (auto& [id, r] : buttons_)
        if (CWnd* b = GetDlgItem(id))
            b->ShowWindow(command);
    return was;
}

void CPaintWnd::RedrawWindow() {
    if (control())
        WindowProc(WM_PAINT, 0, 0);
}

LRESULT CPaintWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // CWnd::WindowProc has no case for WM_SIZE and would drop it, so it is unpacked here.
    if (message == WM_SIZE) {
        OnSize(int(lParam & 0xFFFF), int((lParam >> 16) & 0xFFFF));
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// ------------------------------------------------------------------------------- CDialogCmn

void CDialogCmn::CheckDlgButton(int id, int state) {
    CWnd* item = GetDlgItem(id);
    if (!item)
        return;
    if (auto* box = dynamic_cast<vcl::TCheckBox*>(item->control()))
        box->Checked = state != BST_UNCHECKED;
    else if (auto* radio = dynamic_cast<vcl::TRadioButton*>(item->control()))
        radio->Checked = state != BST_UNCHECKED;
}

int CDialogCmn::IsDlgButtonChecked(int id) const {
    CWnd* item = GetDlgItem(id);
    if (!item)
        return BST_UNCHECKED;
    if (auto* box = dynamic_cast<vcl::TCheckBox*>(item->control()))
        return box->Checked ? BST_CHECKED : BST_UNCHECKED;
    if (auto* radio = dynamic_cast<vcl::TRadioButton*>(item->control()))
        return radio->Checked ? BST_CHECKED : BST_UNCHECKED;
    return BST_UNCHECKED;
}

void CDialogCmn::MoveDlgItem(int id, int x, int y, int cx, int cy) {
    CWnd* item = GetDlgItem(id);
    if (!item || !item->control())
        return;
    vcl::TControl* c = item->control();
    c->SetBounds(x, y, cx < 0 ? c->Width : cx, cy < 0 ? c->Height : cy);
}

CRect CDialogCmn::DlgItemRect(int id) const {
    CWnd* item = GetDlgItem(id);
    if (!item || !item->control())
        return {};
    const vcl::TControl* c = item->control();
    return CRect{c->Left, c->Top, c->Left + c->Width, c->Top + c->Height};
}

void CDialogCmn::SetClientSize(int cx, int cy) {
    if (!form())
        return;
    // A changed size goes through MoveWindow and leaves WM_SIZE to the OnResize hook that
    // CDialog::build sets. An unchanged size moves nothing, so the message is sent by hand and
    // OnSize can still lay the dialog out.
    if (cx != form()->Width || cy != form()->Height)
        MoveWindow(form()->Left, form()->Top, cx, cy);
    else
        WindowProc(WM_SIZE, SIZE_RESTORED, LPARAM((cx & 0xFFFF) | ((cy & 0xFFFF) << 16)));
}

LRESULT CDialogCmn::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        // The high word is the notification code, the low word the control id: a change in edit
        // 1001 arrives as 0x030003E9. Clicks carry code 0 and go on to CDialog and the command
        // map.
        if ((wParam >> 16) == EN_CHANGE) {
            OnEditChange(int(wParam & 0xFFFF));
            return 0;
        }
        break;
    case WM_HSCROLL:
        // The low word is the scroll code and the rest the position; lParam carries the control
        // id, where Windows itself would pass a window handle.
        OnHScroll(UINT(wParam & 0xFFFF), int(wParam >> 16), int(lParam));
        return 0;
    case WM_VSCROLL:
        OnVScroll(UINT(wParam & 0xFFFF), int(wParam >> 16), int(lParam));
        return 0;
    case WM_SIZE:
        OnSize(int(lParam & 0xFFFF), int((lParam >> 16) & 0xFFFF));
        return 0;
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CDialogCmn::AddControls(const std::vector<CmnControl>& controls) {
    vcl::TForm* f = form();
    if (!f)
        return;
    std::weak_ptr<bool> alive = alive_;
    // One liveness test that the hooks below copy. It holds only a weak reference, so widgets that
    // outlive the dialog do not keep its flag in memory.
    auto live = [alive] {
        auto a = alive.lock();
        return a && *a;
    };
    for (const CmnControl& c : controls) {
        const std::string name = "id" + std::to_string(c.id);
        std::unique_ptr<CWnd> item;
        vcl::TControl* made = nullptr;
        const int id = c.id;
        switch (c.kind) {
        case CmnKind::CheckBox:
            made = f->add<vcl::TCheckBox>(name, c.x, c.y, c.cx, c.cy, c.text);
            item = std::make_unique<CButton>();
            break;
        case CmnKind::Radio:
            made = f->add<vcl::TRadioButton>(name, c.x, c.y, c.cx, c.cy, c.text);
            item = std::make_unique<CButton>();
            break;
        case CmnKind::TrackBar: {
            auto* bar = f->add<vcl::TTrackBar>(name, c.x, c.y, c.cx, c.cy, c.text);
            // Each change is reported as a finished move with the new position in the high word:
            // position 40 gives 40 * 65536 + 4 = 2621444.
            bar->OnChange = [this, live, id](vcl::TObject* s) {
                if (live())
                    WindowProc(WM_HSCROLL, MakeWParam(SB_THUMBPOSITION, unsigned(static_cast<vcl::TTrackBar*>(s)->Position)),
                               id);
            };
            made = bar;
            item = std::make_unique<CSliderCtrl>();
            break;
        }
        case CmnKind::Spin: {
            // Up and down arrows: the upper half lines up, the lower half lines down.
            auto* up = f->add<vcl::TButton>(name + "up", c.x, c.y, c.cx, c.cy / 2, "\u25B2");
            // The lower half takes what the integer division leaves over: a height of 21 gives 10
            // above and 11 below.
            auto* down = f->add<vcl::TButton>(name, c.x, c.y + c.cy / 2, c.cx, c.cy - c.cy / 2, "\u25BC");
            up->OnClick = [this, live, id](vcl::TObject*) {
                if (live())
                    WindowProc(WM_VSCROLL, SB_LINEUP, id);
            };
            down->OnClick = [this, live, id](vcl::TObject*) {
                if (live())
                    WindowProc(WM_VSCROLL, SB_LINEDOWN, id);
            };
            auto spin = std::make_unique<CWnd>();
            spin->attach(down, this, id);
            items_[id] = std::move(spin);
            // Skips the shared wiring below, which would replace the down arrow's handler with a
            // plain WM_COMMAND.
            continue;
        }
        case CmnKind::Frame:
            made = f->add<vcl::TBevel>(name, c.x, c.y, c.cx, c.cy, c.text);
            item = std::make_unique<CStatic>();
            break;
        case CmnKind::Child:
            continue; // see AddChild
        }
        // The trackbar already reports through OnChange; a click on it must not arrive as a
        // command too.
        if (c.kind != CmnKind::TrackBar)
            made->OnClick = [this, live, id](vcl::TObject*) {
                if (live())
                    WindowProc(WM_COMMAND, WPARAM(id), 0);
            };
        item->attach(made, this, id);
        items_[id] = std::move(item);
    }
    // The template's edits report their changes.
    for (auto& [id, item] : items_)
        if (auto* edit = dynamic_cast<vcl::TEdit*>(item->control()); edit && !edit->OnChange) {
            // A lambda cannot portably capture a structured binding before C++20, so the id is
            // copied. Edits that already have an OnChange are passed over, which keeps earlier
            // hooks when AddControls runs again.
            const int editId = id;
            edit->OnChange = [this, live, editId](vcl::TObject*) {
                if (live())
                    WindowProc(WM_COMMAND, MakeWParam(unsigned(editId), EN_CHANGE), 0);
            };
        }
}

void CDialogCmn::AddChild(CPaintWnd& window, int id, int x, int y, int cx, int cy) {
    vcl::TForm* f = form();
    if (!f)
        return;
    // Created with no size so that MoveWindow below sees a change, sizes the picture and sends the
    // first WM_SIZE.
    auto* image = f->add<vcl::TImage>("id" + std::to_string(id), x, y, 0, 0);
    // Must come before MoveWindow, which returns early without an image. The window stays the
    // caller's own object: it is not put in items_, so GetDlgItem does not find it.
    window.attach(image, this, id);
    image->OnClick = window.ClickHandler();
    window.MoveWindow(x, y, cx, cy);
}

} // namespace zel::ui::mfc

namespace zel::ui::mfc {

vcl::TListBox* CListCtrl::list() const { return dynamic_cast<vcl::TListBox*>(control()); }

int CListCtrl::InsertColumn(int column, const std::string& heading, int width, bool masked) {
    column = std::clamp(column, 0, int(columns_.size()));
    columns_.insert(columns_.begin() + column, {heading, masked});
    // Existing rows get an empty cell at the same place, so their texts stay under their columns;
    // a shorter row gets it at its end.
    for (auto& row : rows_)
        row.insert(row.begin() + std::min(column, int(row.size())), std::string());
    show();
    return column;
}

int CListCtrl::InsertItem(int row, const std::string& text) {
    row = std::clamp(row, 0, int(rows_.size()));
    // At least one cell is made, so cells[0] is valid even before the first column is inserted.
    std::vector<std::string> cells(std::max<size_t>(columns_.size(), 1));
    cells[0] = text;
    rows_.insert(rows_.begin() + row, std::move(cells));
    show();
    return row;
}

bool CListCtrl::SetItemText(int row, int column, const std::string& text) {
    if (row < 0 || row >= int(rows_.size()) || column < 0 || column >= int(rows_[size_t(row)].size()))
        return false;
    rows_[size_t(row)][size_t(column)] = text;
    show();
    return true;
}

std::string CListCtrl::GetItemText(int row, int column) const {
    if (row < 0 || row >= int(rows_.size()) || column < 0 || column >= int(rows_[size_t(row)].size()))
        return {};
    return rows_[size_t(row)][size_t(column)];
}

bool CListCtrl::DeleteItem(int row) {
    if (row < 0 || row >= int(rows_.size()))
        return false;
    rows_.erase(rows_.begin() + row);
    show();
    return true;
}

void CListCtrl::DeleteAllItems() {
    rows_.clear();
    show();
}

int CListCtrl::GetSelectedCount() const { return GetSelectionMark() >= 0 ? 1 : 0; }

int CListCtrl::GetSelectionMark() const {
    const vcl::TListBox* l = list();
    // The index is checked against rows_, so -1 also covers a list box index with no row behind
    // it.
    return l && l->ItemIndex >= 0 && l->ItemIndex < int(rows_.size()) ? l->ItemIndex : -1;
}

bool CListCtrl::SetSelectionMark(int row) {
    vcl::TListBox* l = list();
    // -1 is accepted and clears the selection.
    if (!l || row < -1 || row >= int(rows_.size()))
        return false;
    l->ItemIndex = row;
    return true;
}

// Rebuilds the list box from rows_, which holds the real data. Without a list box attached the
// rows are still kept, and they appear at the first change after one is.
void CListCtrl::show() {
    vcl::TListBox* l = list();
    if (!l)
        return;
    const int selected = l->ItemIndex;
    l->Items.clear();
    for (const auto& row : rows_) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            // A masked cell shows eight stars whatever its length, so the length does not show
            // either; an empty one stays empty. A row of "a" and "pw" with the second column
            // masked reads "a | ********", while GetItemText still returns "pw".
            const bool masked = c < columns_.size() && columns_[c].second;
            line += (c ? " | " : "") + (masked && !row[c].empty() ? std::string(8, '*') : row[c]);
        }
        l->Items.push_back(line);
    }
    // The selection is kept by index and dropped when that index is gone: index 2 with two rows
    // left becomes -1.
    l->ItemIndex = selected < int(rows_.size()) ? selected : -1;
}

bool CIPAddressCtrl::GetAddress(uint32_t* address) const {
    const std::string text = GetWindowText();
    uint32_t value = 0;
    int fields = 0;
    size_t i = 0;
    while (fields < 4) {
        size_t start = i;
        uint32_t field = 0;
        // Three digits at most keep the field at 999 or less, so it cannot overflow. A fourth
        // digit stays unread and fails the dot or end check below.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            field = field * 10 + uint32_t(text[i++] - '0');
        // Nothing read means an empty field, as with two dots in a row.
        if (i == start || field > 255)
            return false;
        // The first field ends up in the top byte: fields 1, 2, 3 and 4 give 0x01020304.
        value = value << 8 | field;
        ++fields;
        if (fields < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    // Trailing text, even a space or a dot, makes the whole address invalid.
    if (i != text.size())
        return false;
    // The result is written only on success, and a null pointer turns the call into a plain
    // validity test.
    if (address)
        *address = value;
    return true;
}

} // namespace zel::ui::mfc
