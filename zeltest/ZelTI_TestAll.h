#pragma once
// The switcher test window: a thumbnail of every camera that a capture board receives through a
// video switcher, and for the crosspoint and switch families the choice of camera on the switcher's
// four extra monitor outputs. Created at program start; shown modally by the switcher test
// launcher of the main window after it has set the test context.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/ui/vcl/forms.h"
#include "zeltest/ZelTI_TestBt.h"

namespace zeltest {

class TZELForm : public zel::ui::vcl::TForm {
  public:
    static constexpr int kImages = 32;
    static constexpr int kMaxItems = 1024;

    TZELForm();
    ~TZELForm() override;

    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormDestr(TObject* Sender);
    void ApplicationEventsIdle(TObject* Sender, bool& Done);
    void ImOut(int family, uint32_t tag);
    void spinMChange(int output); // output 1..4
    void Image1Click(TObject*) {}

    TImage* Image[kImages] = {};
    TStatusBar* StatusBar = nullptr;
    TGroupBox* gbDopC = nullptr;
    TLabel* Label1 = nullptr;
    TCSpinEdit* spinM[4] = {};

    std::unique_ptr<TVideoOut> VideoDesc;
    std::vector<TDigReq> Items;
    int32_t MasterBoard = 0; // 0-based
    int32_t SwOutput = 0;    // 0-based switcher output of the tested board
    int32_t SwPort = 0;
    int32_t CamBase = 0;
    FrameRate Rate;

  private:
    bool idleBusy_ = false;
};

extern TZELForm* ZELForm;

} // namespace zeltest
