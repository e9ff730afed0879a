#pragma once
// The telemetry window: per camera of the installation, whether a PTZ camera is attached and how
// ZelTele reaches it (the settings side, kept as 128 rows in "TeleData" and the configuration
// record), and the live test of the selected camera: its picture and, with camera control on,
// every command of ZelTele. Created at program start in its place in the window order; shown
// modally by the main window's "Телеметрия" button. The settings side lives in ZelTI_TM.cpp, the
// picture and camera control in ZelTI_TM_control.cpp.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/TDigReq.h"
#include "common/TTeleCommand.h"
#include "common/TVideoOut.h"
#include "platform/ui/vcl/forms.h"
#include "zeltest/HwConfig.h"

namespace zeltest {

using namespace zel::ui::vcl;

inline constexpr int kTeleRows = 128;
inline constexpr int kAxisProtocol = 12;
// The medium grey of the controls that an IP camera does not use.
inline constexpr zel::ui::TColor kMedGray = 0xA4A0A0;

class TZelTM : public TForm {
  public:
    TZelTM();
    ~TZelTM() override;

    // --- settings side
    void OnCr(TObject* Sender);
    void OnSh(TObject* Sender);
    void OnTim(TObject* Sender);
    void DispPropFromTable(int store);
    void bbSaveClick(TObject* Sender);
    void bbCancelClick(TObject* Sender);
    void showStoredMarks();
    // Writes the registry image of the table as "TeleData".
    void WriteRegistryTM(const TeleDataRow* image);
    void OnCl(TObject* Sender, TCloseAction& Action);
    void OnDs(TObject* Sender);

    // --- picture and camera control
    void OnId(TObject* Sender, bool& Done);
    void ImOut(int family, int channel, int tag);
    void OutError();
    void bbONOFFClick(TObject* Sender);
    int SetCMode(uint8_t on);
    int CheckTM();
    int InitCOM(int model, int position);
    // Mouse down / up on a lens button (CM) or a direction button (MM); the sender names it.
    void CMDown(TObject* Sender);
    void CMUp(TObject* Sender);
    void MMDown(TObject* Sender);
    void MMUp(TObject* Sender);
    void OnScrll(int scrollCode);
    void bu001Click(TObject* Sender);
    void bu002Click(TObject* Sender);

    TeleDataRow TeleWork[kTeleRows] = {};
    int32_t ChanCams[kMaxBoards] = {};
    int32_t ChanFirstCam[kMaxBoards] = {};
    int32_t ChanModel[kMaxBoards] = {};
    int32_t ChanLink[kMaxBoards] = {};
    int32_t CamChannel[kTeleRows] = {};
    int32_t CamCount = 0; // lines of the camera list
    int32_t TeleCursor = 0;
    int32_t TelePrevCursor = -2;
    int32_t TeleChannel = 0;
    uint8_t TeleOn[kTeleRows] = {};
    uint8_t CtrlOn = 0;

    TTeleCommand TeleCmd{};
    int32_t OpenPort = 0;
    int32_t CtrlChannel = 0;
    std::unique_ptr<TVideoOut> VideoDesc;
    TDigReq Items[kChanRecCount] = {};

    // settings controls
    TCheckListBox* clbCams = nullptr;
    TComboBox* cmbCOM = nullptr;
    TComboBox* cmbPRO = nullptr;
    TCSpinEdit* speADD = nullptr;
    TComboBox* cmbSPD = nullptr;
    TStaticText* stCN = nullptr;
    TLabel* lTelem = nullptr;
    TButton* bbSave = nullptr;
    TButton* bbCancel = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    TTimer Timer1;

    // control side
    TImage* Image1 = nullptr;
    TButton* bbONOFF = nullptr;
    TStaticText* stCHeader = nullptr;
    TButton *sbSCM = nullptr, *sbSCP = nullptr, *sbFCM = nullptr, *sbFCP = nullptr, *sbIRM = nullptr,
            *sbIRP = nullptr;
    TButton *sbUP = nullptr, *sbUPRG = nullptr, *sbRG = nullptr, *sbDNRG = nullptr, *sbDN = nullptr,
            *sbDNLF = nullptr, *sbLF = nullptr, *sbUPLF = nullptr;
    TScrollBar* SBLR = nullptr;
    TScrollBar* SBUD = nullptr;
    TImage* Image2 = nullptr;
    TImage* Image3 = nullptr;
    TPanel* panKOOR = nullptr;
    TButton* bu001 = nullptr;
    TButton* bu002 = nullptr;

  private:
    void buildSettingsControls();
    void buildControlControls();
    void buildChannelTables();
    int firstTeleRow() const;
    void settingsEnabled(bool on, zel::ui::TColor colour);
    void ipControls();
    bool startPictures();
    void sendCommand(int32_t code);
    std::vector<TButton*> lensButtons() const;
    std::vector<TButton*> directionButtons() const;
    int32_t downCode(TObject* Sender) const;
};

extern TZelTM* ZelTM;

} // namespace zeltest
