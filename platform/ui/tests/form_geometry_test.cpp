// A form's size, place and state: what the user's sizing, code and maximising do, and the events
// they raise; the MFC face turns them into WM_SIZING, WM_SIZE and WM_MOVE.
#include <gtest/gtest.h>

#include "platform/os/machine_root.h"
#include "platform/ui/mfc/afxcmn.h"
#include "platform/ui/vcl/application.h"

#include <string>
#include <vector>

using namespace zel::ui::vcl;

namespace {

// The handlers are set after SetBounds, so the first placing is not in the list; f lives as long
// as app runs the test body, and each handler reads the form's bounds as they stand when it is
// called.
TEST(FormGeometry, SizingMovingAndMaximisingRaiseTheirEvents) {
    TApplication app;
    TForm* f = nullptr;
    app.CreateForm(f);
    f->SetBounds(100, 50, 400, 300);
    std::vector<std::string> seen;
    f->OnResize = [&](TObject*) { seen.push_back("size " + std::to_string(f->Width) + "x" + std::to_string(f->Height)); };
    f->OnMove = [&](TObject*) { seen.push_back("move " + std::to_string(f->Left) + "," + std::to_string(f->Top)); };
    // The handler keeps a width of at least 350 by moving the left edge back.
    f->OnSizing = [&](TObject*, TSizingEdge edge, zel::ui::TRect& r) {
        // The request runs from 200 to 500, 300 wide, so the left edge goes to 500 - 350 = 150 and
        // the right edge stays under the user's other side.
        if (edge == TSizingEdge::Left && r.width() < 350)
            r.Left = r.Right - 350;
    };
    f->userSizing(TSizingEdge::Left, zel::ui::Rect(200, 50, 500, 350)); // asks for 300 wide
    // The events tell the rectangle the handler left, not the one asked for, and the move comes
    // before the size.
    EXPECT_EQ(seen, (std::vector<std::string>{"move 150,50", "size 350x300"}));

    seen.clear();
    f->setWindowState(TWindowState::wsMaximized);
    const zel::ui::TRect area = screenWorkArea();
    EXPECT_EQ(f->Width, area.width());
    // While maximised the form still keeps the bounds it returns to, with the left edge the sizing
    // handler chose.
    EXPECT_EQ(f->normalBounds().Left, 150);
    f->setWindowState(TWindowState::wsNormal);
    EXPECT_EQ(seen, (std::vector<std::string>{"move 0,0", "size 1024x768", "move 150,50", "size 350x300"}));
}

class Sized : public zel::ui::mfc::CDialogCmn {
  public:
    Sized() : CDialogCmn(zel::ui::mfc::DialogTemplate{7, "Sized", 200, 100, {}}) {}
    std::vector<std::string> seen;

  protected:
    int OnCreate() override {
        seen.push_back("create");
        return 0;
    }
    void OnSizing(zel::ui::mfc::UINT side, zel::ui::mfc::CRect* r) override {
        seen.push_back("sizing " + std::to_string(side));
        // Only the right edge is changed: the user's 390 x 280 becomes 500 x 280, with the left
        // edge still at 10.
        r->right = r->left + 500;
    }
    void OnSize(int cx, int cy) override { seen.push_back("size " + std::to_string(cx) + "x" + std::to_string(cy)); }
    void OnMove(int x, int y) override { seen.push_back("move " + std::to_string(x) + "," + std::to_string(y)); }
};

TEST(FormGeometry, TheMfcFaceGetsTheMessages) {
    zel::os::ScopedMachineRoot root; // the dialog's desktop entry
    TApplication app;
    Sized d;
    // Queued before DoModal, whose loop runs it once the dialog is open.
    app.after(10, [&] {
        d.form()->setWindowBounds(zel::ui::Rect(10, 20, 310, 220));
        d.form()->userSizing(TSizingEdge::BottomRight, zel::ui::Rect(10, 20, 400, 300));
        EXPECT_FALSE(d.IsZoomed());
        d.ShowWindow(zel::ui::mfc::SW_MAXIMIZE);
        EXPECT_TRUE(d.IsZoomed());
        d.ShowWindow(zel::ui::mfc::SW_RESTORE);
        // Posted, not sent: it waits in the queue until this callback has returned, and then ends
        // DoModal.
        d.PostMessage(zel::ui::mfc::WM_CLOSE);
    });
    d.DoModal();
    // Side 8 is WMSZ_BOTTOMRIGHT. Sizing from that corner leaves the top left at 10,20, so no move
    // follows it.
    EXPECT_EQ(d.seen, (std::vector<std::string>{"create", "move 10,20", "size 300x200", "sizing 8", "size 500x280",
                                                "move 0,0", "size 1024x768", "move 10,20", "size 500x280"}));
}

} // namespace
