#pragma once
// The IP camera picture test window: live pictures of up to 32 IP cameras of the configuration,
// each labelled with its camera number, fetched through CapHub's IP camera groups in turn. Created
// at program start in its place in the window order; shown modally by the board test button of
// the IP pseudo-board.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/ui/vcl/forms.h"
#include "zeltest/HwConfig.h"
#include "zeltest/ZelTI_TestBt.h"

namespace zeltest {

using namespace zel::ui::vcl;

inline constexpr int kIpTestImages = 32;
inline constexpr int kIpGroups = 4;

class TIPTestForm : public TForm {
  public:
    TIPTestForm();
    ~TIPTestForm() override;

    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void Timer1Timer(TObject* Sender);
    void ApplicationEvents1Idle(TObject* Sender, bool& Done);
    void IpImOut(int index, const uint8_t* pixels, int colour, int width, int lines);

    TImage* Image[kIpTestImages] = {};
    TBevel* Bevel[kIpTestImages] = {};
    TLabel* Label[kIpTestImages] = {};
    TStatusBar* StatusBar1 = nullptr;
    TTimer Timer1;

    struct Group {
        int32_t channel = 0, cameras = 0;
    };
    int32_t CamBase = 0;
    int32_t PicWidth = 640, PicHeight = 480;
    Group Groups[kIpGroups];
    int32_t GroupsFound = 0;
    std::vector<int32_t> GroupPos; // per collected entry, its position within its group
    std::vector<TDigReq> Items;    // one per collected entry, group after group
    TDigReq* GroupItems[kIpGroups] = {};
    uint8_t GroupSetUp[kIpGroups] = {};
    uint8_t GroupRequested[kIpGroups] = {};
    uint8_t Started = 0;
    int32_t Cursor = 0;
    int32_t FramesFetched = 0;
    std::unique_ptr<TVideoOut> Desc;
    FrameRate Rate;

  private:
    void layOut(int n);
    // A camera that has shown no picture some seconds after the start says so in its label.
    void tellSilentCameras();
    void setLabel(int index);
    bool busy_ = false;
    int64_t startedAt_ = 0;
    bool delivered_[kIpTestImages] = {};
    bool silenceTold_ = false;
};

extern TIPTestForm* IPTestForm;

} // namespace zeltest
