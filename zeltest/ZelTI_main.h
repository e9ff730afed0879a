#pragma once
// The main window of ZelTest: the installation's hardware configuration, its start-up and closing,
// the board inventory, the configuration model and view and the link editor. The window's logic is
// split into files by subject (ZelTI_main_*.cpp); this header holds the form and its state.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/TDdllOpenInfo.h"
#include "platform/os/named_event.h"
#include "platform/serial/serial_port.h"
#include "platform/ui/vcl/forms.h"
#include "zeltest/HwConfig.h"
#include "zeltest/ZelTI_main_meter.h"

namespace zeltest {

using namespace zel::ui::vcl;

// Thrown where the program ends at once (start-up refused, driver version wrong); the entry
// catches it and leaves with the code.
struct ProgramEnd {
    int exitCode = 0;
};

// The status bar once the window was closed during the hardware search.
inline constexpr const char* kCloseAfterSearchText =
    "        Поиск нового оборудования: программа закроется после его окончания";

// A point of a link line on the form.
struct LinkPoint {
    int x = 0, y = 0;
};

// One clicked end of a link: kind 0 switcher output, 1 board input.
struct LinkEnd {
    int32_t Kind = 0, Number = 0, Index = 0, State = 0;
};

// What the program entry hands the main window.
struct StartOptions {
    bool reportSwitch = false; // started with "-c"
};

class TMainFormT : public TForm {
  public:
    explicit TMainFormT(StartOptions options = {});
    ~TMainFormT() override;

    // --- VCL events
    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormDestroy(TObject* Sender) {}
    void MFPaint(TObject* Sender);
    void OKBitBtnClick(TObject* Sender);

    // --- configuration record and registry image
    int32_t ReadRegistry();
    int32_t WriteRegistry();
    int32_t WriteDrvVers();

    // --- board inventory
    void ReadBtType();
    int32_t ReadRegistryCheckQ();
    void Conf_Clear();
    void Conf_Write(const std::string& text, int n);
    void Conf_Write(const std::string& text) { Conf_Write(text, int(text.size())); }

    // --- configuration model
    void Clear1part(int mode);
    void Init1part();
    void Def1part();
    void Init2part();
    void Def2part();
    void Def3part();

    // --- configuration view
    void initMForm();
    void ViewConfig();
    void BlastCaption();
    void Visibles();
    void VisiblesRemove();
    void ValuesToScr();
    void ValuesFromScr();
    void EnablesColors();
    void DefShIColor();
    void DoShIColor();
    void RePaint();
    void MainButtons(int butKon, int setKonf, int buTestWdi, int telem, int ok, int selKom, int testBtn,
                     int delOld, int delKonf);
    void TestButtons(int mode);

    // --- link editing, apply and cancel
    void ButKonClick(TObject* Sender);
    void ButKonF();
    void LinkClick(int kind, int number, int index, TObject* Sender);
    void Links();
    void SetKonfClick(TObject* Sender);
    void SetKonF();
    void DelKonfClick(TObject* Sender);
    void DelOldBtnClick(TObject* Sender);
    void DelOldEq();
    void pnSNx2eClick(int s);
    void ConfigXx2e(int s);
    void Panel1Click(TObject* Sender);
    void Pan11allClick(TObject* Sender);
    void DIBcontrol(int board, int n);
    void DIBcontrolAll(int board, int mode);
    void OnTim1(TObject* Sender);
    void OnTim2(TObject* Sender);

    // --- test launchers (ZelTI_main_tests.cpp)
    void BTestBClick(int board); // the "тест" button of board 1..28
    void BTestBi(int board);
    void BTestKi(int board, int switcher);
    void BTestSi(int board);
    void BTestPi(int board, int switcher);
    void BTestPClick(int switcher); // the console "тест" button of switcher 1..6
    void BTestDBClick(int k);       // the "тест" button of digital-input board 0..3
    void BTestWDClick(TObject* Sender);
    void BTestDIBi();
    void JustDispClick(TObject* Sender);
    void JustChanClick(int switcherIndex);
    void TelemClick(TObject* Sender);
    void BuTestWDIClick(TObject* Sender);
    void Timer4Timer(TObject* Sender);
    void Timer7Timer(TObject* Sender);
    void IpCamSetup();
    bool FindProcess(const char* fileName);
    void DoNewIPValue();

    // --- serial port layer and device exchanges
    bool ResetPort(int port, int kind);
    void ClosePort();
    bool WritePort(int command);
    int ReadPort1();
    int ReadPort4();
    int ReadPort5();
    bool WriteWD(uint8_t byte);
    int ReadPortWD(int count);
    // One exchange with the device a COM port (0-based) may carry; each opens and closes the port.
    int AskNx4Switcher(int port); // type code, 0 none
    int AskOldSwitcher(int port); // type code, 0 none
    // Groups that answered (codes 0 for the others), -1 when the port did not open.
    int AskDiBoard(int port, uint8_t groupCodes[4]);
    bool AskWdBoard(int port);

    // --- serial driver swap
    int GetSerialVers(int port);
    void WriteRegistrySD(uint8_t state);
    void SetAutoRun(int on);
    void MyReBoot();
    // The check after an apply; ends the program when the swap starts.
    void CheckSerialDriver();
    // The pending swap's step at start; ends the program when it restarts the machine.
    void ContinueSerialSwap();

    // --- board probes
    void StateProbe();
    void InternalWdProbe();
    void PreFind(int board);
    int FindN2e(int entry);
    int FindN8e(int entry);
    int FindN2(int entry);
    int Find248(int entry);

    // --- hardware search
    void TestBtnClick(TObject* Sender);
    // The search itself (TestBtnClick keeps a close asked for meanwhile until it ends).
    void Search(TObject* Sender);
    bool ReadComs(int entry);
    bool ReadComsDIB();
    int ReadComWD();
    void takeQueuedClose();

    // --- the saved copy of the IP camera settings around the IP camera set-up program
    void DoCopyFolder();
    void DoOldMainFolder();
    void DoNewMainFolder();

    // --- state of the main window's unit
    HwConfigRec* Config() const { return HwConfig.get(); }
    std::unique_ptr<HwConfigRec> HwConfig, HwConfigBackup;
    std::unique_ptr<TDdllOpenInfo> DevCounts;
    uint8_t CapHubOpened = 0;
    uint8_t StartComplete = 0;
    uint8_t ReportSwitch = 0;
    std::string ExeFolder;
    std::string WdregPath;
    int32_t DrvVersion = 0;
    std::unique_ptr<zel::os::NamedEvent> WaitEvent;
    uint8_t IpSetupRunning = 0;
    // Fewer boards were found than the registry holds (a driver removed, a board out): the stored
    // configuration stays as it is until the user applies a change (WriteRegistry stores nothing).
    uint8_t StoredKept = 0;
    // The hardware search runs; a close asked for meanwhile is carried out when it ends.
    uint8_t SearchRunning = 0;
    uint8_t CloseAfterSearch = 0;

    // search results (seeded from the stored configuration)
    int32_t KmsFoundType[kMaxSwitchers] = {};
    int32_t KmsFoundPort[kMaxSwitchers] = {};
    int32_t KmsFoundCount = 0;
    uint8_t DibFound[kMaxDiBoards][32] = {};
    int32_t WdFoundPort = 0;
    uint8_t WdIntFound[kMaxBoards] = {};
    int32_t BoardI2cState[kMaxBoards] = {};
    int32_t ComPortMark[16] = {};

    // the one open COM port of the serial layer (none when null)
    std::unique_ptr<zel::serial::SerialPort> ComHandle;

    // registry image globals
    uint8_t ChannelsCopy[kChannelsValueBytes] = {};
    int32_t IpGroupCount = 4;
    int32_t IpBoardIndex = 0;
    uint8_t SerialSwapState = 0;

    // board inventory
    int32_t BoardCount = 0;
    int32_t BoardKind[kMaxBoards] = {};
    int32_t BoardModel[kMaxBoards] = {};
    int32_t CapChannelCount = 0;
    int32_t ChipTable[32][8] = {};
    int32_t ProbeStatus[64] = {}; // a Bt878 status copy is 136 bytes

    // edit cycle
    int32_t EditMode = 0;
    int32_t LinkEndPending = 0;
    LinkEnd LinkEndA, LinkEndB;
    uint8_t IpCamSetupDone = 0;
    int32_t StartTicks = 0;

    // test context used by the test launchers
    int32_t TestBoard = 0;
    int32_t TestSwitcher = 0;
    int32_t TestDevCode = 0;
    int32_t TestDigMode = 0;
    int32_t TestCamBase = 0;
    int32_t CalibBoards[kMaxBoards] = {};
    int32_t CalibFirstBoard = 0;
    int32_t CalibOutBoards[4] = {};
    int32_t IpCamCount = 0;
    int32_t LinkCamTotal = 0;
    int32_t DibIndex = 0;
    // Digital-input boards 0..3 and, in entry 4, the WD board.
    int32_t DibNumFirst[kMaxDiBoards + 1] = {};
    int32_t DibNumLast[kMaxDiBoards + 1] = {};
    uint8_t WdTestBusy = 0;
    int32_t WdBlinkTicks = 0;
    int32_t WdIntSeconds = 0;

    // layout kept at start
    struct IndicatorPlace {
        int top = 0, left = 0;
    };
    IndicatorPlace DiPanelLayout[kMaxDiBoards * 44 + 8];
    int WdPanelLeft = 0; // the WD board panel's designed place
    struct {
        LinkPoint boardFrame[kMaxBoards][2]; // (left+96, top-14) .. (left+114, top+1)
        LinkPoint boardInput[kMaxBoards];
        LinkPoint kommFrame[kMaxSwitchers][2];
        LinkPoint kommOutput[kMaxSwitchers][4];
    } LinkAnchors;
    int DesignedHeight = 0, DesignedBevelHeight = 0;
    int ViewBaseHeight = 762; // window height for the DI area shown
    struct CountPlace {
        int kmLeft = 0, kmTop = 0, spinLeft = 0, spinTop = 0;
    };
    CountPlace OwnCountPlace[kMaxBoards];
    CountPlace SwitcherCountPlace[kMaxSwitchers];

    // --- control tables (filled by FormCreate from the designed form)
    TPanel* Komm[kMaxSwitchers] = {};
    TPanel* ExtK[kMaxSwitchers] = {};
    TCheckBox* Kms[kMaxSwitchers][4] = {};
    TButton* BTestP[kMaxSwitchers] = {};
    TPanel* Blast[kMaxBoards] = {};
    TPanel* PanWDINT[kMaxBoards] = {};
    TCheckBox* Bls[kMaxBoards] = {};
    TStaticText* Km[kMaxBoards] = {};
    TCSpinEdit* CSpinBn[kMaxBoards] = {};
    TButton* BTestB[kMaxBoards] = {};
    TButton* ButtSync[kMaxBoards] = {};
    TPanel* pnSNx2e[kMaxSwitchers] = {};
    TPanel* Vet[4][4] = {};
    TPanel* PanBran[4] = {};
    TCheckBox* CBbr[4][4] = {};        // [switcher][branch]
    TCSpinEdit* CSpinBrMod[4][4] = {}; // [switcher][branch]
    TPanel* PanBrT[4][4] = {};
    TLabel* lbDI[kMaxDiBoards] = {};
    TLabel* lbOUT[kMaxDiBoards] = {};
    TPanel* pDIB[kMaxDiBoards] = {};
    TButton* BTestDB[kMaxDiBoards] = {};
    TPanel* DiPanel[kMaxDiBoards * 44] = {};
    TPanel* PanWDn[8] = {};
    TPanel* pRemark1 = nullptr;
    TPanel* pRemark2 = nullptr;
    TLabel* lRemark1 = nullptr;
    TLabel* lRemark2 = nullptr;
    TLabel* LabAll[5] = {};
    TPanel* PanAll[kMaxDiBoards][2] = {};
    TLabel* lbNumINs[kMaxDiBoards][2] = {};
    TStatusBar* StatusBar = nullptr;
    TCSpinEdit* CSpinBN = nullptr;
    TEdit* EditNCpo = nullptr;
    TLabel* LabKmOut1 = nullptr;
    TLabel* LabBlIn1 = nullptr;

    // single controls used by name
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TBevel* Bevel2 = nullptr;
    TStaticText* stDIB = nullptr;
    TLabel* lbINs = nullptr;
    TPanel* PanWD = nullptr;
    TPanel* ncWD = nullptr;
    TPanel* noWD = nullptr;
    TButton* BTestWD = nullptr;
    TGroupBox* gbWD = nullptr;
    TCheckBox* cbWD = nullptr;
    TButton* ButKon = nullptr;
    TButton* SetKonf = nullptr;
    TButton* DelKonf = nullptr;
    TButton* TestBtn = nullptr;
    TButton* DelOldBtn = nullptr;
    TBitBtn* OKBitBtn = nullptr;
    TButton* Telem = nullptr;
    TButton* JustDisp = nullptr;
    TPanel* panSelKom = nullptr;
    TRadioGroup* rgSelKom = nullptr;
    TButton* BuTestWDI = nullptr;
    TButton* BuVS = nullptr;

    TTimer Timer1, Timer2;
    TTimer Timer4, Timer7; // the internal watchdog test's seconds; the WD test window's blink

    // --- signal meter link (ZelTI_main_meter.cpp)
    void BuVSClick(TObject* Sender);
    int InitMem();
    void AbortMem();
    void CloseMem();
    void Timer5Timer(TObject* Sender);
    void AppEvIdle(TObject* Sender, bool& Done);
    void DoNewReq(int reason);
    void StopReq();
    bool OfferPicture();
    void MeterLinkCreate();
    void MeterLinkClose();
    TVidLink VidLink;

  private:
    void wireTestLaunchers(); // the launchers' buttons and timers (ZelTI_main_tests.cpp)
    void buildDesignedForm(); // the form as designed (ZelTI_main_layout.cpp)
    void fillControlTables();
    void layOutIndicators();
    void storeAnchors();
    // Shows a registry failure to the user; the configuration in memory stays as it is.
    void reportRegistryFailure(const std::string& what);
    void rebuildSwitcherChoice();
    void switcherModelsAndFamilies();
    void diBoardSums();
    int boardLinkKindNow(int b) const;
    void switcherCaptions(int s);
    bool boardInputFreeExists() const;
    bool switcherOutputFreeExists() const;
    bool outputEligible(int s, int j) const;
    TControl* named(const std::string& name);
    template <class T> T* namedAs(const std::string& name);
    // The STX-synchronised reader of switcher and digital-input board replies.
    int readFrame(uint8_t* frame, int length, int limitMs);
    // One switcher board probe over the candidate boards.
    struct ProbeDecision {
        int32_t flags, type;
    };
    int boardSwitcherProbe(int entry, int mode, std::initializer_list<ProbeDecision> decisions);
    bool probeCandidate(int board) const;
    void setStatusText(const std::string& text);
    void startWdreg(const std::vector<std::string>& args, bool wait);
};

// TestDigMode of a board linked to a switcher of `family`, on output 1 or a side output; none for
// a family the mode table does not list.
std::optional<int32_t> DigModeForLink(int family, bool outputOne);

// The form variable of the running program.
extern TMainFormT* MainFormT;

// The main window's caption, which the second-copy check names.
std::string MainCaption();

} // namespace zeltest
