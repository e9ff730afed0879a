// Start-up and closing of the main window.
#include "zeltest/ZelTI_main.h"

#include <cstring>
#include <string>
#include <vector>

#include "caphub/CapHub.h"
#include "platform/os/device_io.h"
#include "platform/os/message_box.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/ui/vcl/application.h"

namespace zeltest {

TMainFormT* MainFormT = nullptr;

namespace {

// FormCreate compares this number with the one the driver reports, while the user is shown the
// text below, so the two have to change together.
constexpr int32_t kDriverVersion = 672;
const char* const kDriverVersionText = "6.7.2";
const char* const kCapHubFailure = "Ошибка инициализации библиотеки CapHub ";
const char* const kRegistryReadFailure = "Ошибка чтения конфигурации из реестра\n";
const char* const kDriverFailure = "Не загружены драйверы видеобластеров:";
const char* const kVersionMessage =
    "Версия данной программы не соответствует версии драйверов видеобластеров\n"
    "                      Необходимо установить драйвера версии ";

// System-modal, so the message stays in front of other windows; during start-up the main window
// may not be on screen yet.
uint32_t errorBox() {
    return zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONERROR;
}

// Why the registry cannot be read (the store a link, a file or a device, or damaged); empty when
// the configuration key can be read or is not there yet.
std::string registryReadFailure() {
    // The values are read just for the error this may raise, and the result is dropped. A key that
    // does not exist passes as readable.
    try {
        if (auto key = zel::reg::Key::open(kZelKeyPath))
            key->values();
    } catch (const zel::reg::Error& e) {
        return e.what();
    }
    return {};
}

// The drivers that did not load, one a line after the heading; empty when every driver loaded.
std::string driverFailureText() {
    std::string text;
    for (const std::string& failure : zel::os::driverFailures())
        text += "\n" + failure;
    // The heading is added only when there is a failure, so callers can use the empty text as
    // their test.
    return text.empty() ? text : kDriverFailure + text;
}

// The stored serial driver swap state ("AutoRun"), 0 when missing or unreadable.
uint8_t storedSwapState() {
    try {
        if (auto key = zel::reg::Key::open(kZelKeyPath))
            if (auto v = key->readBinary("AutoRun"); v && !v->empty())
                return (*v)[0];
    } catch (const zel::reg::Error&) {
    }
    return 0;
}

uint32_t warningBox() {
    return zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONWARNING;
}

// Every value of the configuration key as it is stored now; empty when it cannot be read.
std::vector<zel::reg::Value> storedConfiguration() {
    try {
        if (auto key = zel::reg::Key::open(kZelKeyPath))
            return key->values();
    } catch (const zel::reg::Error&) {
    }
    return {};
}

// An empty list means that nothing was kept beforehand, and the registry is left as it is.
void restoreConfiguration(const std::vector<zel::reg::Value>& values) {
    if (values.empty())
        return;
    try {
        zel::reg::Key::create(kZelKeyPath).setValues(values);
    } catch (const zel::reg::Error&) {
    }
}

// Board counts include the IP pseudo-board; the message counts capture boards.
std::string FewerBoardsMessage(int32_t found, int32_t stored) {
    // With 3 boards found and 5 stored the user reads 2 out of 4.
    return "Найдено видеобластеров: " + std::to_string(found - 1) + " из " + std::to_string(stored - 1) +
           " сохранённых в конфигурации.\n"
           "Конфигурация недостающих видеобластеров (связи, камеры, платы DI и WD) сохраняется\n"
           "до применения изменений кнопкой \"Применить\".";
}

} // namespace

std::string MainCaption() {
    return std::string("  Установка  и  тестирование  ZEL_QX ") + " (v 6.9)";
}

// Builds the controls and connects the events; reading the configuration and opening CapHub wait
// for FormCreate. Both timers start disabled so that no tick comes before that work is done.
TMainFormT::TMainFormT(StartOptions options) : ReportSwitch(options.reportSwitch ? 1 : 0) {
    Name = "MainFormT";
    buildDesignedForm();
    Timer1.Name = "Timer1";
    Timer1.Interval = 200;
    Timer1.Enabled = false;
    Timer1.OnTimer = [this](TObject* s) { OnTim1(s); };
    Timer2.Name = "Timer2";
    Timer2.Interval = 300;
    Timer2.Enabled = false;
    Timer2.OnTimer = [this](TObject* s) { OnTim2(s); };
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnShow = [this](TObject* s) { FormShow(s); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
    OnDestroy = [this](TObject* s) { FormDestroy(s); };
    OnPaint = [this](TObject* s) { MFPaint(s); };
}

// FormClose clears CapHubOpened once it has closed CapHub, so the library is not closed a second
// time here.
TMainFormT::~TMainFormT() {
    // A window destroyed without its close (a test, an end inside start-up) still lets CapHub go.
    if (CapHubOpened)
        DDLLClose();
    // Cleared only if it still points to this window, so that another window's pointer survives.
    if (MainFormT == this)
        MainFormT = nullptr;
    // The form's destroy event runs here, while this window still exists; the base class would
    // call it after this part is gone.
    FormDestroy(this);
    // Keeps the base class from running the handler again through a window that is already half
    // destroyed.
    OnDestroy = nullptr;
}

// Throws on a missing name, so a mismatch between the designed form and the code shows at start-up
// and not later as a null pointer.
TControl* TMainFormT::named(const std::string& name) {
    TControl* c = find(name);
    if (!c)
        throw std::logic_error("main window lacks the control " + name);
    return c;
}

// Never returns null: a missing control or one of another class throws, which is why callers use
// the result unchecked.
template <class T> T* TMainFormT::namedAs(const std::string& name) {
    T* c = dynamic_cast<T*>(named(name));
    if (!c)
        throw std::logic_error("main window control " + name + " has another kind");
    return c;
}

// Looks up the designed controls by name and stores them in arrays, connecting click handlers on
// the way. It has to run before layOutIndicators and storeAnchors, which use these arrays. Array
// indexes start at 0, but the numbers in most names and those passed to LinkClick start at 1.
void TMainFormT::fillControlTables() {
    const auto n = [](int v) { return std::to_string(v); };
    for (int s = 0; s < kMaxSwitchers; ++s) {
        Komm[s] = namedAs<TPanel>("Komm" + n(s + 1));
        ExtK[s] = namedAs<TPanel>("ExtK" + n(s + 1));
        BTestP[s] = namedAs<TButton>("BTestP" + n(s + 1));
        pnSNx2e[s] = namedAs<TPanel>("pnSNx2e" + n(s + 1));
        for (int j = 0; j < 4; ++j) {
            Kms[s][j] = namedAs<TCheckBox>("Kms" + n(s + 1) + n(j + 1));
            // s and j are captured by value, so each box keeps its own pair. The first argument
            // tells a switcher's box (0) from a board's (1).
            Kms[s][j]->OnClick = [this, s, j](TObject* o) { LinkClick(0, s + 1, j + 1, o); };
        }
        pnSNx2e[s]->OnClick = [this, s](TObject*) { pnSNx2eClick(s + 1); };
    }
    for (int b = 0; b < kMaxBoards; ++b) {
        Blast[b] = namedAs<TPanel>("Blast" + n(b + 1));
        // Unlike its neighbours, this name counts from 0: Blast1 and PanWDINT0 belong to the same
        // board.
        PanWDINT[b] = namedAs<TPanel>("PanWDINT" + n(b));
        Bls[b] = namedAs<TCheckBox>("Bls" + n(b + 1) + "1");
        Bls[b]->OnClick = [this, b](TObject* o) { LinkClick(1, b + 1, 1, o); };
        Km[b] = namedAs<TStaticText>("Km" + n(b + 1));
        CSpinBn[b] = namedAs<TCSpinEdit>("CSpinBn" + n(b + 1));
        BTestB[b] = namedAs<TButton>("BTestB" + n(b + 1));
        ButtSync[b] = namedAs<TButton>("ButtSync" + n(b + 1));
    }
    for (int s = 0; s < 4; ++s) {
        PanBran[s] = namedAs<TPanel>("PanBran" + n(s + 1));
        for (int j = 0; j < 4; ++j) {
            // Vet has its indexes the other way round from the three arrays below: Vet1pb3 is
            // Vet[0][2], while CBbr1pb3 is CBbr[2][0].
            Vet[j][s] = namedAs<TPanel>("Vet" + n(j + 1) + "pb" + n(s + 1));
            CBbr[s][j] = namedAs<TCheckBox>("CBbr" + n(j + 1) + "pb" + n(s + 1));
            CSpinBrMod[s][j] = namedAs<TCSpinEdit>("CSpinBr" + n(s + 1) + "Mod" + n(j + 1));
            PanBrT[s][j] = namedAs<TPanel>("PanBr" + n(s + 1) + "T" + n(j + 1));
        }
    }
    for (int k = 0; k < kMaxDiBoards; ++k) {
        lbDI[k] = namedAs<TLabel>("lbDI" + n(k));
        lbOUT[k] = namedAs<TLabel>("lbOUT" + n(k));
        pDIB[k] = namedAs<TPanel>("pDIB" + n(k) + "0");
        BTestDB[k] = namedAs<TButton>("BTestDB" + n(k));
        LabAll[k] = namedAs<TLabel>("Lab" + n(k + 1) + "all");
        for (int m = 0; m < 2; ++m) {
            PanAll[k][m] = namedAs<TPanel>("Pan" + n(k + 1) + n(m + 1) + "all");
            PanAll[k][m]->OnClick = [this](TObject* o) { Pan11allClick(o); };
            lbNumINs[k][m] = namedAs<TLabel>("lbNumINs" + n(k + 1) + n(m + 1));
        }
    }
    LabAll[4] = namedAs<TLabel>("Lab5all");
    // The panels are numbered straight through, 44 to a DI board: Panel45 is DiPanel[44], the
    // first one of the second board. They share one handler, which tells them apart by the sender.
    for (int i = 0; i < kMaxDiBoards * 44; ++i) {
        DiPanel[i] = namedAs<TPanel>("Panel" + n(i + 1));
        DiPanel[i]->OnClick = [this](TObject* o) { Panel1Click(o); };
    }
    for (int i = 0; i < 8; ++i) {
        PanWDn[i] = namedAs<TPanel>("PanWD" + n(i));
        PanWDn[i]->OnClick = [this](TObject* o) { Panel1Click(o); };
    }
    pRemark1 = namedAs<TPanel>("pRemark1");
    pRemark2 = namedAs<TPanel>("pRemark2");
    lRemark1 = namedAs<TLabel>("lRemark1");
    lRemark2 = namedAs<TLabel>("lRemark2");
    StatusBar = namedAs<TStatusBar>("StatusBar");
    CSpinBN = namedAs<TCSpinEdit>("CSpinBN");
    EditNCpo = namedAs<TEdit>("EditNCpo");
    LabKmOut1 = namedAs<TLabel>("LabKmOut1");
    LabBlIn1 = namedAs<TLabel>("LabBlIn1");

    Label1 = namedAs<TLabel>("Label1");
    Label2 = namedAs<TLabel>("Label2");
    Bevel2 = namedAs<TBevel>("Bevel2");
    stDIB = namedAs<TStaticText>("stDIB");
    lbINs = namedAs<TLabel>("lbINs");
    PanWD = namedAs<TPanel>("PanWD");
    ncWD = namedAs<TPanel>("ncWD");
    noWD = namedAs<TPanel>("noWD");
    // Joins the two watchdog panels to the handler that the PanAll panels use; the sender tells
    // which one was clicked.
    ncWD->OnClick = noWD->OnClick = [this](TObject* o) { Pan11allClick(o); };
    BTestWD = namedAs<TButton>("BTestWD");
    gbWD = namedAs<TGroupBox>("gbWD");
    cbWD = namedAs<TCheckBox>("cbWD");
    ButKon = namedAs<TButton>("ButKon");
    ButKon->OnClick = [this](TObject* o) { ButKonClick(o); };
    SetKonf = namedAs<TButton>("SetKonf");
    SetKonf->OnClick = [this](TObject* o) { SetKonfClick(o); };
    DelKonf = namedAs<TButton>("DelKonf");
    DelKonf->OnClick = [this](TObject* o) { DelKonfClick(o); };
    TestBtn = namedAs<TButton>("TestBtn");
    TestBtn->OnClick = [this](TObject* o) { TestBtnClick(o); };
    DelOldBtn = namedAs<TButton>("DelOldBtn");
    DelOldBtn->OnClick = [this](TObject* o) { DelOldBtnClick(o); };
    OKBitBtn = namedAs<TBitBtn>("OKBitBtn");
    OKBitBtn->OnClick = [this](TObject* o) { OKBitBtnClick(o); };
    Telem = namedAs<TButton>("Telem");
    JustDisp = namedAs<TButton>("JustDisp");
    panSelKom = namedAs<TPanel>("panSelKom");
    rgSelKom = namedAs<TRadioGroup>("rgSelKom");
    BuTestWDI = namedAs<TButton>("BuTestWDI");
    BuVS = namedAs<TButton>("BuVS");
    wireTestLaunchers();
}

// Places the indicator panels of each DI board and records the positions in DiPanelLayout. A board
// has four groups of eleven, laid out from right to left.
void TMainFormT::layOutIndicators() {
    for (int k = 0; k < kMaxDiBoards; ++k) {
        const int t = pDIB[k]->Top - 7;
        const int r = pDIB[k]->Left + pDIB[k]->Width - 8;
        for (int m = 0; m < 4; ++m)
            for (int n = 0; n < 11; ++n) {
                const int i = k * 44 + m * 11 + n;
                // A panel is 7 pixels wide and a group starts 81 pixels after the last one, which
                // leaves a gap of 4. For the first board, m = 1 and n = 2 give index 13 and a left
                // edge of r - 95.
                DiPanelLayout[i] = {t, r - 7 * n - 81 * m};
                DiPanel[i]->Width = 7;
                DiPanel[i]->Top = t;
                DiPanel[i]->Left = DiPanelLayout[i].left;
            }
    }
    // The eight watchdog indicators follow the DI entries in the same table. They are recorded
    // where the design put them and are not moved.
    for (int i = 0; i < 8; ++i)
        DiPanelLayout[kMaxDiBoards * 44 + i] = {PanWDn[i]->Top, PanWDn[i]->Left};
    WdPanelLeft = PanWD->Left;
}

// Records positions as designed: the end points for drawing links and the places of the camera
// counts. FormCreate calls it before the configuration is applied, so that the values come from
// the untouched layout.
void TMainFormT::storeAnchors() {
    for (int b = 0; b < kMaxBoards; ++b) {
        const TPanel* p = Blast[b];
        // The offsets are pixels from the board panel's corner: a panel at 300, 100 gets a frame
        // from 396, 86 to 414, 101 and its input point at 298, 111.
        LinkAnchors.boardFrame[b][0] = {p->Left + 96, p->Top - 14};
        LinkAnchors.boardFrame[b][1] = {p->Left + 114, p->Top + 1};
        LinkAnchors.boardInput[b] = {p->Left - 2, p->Top + 11};
        // Each place holds two points: left and top of the label, then left and top of the spin
        // edit.
        OwnCountPlace[b] = {Km[b]->Left, Km[b]->Top, CSpinBn[b]->Left, CSpinBn[b]->Top};
    }
    for (int s = 0; s < kMaxSwitchers; ++s) {
        const TPanel* p = Komm[s];
        LinkAnchors.kommFrame[s][0] = {p->Left + 2, p->Top + 6};
        LinkAnchors.kommFrame[s][1] = {p->Left + 3, p->Top + 23};
        // The point lies 2 pixels to the right of the check box and 7 below its top. The width of
        // the first box stands for all of them.
        for (int j = 0; j < 4; ++j)
            LinkAnchors.kommOutput[s][j] = {Kms[s][j]->Left + Kms[0][0]->Width + 2, Kms[s][j]->Top + 7};
        // The camera count of a switcher's main board sits in the switcher's panel.
        SwitcherCountPlace[s] = {p->Left + 10, p->Top + 64, p->Left + 82, p->Top + 62};
    }
    DesignedHeight = Height;
    DesignedBevelHeight = Bevel2->Height;
}

// Start-up runs in a fixed order: controls and their positions, a readable registry, CapHub, then
// the stored configuration against the boards found, the driver version and last the display. A
// step that cannot go on shows a message and throws ProgramEnd, so StartComplete is set only when
// the end is reached.
void TMainFormT::FormCreate(TObject*) {
    MainFormT = this;
    fillControlTables();
    MeterLinkCreate();
    layOutIndicators();
    DevCounts = std::make_unique<TDdllOpenInfo>();
    storeAnchors();
    EditMode = 0;
    LinkEndPending = 0;
    LinkEndA = LinkEndB = {};
    StartTicks = 0;

    // Value-initialised: a backup copy taken later matches byte for byte.
    HwConfig = std::make_unique<HwConfigRec>();
    HwConfigBackup = std::make_unique<HwConfigRec>();
    std::memset(HwConfig.get(), 0, sizeof(HwConfigRec));
    std::memset(HwConfigBackup.get(), 0, sizeof(HwConfigRec));
    std::fill(std::begin(BoardModel), std::end(BoardModel), 0);
    std::fill(std::begin(KmsFoundType), std::end(KmsFoundType), 0);
    std::fill(std::begin(KmsFoundPort), std::end(KmsFoundPort), 0);

    ExeFolder = zel::os::programFolder().string() + "/";
    WdregPath = ExeFolder + "wdreg\\wdreg.exe";

    // Without its configuration the program has nothing to work on.
    if (const std::string why = registryReadFailure(); !why.empty()) {
        Application->MessageBox(kRegistryReadFailure + why, "Ошибка", errorBox());
        throw ProgramEnd{1};
    }
    SerialSwapState = storedSwapState();
    ContinueSerialSwap();

    DDLLInit(1);
    // The channel count alone does not settle success, since 0 is also the answer on a machine
    // without boards; DevCounts, filled by the same call, decides below.
    const int32_t channels = DDLLOpen(DevCounts.get());
    // A driver that did not load leaves its boards out: the inventory would be wrong.
    if (const std::string failed = driverFailureText(); !failed.empty()) {
        Application->MessageBox(failed, "Ошибка", errorBox());
        // Closed by hand, because CapHubOpened is not set yet and the destructor would therefore
        // leave CapHub open.
        DDLLClose();
        throw ProgramEnd{1};
    }
    // With no board and no IP camera group CapHub has no channel to offer and answers 0 although
    // it opened: that is a machine to configure, not a failure.
    const TDdllOpenInfo& c = *DevCounts;
    // With 0 channels, IpCamOpened 1 and one board opened out of one, this counts as opened; two
    // out of three does not.
    const bool opened = channels != 0 || (c.IpCamOpened == 1 && c.Total > 0 && c.OpenedAll == c.Total);
    if (!opened) {
        Application->MessageBox(kCapHubFailure, "Ошибка", errorBox());
        throw ProgramEnd{0};
    }
    CapHubOpened = 1;

    // The result is the stored number of boards, which is compared with BoardCount further down.
    const int32_t stored = ReadRegistry();
    HwConfigRec& cfg = *HwConfig;
    // Counted afresh from the table: a DI board exists where its first entry is not 0.
    cfg.DibCount = 0;
    for (int k = 0; k < kMaxDiBoards; ++k)
        cfg.DibCount += cfg.Dib[k][0] != 0;
    // Copies of the DI, watchdog and switcher settings as read at start-up, so later edits of the
    // configuration leave them unchanged.
    std::memcpy(DibFound, cfg.Dib, sizeof DibFound);
    WdFoundPort = cfg.DibWd[0];
    KmsFoundCount = 0;
    for (int s = 0; s < kMaxSwitchers; ++s) {
        KmsFoundType[s] = cfg.Kms[s].Type;
        KmsFoundPort[s] = cfg.Kms[s].ComPort;
        KmsFoundCount += cfg.Kms[s].Type != 0;
    }

    ReadBtType();
    for (int b = 0; b < BoardCount; ++b)
        if (BoardModel[b] == kModelIpBoard)
            ButtSync[b]->Caption = "настр";

    // With the same number of boards the stored links stay valid and just the models are
    // refreshed. Otherwise the configuration is cleared, written and read back to fit the boards
    // now present.
    if (BoardCount == stored) {
        for (int b = 0; b < BoardCount; ++b)
            cfg.Bls[b].Model = BoardModel[b];
        Init1part();
    } else {
        // With boards missing the window works on what was found, but the registry keeps the
        // configuration of the missing ones until the user applies a change.
        const bool fewer = BoardCount < stored;
        // Has to be taken before WriteRegistry below replaces the stored values. If more boards
        // are found than stored, nothing is kept and the new configuration stays in the registry.
        const std::vector<zel::reg::Value> kept = fewer ? storedConfiguration() : std::vector<zel::reg::Value>{};
        // All models are cleared first, so that entries beyond BoardCount do not keep the model of
        // a board that is gone.
        for (BlsRec& r : cfg.Bls)
            r.Model = 0;
        for (int b = 0; b < BoardCount; ++b)
            cfg.Bls[b].Model = BoardModel[b];
        Clear1part(1);
        WriteRegistry();
        ReadRegistry();
        if (fewer) {
            // Comes after ReadRegistry, so the window holds the configuration for the boards found
            // while the registry gets the earlier one back. With 5 stored and 3 found, the
            // settings of the other two survive.
            restoreConfiguration(kept);
            StoredKept = 1;
            Application->MessageBox(FewerBoardsMessage(BoardCount, stored), "Предупреждение", warningBox());
        }
    }

    // Without a board, or with a first model above 31, no driver status is read. The expected
    // version is recorded instead, and the version check does not apply.
    if (BoardCount < 1 || BoardModel[0] > 31) {
        DrvVersion = kDriverVersion;
        WriteDrvVers();
    } else {
        DDLLGetStatus(0, ProbeStatus);
        DrvVersion = ProbeStatus[30];
        // Written before the comparison, so a version that does not match is recorded too.
        WriteDrvVers();
        if (DrvVersion != kDriverVersion) {
            Application->MessageBox(std::string(kVersionMessage) + kDriverVersionText, "Ошибка", errorBox());
            DDLLClose();
            // Cleared together with the close, or the destructor would close CapHub once more.
            CapHubOpened = 0;
            throw ProgramEnd{0};
        }
    }

    Init2part();
    Def3part();
    TestButtons(0);
    Caption = MainCaption();
    initMForm();
    // Started last, when the configuration and the controls its handler may need are in place.
    Timer2.Enabled = true;
    StartComplete = 1;
}

// Refuses to show a window whose FormCreate did not reach its end, as the configuration or CapHub
// could be missing.
void TMainFormT::FormShow(TObject*) {
    if (!StartComplete)
        throw ProgramEnd{1};
    // Manual reset: once set, the event stays set until it is reset explicitly. It starts unset
    // and is released in FormClose.
    WaitEvent = zel::os::NamedEvent::create("Wait", zel::os::NamedEvent::Reset::Manual, false);
    IpSetupRunning = 0;
}

// Shuts down in dependency order: the meter link, the capture boards, CapHub, the timers and then
// the records they worked on. While a search runs, the close is put off instead.
void TMainFormT::FormClose(TObject*, TCloseAction& Action) {
    // The search uses the configuration and CapHub between its steps: the window closes after it.
    if (SearchRunning) {
        // Cancels this close; CloseAfterSearch keeps the request, and the status text tells the
        // user that it was noted.
        Action = TCloseAction::caNone;
        CloseAfterSearch = 1;
        setStatusText(kCloseAfterSearchText);
        return;
    }
    MeterLinkClose();
    if (CapHubOpened) {
        // Puts each capture board back to mode 0 while CapHub is still open. The IP pseudo-board
        // is left out.
        for (int b = 0; b < BoardCount; ++b)
            if (BoardModel[b] != kModelIpBoard)
                DDLLDigInit(b, 0, 0, 0, 0, 0);
        DDLLClose();
        CapHubOpened = 0;
    }
    // Stopped before the records are freed, so that no later tick works on them.
    Timer1.Enabled = false;
    Timer2.Enabled = false;
    WaitEvent.reset();
    // From here on the configuration pointers are null, so nothing that reads them may be called
    // after the close.
    HwConfig.reset();
    HwConfigBackup.reset();
    DevCounts.reset();
}

// Goes through FormClose like the window's own close button, so a running search delays this as
// well.
void TMainFormT::OKBitBtnClick(TObject*) {
    Close();
}

void TMainFormT::MFPaint(TObject*) {
    RePaint();
}

} // namespace zeltest
