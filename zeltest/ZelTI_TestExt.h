#pragma once
// The extended test of an "Nx4" switcher: the capture board's picture of the camera chosen for
// output 0 and for each of the three monitor outputs, and the switcher console's keys (digits,
// accept, previous and next per monitor). Created at program start; shown modally by the console
// test button of the main window.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/ui/vcl/forms.h"

namespace zeltest {

using namespace zel::ui::vcl;

class TTestExtForm : public TForm {
  public:
    TTestExtForm();
    ~TTestExtForm() override;

    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormDestroy(TObject* Sender);
    void ApplicationEventsIdle(TObject* Sender, bool& Done);
    void ConsoleKey(int32_t key);
    void ImOut(int family, uint32_t tag);
    void ImOut2(int family, uint32_t tag, int k);
    void Edit1Change(int k); // output 0..3

    TPanel* Panel[4] = {};
    TImage* Image[4] = {};
    TStaticText* StaticText[4] = {}; // the output numbers, StaticText4 for output 0
    TCSpinEdit* Edit[4] = {};
    TImage* MImage[3] = {};
    TStaticText* NumText[3] = {};
    zel::ui::Bitmap ImageList[4]; // idle, previous key, key 12, next key
    TBitBtn* AlarmBtn = nullptr;

    int32_t Camera[4] = {};
    int32_t Shown[4] = {};
    int64_t LastKeyTime = 0; // loop clock, ms; 0 none
    int64_t LastIdleTime = 0;
    std::unique_ptr<TVideoOut> VideoDesc;
    std::vector<TDigReq> Items;

  private:
    void showKeyImage(int m, int index);
    // Sets an edit's value the way the program does: a change raises its change event.
    void setEdit(int k, int32_t value);
    void route(int output, int32_t camera);
    bool idleBusy_ = false;
};

extern TTestExtForm* TestExtForm;

} // namespace zeltest
