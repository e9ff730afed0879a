#pragma once
// The server list dialog: the video servers the network source reads, kept in the registry under
// "Server %i". Passwords are shown masked.
#include <string>
#include <vector>

#include "platform/ui/mfc/afxcmn.h"

struct ServerRow {
    std::string ip, password, traffic, port;
};

// The list as stored. Saving writes the new list beside the old one and then replaces it, so a
// failure part-way leaves a whole list behind.
std::vector<ServerRow> LoadServerRows();
// The leading decimal number of a stored text, 0 when there is none.
int LeadingNumber(const std::string& text);
bool SaveServerRows(const std::vector<ServerRow>& rows);

class CServerList : public zel::ui::mfc::CDialogCmn {
  public:
    static constexpr int kMaxServers = 31;
    CServerList();

    zel::ui::mfc::CListCtrl m_list;
    zel::ui::mfc::CIPAddressCtrl m_ip;

  protected:
    bool OnInitDialog() override;
    void OnOK() override {} // Enter does nothing
    void DoDataExchange() override;
    void OnHScroll(zel::ui::mfc::UINT code, int position, int id) override;

  private:
    void Add();
    void Delete();
    void Save();
    void ShowTraffic();
};
