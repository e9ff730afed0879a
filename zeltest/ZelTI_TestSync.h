#pragma once
// The camera synchronisation check: for every camera of one capture board, how far its vertical
// phase lies from the board's first camera, marked green (in step), yellow (a few lines) or red.
// Created at program start; shown modally by the sync button of the main window.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/ui/vcl/forms.h"

namespace zeltest {

using namespace zel::ui::vcl;

// The phase difference of a camera to the reference, folded into -156..157 (a field of 312 lines).
int32_t FoldPhase(int32_t phase, int32_t reference);

class TSyncForm : public TForm {
  public:
    static constexpr int kCameras = 128;

    TSyncForm();
    ~TSyncForm() override;

    void OnCreateForm(TObject* Sender);
    void OnShowForm(TObject* Sender);
    void OnCloseForm(TObject* Sender, TCloseAction& Action);
    void OnDestroyForm(TObject* Sender);
    void OnId(TObject* Sender, bool& Done);
    void Marks();

    TLabel* Caption_[kCameras] = {}; // Label1..Label128
    TPanel* Shape[kCameras] = {};    // Shape1..Shape128, the 12 x 12 marks
    TLabel* Result[kCameras] = {};   // Label129..Label256
    TStatusBar* StatusBar = nullptr;

    int32_t PhaseTable[kCameras] = {};
    int32_t RefPhase = -1;
    int32_t Cameras = 0;
    std::unique_ptr<TVideoOut> VideoDesc;
    std::vector<TDigReq> Items;
};

extern TSyncForm* SyncForm;

} // namespace zeltest
