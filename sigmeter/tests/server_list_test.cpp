// The server list dialog, headless in virtual time: adding with its checks, deleting, saving and
// loading again; the stored list survives a replacement that did not finish.
#include <gtest/gtest.h>

#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"
#include "platform/registry/registry.h"
#include "sigmeter/CServerList.h"

using namespace zel::ui::mfc;

namespace {

class ServerListDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        zel::os::setVirtualCounter(true);
        zel::os::setMessageBoxHook([this](const std::string& text, const std::string&, uint32_t) {
            boxes.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        zel::os::setMessageBoxHook({});
        zel::os::setVirtualCounter(false);
    }
    // Runs the dialog with `script`; OK saves and closes unless the script closed it.
    void Run(const std::function<void(CServerList&)>& script, bool ok = true) {
        zel::ui::vcl::TApplication app;
        CServerList dialog;
        app.after(100, [&] {
            script(dialog);
            if (ok)
                dialog.GetDlgItem(1008)->control()->Click();
            else
                dialog.PostMessage(WM_CLOSE);
        });
        dialog.DoModal();
    }
    static void Add(CServerList& d, const std::string& ip, const std::string& port, const std::string& password) {
        d.SetDlgItemText(1005, ip);
        d.SetDlgItemText(1003, port);
        d.SetDlgItemText(1004, password);
        d.GetDlgItem(1000)->control()->Click();
    }

    zel::os::ScopedMachineRoot root;
    std::vector<std::string> boxes;
};

TEST_F(ServerListDialog, AddsWithItsChecksSavesAndLoadsAgain) {
    std::vector<std::string> shown;
    Run([&](CServerList& d) {
        Add(d, "10.0.0.1", "", "секретный1");
        Add(d, "10.0.0.2", "70000", "pw");
        Add(d, "10.0.0.1", "6000", "x");   // the same address
        Add(d, "0.0.0.0", "1", "x");       // not an address a server has
        Add(d, "10.0.0.300", "1", "x");    // not an address at all
        auto* list = dynamic_cast<zel::ui::vcl::TListBox*>(d.m_list.control());
        shown = list->Items;
    });
    EXPECT_EQ(boxes, (std::vector<std::string>{"Такой сервер уже есть в списке", "Неверный IP-адрес.",
                                                "Неверный IP-адрес."}));
    // The password is never shown in the list.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].find("секрет"), std::string::npos) << shown[0];
    const auto rows = LoadServerRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ip, "10.0.0.1");
    EXPECT_EQ(rows[0].port, "5001");
    EXPECT_EQ(rows[0].password, "секретны");
    EXPECT_EQ(rows[0].traffic, "524288");
    EXPECT_EQ(rows[1].port, "5001");

    // Deleting the first and saving leaves one, numbered from 0; Escape saves nothing.
    Run([&](CServerList& d) {
        EXPECT_EQ(d.m_list.GetItemCount(), 2);
        d.m_list.SetSelectionMark(0);
        d.GetDlgItem(1001)->control()->Click();
    });
    ASSERT_EQ(LoadServerRows().size(), 1u);
    EXPECT_EQ(LoadServerRows()[0].ip, "10.0.0.2");
    Run([&](CServerList& d) { Add(d, "10.0.0.3", "1", ""); }, false);
    EXPECT_EQ(LoadServerRows().size(), 1u);
}

TEST_F(ServerListDialog, RefusesThe32ndServer) {
    std::vector<ServerRow> rows;
    for (int i = 0; i < 31; ++i)
        rows.push_back({"10.0.1." + std::to_string(i + 1), "", "1", "1"});
    ASSERT_TRUE(SaveServerRows(rows));
    Run([&](CServerList& d) { Add(d, "10.0.2.1", "1", ""); });
    EXPECT_EQ(boxes, std::vector<std::string>{"Максимальное количество серверов 31"});
    EXPECT_EQ(LoadServerRows().size(), 31u);
}

// A replacement cut short after the new list was written: the new list is what loads.
TEST_F(ServerListDialog, AnUnfinishedReplacementLosesNothing) {
    ASSERT_TRUE(SaveServerRows({{"10.0.0.1", "", "1", "1"}, {"10.0.0.2", "", "1", "1"}}));
    const auto staged = zel::reg::Key::create(zel::reg::Hive::LocalMachine, "software\\qx\\ZEL_SGM\\ServerList.new")
                            .createSubKey("Server 0");
    staged.writeString("ServerIP", "10.0.0.9");
    zel::reg::Key::open(zel::reg::Hive::LocalMachine, "software\\qx\\ZEL_SGM")->deleteSubKey("Server 0");
    const auto rows = LoadServerRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ip, "10.0.0.9");
}

} // namespace
