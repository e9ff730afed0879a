/*
 * Keeps the list of video servers in the registry and lets the user edit it in a dialog.
 * OnInitDialog copies the stored rows into the list control, Add and Delete change only that
 * control, and the OK button writes it back through Save. Stored rows are numbered from 0 without
 * gaps, because reading stops at the first missing one. Saving goes through a staging key, which
 * loading prefers to the main key while it exists.
 */
#include "sigmeter/CServerList.h"

#include <array>

#include "platform/registry/registry.h"

using namespace zel::ui::mfc;

namespace {

constexpr const char* kKey = "software\\qx\\ZEL_SGM";
constexpr const char* kStaging = "software\\qx\\ZEL_SGM\\ServerList.new";
constexpr int kDefaultTraffic = 19;
enum Id { AddButton = 1000, DeleteButton = 1001, List = 1002, PortEdit = 1003, PasswordEdit = 1004, Address = 1005,
          TrafficBar = 1006, TrafficEdit = 1007, OkButton = 1008 };

// A row without "ServerIP" ends the list, even if higher numbers exist; other missing values
// become empty text. The password is stored under the value name "UserName", here and in
// WriteRows, so the two must change together.
std::vector<ServerRow> ReadRows(const zel::reg::Key& key) {
    std::vector<ServerRow> rows;
    // CServerLink has its own limit, also 31; raising only this one would store servers that the
    // link passes over.
    for (int i = 0; i < CServerList::kMaxServers; ++i) {
        auto server = key.openSubKey("Server " + std::to_string(i));
        auto ip = server ? server->readString("ServerIP") : std::nullopt;
        if (!ip)
            break;
        auto text = [&](const char* name) { return server->readString(name).value_or(""); };
        rows.push_back({*ip, text("UserName"), text("Traffic"), text("Port")});
    }
    return rows;
}

void WriteRows(const zel::reg::Key& key, const std::vector<ServerRow>& rows) {
    for (size_t j = 0; j < rows.size(); ++j) {
        const zel::reg::Key server = key.createSubKey("Server " + std::to_string(j));
        server.setValues(std::array<zel::reg::Value, 4>{
            zel::reg::Value::string("ServerIP", rows[j].ip), zel::reg::Value::string("UserName", rows[j].password),
            zel::reg::Value::string("Traffic", rows[j].traffic), zel::reg::Value::string("Port", rows[j].port)});
    }
}

} // namespace

// Reading stops at the first character that is not a digit: "5001x" gives 5001, while "-5" or a
// text with a leading blank gives 0.
int LeadingNumber(const std::string& text) {
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > 1000000000)
            break;
        n = n * 10 + (c - '0');
    }
    return int(n);
}

std::vector<ServerRow> LoadServerRows() {
    try {
        // A replacement that did not finish: its new list is whole.
        if (auto staged = zel::reg::Key::open(zel::reg::Hive::LocalMachine, kStaging))
            return ReadRows(*staged);
        if (auto key = zel::reg::Key::open(zel::reg::Hive::LocalMachine, kKey))
            return ReadRows(*key);
    } catch (const std::exception&) {
    }
    // A registry error gives the same empty list as a registry without one.
    return {};
}

bool SaveServerRows(const std::vector<ServerRow>& rows) {
    try {
        const zel::reg::Key key = zel::reg::Key::create(zel::reg::Hive::LocalMachine, kKey);
        // A staging key left from an earlier save goes first, so that none of its rows can follow
        // the new ones.
        key.deleteSubKey("ServerList.new");
        WriteRows(key.createSubKey("ServerList.new"), rows);
        // All possible numbers are cleared, not just those about to be written: after a cut from
        // five rows to three, a leftover "Server 3" would be read as a fourth row. While the main
        // rows are gone, the staging key holds the new list for LoadServerRows.
        for (int i = 0; i < CServerList::kMaxServers; ++i)
            key.deleteSubKey("Server " + std::to_string(i));
        WriteRows(key, rows);
        // Removed last, since its presence makes LoadServerRows ignore the main rows.
        key.deleteSubKey("ServerList.new");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

CServerList::CServerList()
    : CDialogCmn(DialogTemplate{103,
                                "Dialog",
                                300,
                                200,
                                {
                                    {Address, ControlKind::Edit, "", 10, 14, 80, 12},
                                    {PortEdit, ControlKind::Edit, "", 100, 14, 40, 12},
                                    {PasswordEdit, ControlKind::Edit, "", 150, 14, 50, 12},
                                    {TrafficEdit, ControlKind::Edit, "", 210, 44, 60, 12, true},
                                    {AddButton, ControlKind::PushButton, "Добавить", 10, 64, 50, 14},
                                    {DeleteButton, ControlKind::PushButton, "Удалить", 66, 64, 50, 14},
                                    {List, ControlKind::ListBox, "", 10, 84, 280, 90},
                                    {OkButton, ControlKind::PushButton, "OK", 240, 180, 50, 14},
                                }}) {}

void CServerList::DoDataExchange() {
    DDX_Control(List, m_list);
    DDX_Control(Address, m_ip);
}

bool CServerList::OnInitDialog() {
    // The track bar is not in the dialog template, so it must be added before GetDlgItem looks it
    // up below.
    AddControls({{TrafficBar, CmnKind::TrackBar, "", 15, 66, 290, 24}});
    // The columns follow the field order of ServerRow; Save reads them back by the same numbers.
    m_list.InsertColumn(0, "IP Адрес", 100);
    m_list.InsertColumn(1, "Пароль", 60, true);
    m_list.InsertColumn(2, "Трафик", 60);
    m_list.InsertColumn(3, "Порт", 60);
    for (const ServerRow& r : LoadServerRows()) {
        const int row = m_list.InsertItem(m_list.GetItemCount(), r.ip);
        m_list.SetItemText(row, 1, r.password);
        m_list.SetItemText(row, 2, r.traffic);
        m_list.SetItemText(row, 3, r.port);
    }
    auto& bar = static_cast<CSliderCtrl&>(*GetDlgItem(TrafficBar));
    bar.SetRange(0, 20);
    bar.SetPos(kDefaultTraffic);
    ShowTraffic();
    onCommand(AddButton, [this] { Add(); });
    onCommand(DeleteButton, [this] { Delete(); });
    onCommand(OkButton, [this] {
        Save();
        // The dialog ends with IDCANCEL after a save as well, so its result does not tell the
        // caller that the list was written.
        EndDialog(IDCANCEL);
    });
    return true;
}

// The bar is logarithmic: positions 0 to 20 show 1 to 1048576, and the starting position 19 shows
// 524288, the value Add also falls back to.
void CServerList::ShowTraffic() {
    const int position = static_cast<CSliderCtrl&>(*GetDlgItem(TrafficBar)).GetPos();
    SetDlgItemText(TrafficEdit, std::to_string(1 << position));
}

void CServerList::OnHScroll(UINT, int, int id) {
    if (id == TrafficBar)
        ShowTraffic();
}

void CServerList::Add() {
    uint32_t address = 0;
    if (!m_ip.GetAddress(&address) || address == 0 || address == 0xFFFFFFFFu) {
        MessageBox("Неверный IP-адрес.", "problem", 0);
        return;
    }
    const std::string ip = m_ip.GetWindowText();
    const int port = LeadingNumber(GetDlgItemText(PortEdit));
    // An empty, non-numeric or too large port silently becomes 5001.
    const std::string portText = port == 0 || port > 65535 ? "5001" : std::to_string(port);
    std::string password = GetDlgItemText(PasswordEdit);
    size_t cut = 0;
    // Counts characters, not bytes: each turn takes one lead byte and its UTF-8 continuation bytes
    // (10xxxxxx). "пароль123" is cut to "пароль12", 14 bytes, so no letter is split, and the eight
    // kept match the eight that NormalizeServerPassword uses.
    for (int chars = 0; cut < password.size() && chars < 8; ++chars)
        for (++cut; cut < password.size() && (uint8_t(password[cut]) & 0xC0) == 0x80; ++cut) {
        }
    password.resize(cut);
    const int traffic = LeadingNumber(GetDlgItemText(TrafficEdit));
    const std::string trafficText = traffic == 0 ? "524288" : std::to_string(traffic);
    if (m_list.GetItemCount() >= kMaxServers) {
        MessageBox("Максимальное количество серверов 31", "problem", 0);
        return;
    }
    // Duplicates are found by address text alone, so one address cannot be listed twice with
    // different ports.
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        if (m_list.GetItemText(i, 0) == ip) {
            MessageBox("Такой сервер уже есть в списке", "problem", 0);
            return;
        }
    const int row = m_list.InsertItem(m_list.GetItemCount(), ip);
    m_list.SetItemText(row, 1, password);
    m_list.SetItemText(row, 2, trafficText);
    m_list.SetItemText(row, 3, portText);
}

void CServerList::Delete() {
    // With no row selected, or several, nothing is deleted.
    if (m_list.GetSelectedCount() == 1)
        m_list.DeleteItem(m_list.GetSelectionMark());
}

void CServerList::Save() {
    std::vector<ServerRow> rows;
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        rows.push_back({m_list.GetItemText(i, 0), m_list.GetItemText(i, 1), m_list.GetItemText(i, 2),
                        m_list.GetItemText(i, 3)});
    SaveServerRows(rows);
}
