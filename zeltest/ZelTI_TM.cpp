// The telemetry window: the form, the camera list and its relation to the capture channels, the
// row of the selected camera and its three copies (working table, configuration record, registry).
#include "zeltest/ZelTI_TM.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "caphub/CapHub.h"
#include "platform/os/message_box.h"
#include "platform/registry/registry.h"
#include "platform/ui/vcl/application.h"
#include "zeltele/ZelTele.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

// Keeps one working table, TeleWork, in step with the controls by a timer tick. OnSh builds the
// channel tables, loads the table from the configuration record and starts the pictures. OnTim
// then follows the list selection and has DispPropFromTable either load the selected row into the
// controls or store the controls into the row. Edits reach the configuration record and the
// registry only through bbSaveClick, and bbCancelClick reloads the table from the record. The
// timer must stand still while camera control is on, since a tick would unlock and rewrite the row
// in use.
TZelTM* ZelTM = nullptr;

namespace {

// Row bytes.
enum : int { rProtocol = 0, rAddress = 1, rComPort = 2, rBaudCode = 3, rOpenFlags = 4 };

constexpr int kComLines = 31; // ZelTele's port table ends below COM 32
const uint8_t kBaudCodes[6] = {1, 2, 4, 9, 19, 38};
const char* const kSpeeds[6] = {"1200", "2400", "4800", "9600", "19200", "38400"};
constexpr int kDefaultSpeedLine = 4;

int speedLineOf(uint8_t code, int current) {
    if (code == 0)
        return kDefaultSpeedLine;
    for (int i = 0; i < 6; ++i)
        if (kBaudCodes[i] == code)
            return i;
    return current;
}

// The address entry carries the line address in its units and the open flags in its thousands;
// the line address must fit its byte, and the address the window sends (one less) must too.
bool addressFitsItsByte(int v) {
    // 2255 passes, with address 255 and flags 2. 3000 fails because its units are 0, and 1256
    // fails because 256 exceeds a byte.
    return v % 1000 >= 1 && v % 1000 <= 255;
}

} // namespace

TZelTM::TZelTM() {
    Name = "ZelTM";
    Caption = "Телеметрия";
    SetBounds(0, 0, 800, 560);
    buildSettingsControls();
    buildControlControls();
    Timer1.Name = "Timer1";
    Timer1.Interval = 100;
    // Stays stopped until OnSh has filled the lists and the table, since a tick reads both.
    Timer1.Enabled = false;
    Timer1.OnTimer = [this](TObject* o) { OnTim(o); };
    OnCreate = [this](TObject* o) { OnCr(o); };
    OnShow = [this](TObject* o) { OnSh(o); };
    OnClose = [this](TObject* o, TCloseAction& a) { OnCl(o, a); };
    OnDestroy = [this](TObject* o) { OnDs(o); };
}

TZelTM::~TZelTM() = default;

void TZelTM::buildSettingsControls() {
    add<TLabel>("lHeader", 10, 8, 260, 16, "   Настройка  телеметрии  ");
    add<TLabel>("lCams", 10, 30, 200, 16, "ТМвкл          Камеры");
    clbCams = add<TCheckListBox>("clbCams", 10, 48, 180, 300);
    add<TLabel>("lCOM", 200, 48, 100, 16, "СОМ-порт");
    cmbCOM = add<TComboBox>("cmbCOM", 200, 66, 100, 21);
    add<TLabel>("lPRO", 200, 96, 100, 16, "Протокол");
    cmbPRO = add<TComboBox>("cmbPRO", 200, 114, 198, 21); // the longest protocol name whole
    add<TLabel>("lADD", 200, 144, 100, 16, "Адрес");
    speADD = add<TCSpinEdit>("speADD", 200, 162, 100, 22);
    speADD->MinValue = 1;
    // The highest entry that addressFitsItsByte accepts below this limit is 31255, so the flags
    // stay within 31.
    speADD->MaxValue = 32000;
    speADD->Value = 1;
    add<TLabel>("lSPD", 200, 192, 100, 16, "Скорость");
    cmbSPD = add<TComboBox>("cmbSPD", 200, 210, 100, 21);
    for (TComboBox* c : {cmbCOM, cmbPRO, cmbSPD})
        c->Style = TComboBoxStyle::csDropDownList;
    stCN = add<TStaticText>("stCN", 200, 244, 160, 18);
    lTelem = add<TLabel>("lTelem", 200, 266, 160, 16);
    bbSave = add<TButton>("bbSave", 200, 300, 100, 25, "Сохранить");
    bbCancel = add<TButton>("bbCancel", 200, 330, 100, 25, "Отменить");
    StatusBar1 = add<TStatusBar>("StatusBar1", 0, 541, 800, 19);
    StatusBar1->SimplePanel = true;
    bbSave->OnClick = [this](TObject* o) { bbSaveClick(o); };
    bbCancel->OnClick = [this](TObject* o) { bbCancelClick(o); };
}

void TZelTM::OnCr(TObject* Sender) {
    clbCams->ItemIndex = 0;
    CtrlOn = 0;
    Image1->Picture.resize(384, 256);
    Image1->Visible = false;
    BuildConversionTables();
    VideoDesc = std::make_unique<TVideoOut>();
    std::memset(DigInitDone, 0, sizeof DigInitDone);
    std::memset(DigReqOn, 0, sizeof DigReqOn);
    std::memset(FetchOn, 0, sizeof FetchOn);
    // Registered at creation and not at showing, so OnId itself has to check that the window is
    // visible.
    AddIdleHandler([this](TObject* sender, bool& done) { OnId(sender, done); });
    (void)Sender;
}

void TZelTM::OnDs(TObject*) {
    VideoDesc.reset();
}

// Channel by channel in channel order, as the configuration model lays the channel table out.
void TZelTM::buildChannelTables() {
    const TMainFormT& m = *MainFormT;
    const HwConfigRec& c = *m.Config();
    std::fill(std::begin(ChanCams), std::end(ChanCams), 0);
    std::fill(std::begin(ChanFirstCam), std::end(ChanFirstCam), 0);
    std::fill(std::begin(ChanModel), std::end(ChanModel), 0);
    std::fill(std::begin(ChanLink), std::end(ChanLink), 0);
    std::fill(std::begin(CamChannel), std::end(CamChannel), 0);
    ChanRec chan[kChanRecCount];
    std::memcpy(chan, m.ChannelsCopy, sizeof chan);
    // Board counts from 1 and the tables from 0. Records whose Board lies outside 1 to kMaxBoards
    // count for no channel.
    for (const ChanRec& e : chan)
        if (e.Board >= 1 && e.Board <= kMaxBoards)
            ++ChanCams[e.Board - 1];
    // Camera numbers start at 1. Counts of 4, 0 and 8 give first cameras 1, 5 and 5, so an empty
    // channel shares its number with the next one.
    ChanFirstCam[0] = 1;
    for (int ch = 1; ch < kMaxBoards; ++ch)
        ChanFirstCam[ch] = ChanFirstCam[ch - 1] + ChanCams[ch - 1];
    const int boards = std::clamp(m.BoardCount, 0, kMaxBoards);
    // startPictures and OnCl compute the same channel count, so the three must change together.
    const int channels = std::clamp(m.BoardCount + m.IpGroupCount - 1, 0, kMaxBoards);
    // Channels from BoardCount upwards have no entry in Bls to read here: they take the IP model
    // and no link.
    for (int ch = 0; ch < channels; ++ch) {
        ChanModel[ch] = ch < boards ? c.Bls[ch].Model : kModelIpBoard;
        ChanLink[ch] = ch < boards ? c.Bls[ch].Link[0] : 0;
    }
    // Holds channel numbers from 1, leaving 0 for rows without a camera, which SetCMode refuses.
    // Counts of 4, 0 and 8 give rows 0 to 3 channel 1 and rows 4 to 11 channel 3.
    int cam = 0;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < ChanCams[ch] && cam < kTeleRows; ++i)
            CamChannel[cam++] = ch + 1;
}

// Falls back to row 0 when no row has a protocol, so the result can always index the table.
int TZelTM::firstTeleRow() const {
    for (int r = 0; r < kTeleRows; ++r)
        if (TeleWork[r].Bytes[rProtocol] != 0)
            return r;
    return 0;
}

void TZelTM::OnSh(TObject*) {
    TMainFormT& m = *MainFormT;
    const HwConfigRec& c = *m.Config();
    DDLLClose();
    DDLLInit(1);
    DDLLOpen(m.DevCounts.get());
    // With the flags clear, OnId fetches nothing until startPictures has finished, and OnCl ends
    // only what this showing started.
    std::memset(DigInitDone, 0, sizeof DigInitDone);
    std::memset(DigReqOn, 0, sizeof DigReqOn);
    std::memset(FetchOn, 0, sizeof FetchOn);
    // Has to precede startPictures and the first tick, which read the camera counts and models.
    buildChannelTables();
    CtrlOn = 0;
    SetCMode(0);
    OpenPort = 0;

    // Both ends count: ChanBNC 5 and ChanLast 20 give 16 lines, the first showing 1 and, in
    // brackets, 5. A reversed range gives an empty list.
    CamCount = std::clamp(c.ChanLast - c.ChanBNC + 1, 0, kTeleRows);
    clbCams->Items.clear();
    for (int r = 0; r < CamCount; ++r)
        clbCams->Items.push_back("          " + std::to_string(r + 1) + "  ( " + std::to_string(c.ChanBNC + r) +
                                 " )   ");
    cmbCOM->Items.clear();
    for (int p = 1; p <= kComLines; ++p)
        cmbCOM->Items.push_back(std::to_string(p));
    cmbPRO->Items.clear();
    // Names are asked for from 1, so line i stands for protocol i + 1. DispPropFromTable converts
    // by the same rule.
    for (int i = 0; i < ZelCamTele_GetProtocolCount(); ++i)
        cmbPRO->Items.push_back(ZelCamTele_GetProtocolName(i + 1));
    cmbSPD->Items.assign(std::begin(kSpeeds), std::end(kSpeeds));

    std::memcpy(TeleWork, c.Tele, sizeof TeleWork);
    showStoredMarks();
    // No row has this number, so the first tick sees a new selection and loads the controls.
    // Otherwise it would store the controls' old contents into the row.
    TelePrevCursor = -2;
    TeleCursor = firstTeleRow();
    // The table has 128 rows whatever the list length, so the row found may lie past the last
    // line.
    clbCams->ItemIndex = TeleCursor < CamCount ? TeleCursor : 0;

    if (!startPictures())
        return;
    SBLR->Position = SBUD->Position = 50;
    Timer1.Enabled = true;
}

// A check mark for each camera whose working row has a protocol.
void TZelTM::showStoredMarks() {
    // The marks and TeleOn are set together because OnTim copies the selected mark back into
    // TeleOn, and DispPropFromTable clears a row that is not on.
    std::fill(std::begin(TeleOn), std::end(TeleOn), 0);
    clbCams->Checked.assign(CamCount, 0);
    for (int r = 0; r < CamCount; ++r)
        clbCams->Checked[r] = TeleOn[r] = TeleWork[r].Bytes[rProtocol] != 0;
}

void TZelTM::OnTim(TObject*) {
    // No selection, -1, counts as the first row.
    TeleCursor = std::clamp(clbCams->ItemIndex, 0, kTeleRows - 1);
    TeleOn[TeleCursor] = clbCams->checked(TeleCursor) ? 1 : 0;
    int sum = 0;
    // Finds the first channel whose running camera total exceeds the row. With counts of 4, 0 and
    // 8, row 5 passes totals 4 and 4 and stops at 12, which is index 2.
    for (int ch = 0; ch < kMaxBoards; ++ch) {
        sum += ChanCams[ch];
        if (sum > TeleCursor) {
            TeleChannel = ch;
            break;
        }
    }
    // A new selection loads its row, and the same selection stores the controls. The picture is
    // hidden on a change so that the previous camera's frame does not stand under the new one.
    if (TeleCursor != TelePrevCursor) {
        Image1->Visible = false;
        DispPropFromTable(0);
    } else {
        DispPropFromTable(1);
    }
    TelePrevCursor = TeleCursor;
}

void TZelTM::settingsEnabled(bool on, zel::ui::TColor colour) {
    for (TControl* c : std::initializer_list<TControl*>{cmbCOM, cmbPRO, speADD, cmbSPD}) {
        c->Enabled = on;
        c->Color = colour;
    }
}

// Has to follow settingsEnabled(true), which unlocks these three again. The protocol stays
// selectable so that the row can leave protocol 12.
void TZelTM::ipControls() {
    for (TControl* c : std::initializer_list<TControl*>{cmbCOM, speADD, cmbSPD}) {
        c->Enabled = false;
        c->Color = kMedGray;
    }
}

// With store 0 the row goes to the controls, with any other value the controls go to the row. Both
// ways end with the derived bytes of protocol 12.
void TZelTM::DispPropFromTable(int store) {
    const int cursor = std::clamp(TeleCursor, 0, kTeleRows - 1);
    uint8_t* row = TeleWork[cursor].Bytes;
    stCN->Caption = "  Камера :  " + std::to_string(cursor + 1);
    if (!TeleOn[cursor]) {
        lTelem->Caption = "Телеметрия  :   нет";
        if (store == 0) {
            cmbCOM->ItemIndex = 0;
            cmbPRO->ItemIndex = 0;
            speADD->Value = 1;
            cmbSPD->ItemIndex = kDefaultSpeedLine;
        }
        settingsEnabled(false, zel::ui::clMenu);
        // Clearing the mark empties the working row at the next tick. With store 1 the controls
        // keep their values, so marking the camera again before selecting another stores them
        // back.
        std::memset(row, 0, sizeof(TeleDataRow));
        row[rAddress] = 1;
        return;
    }
    lTelem->Caption = "Телеметрия  :   есть";
    settingsEnabled(true, zel::ui::clWindow);
    const bool ipChannel = ChanModel[std::clamp(TeleChannel, 0, kMaxBoards - 1)] == kModelIpBoard;
    if (store == 0) {
        cmbCOM->ItemIndex = row[rComPort] == 0 ? 0 : row[rComPort] <= kComLines ? row[rComPort] - 1 : -1;
        cmbPRO->ItemIndex = row[rProtocol] == 0 ? 0 : row[rProtocol] - 1;
        speADD->Value = row[rAddress] == 0 ? 1 : row[rOpenFlags] * 1000 + row[rAddress];
        cmbSPD->ItemIndex = speedLineOf(row[rBaudCode], cmbSPD->ItemIndex);
    } else {
        const int protocol = cmbPRO->ItemIndex + 1;
        if (protocol == kAxisProtocol && !ipChannel) {
            // A board camera has no IP camera slot: protocol 12 is refused.
            cmbPRO->ItemIndex = row[rProtocol] == 0 ? 0 : row[rProtocol] - 1;
        } else if (cmbPRO->ItemIndex >= 0) {
            row[rProtocol] = uint8_t(protocol);
        }
        // Protocol 12 derives its address further down, so the entry is not read for it.
        if (row[rProtocol] != kAxisProtocol) {
            const int v = speADD->Value;
            if (addressFitsItsByte(v)) {
                row[rAddress] = uint8_t(v % 1000);
                row[rOpenFlags] = uint8_t(v / 1000);
            } else {
                // The entry cannot hold an address its byte cannot keep: it shows the row again.
                speADD->Value = row[rAddress] == 0 ? 1 : row[rOpenFlags] * 1000 + row[rAddress];
            }
        }
        // With no line selected the byte stays as it is, so a port the list cannot show survives
        // the tick.
        if (cmbCOM->ItemIndex >= 0)
            row[rComPort] = uint8_t(cmbCOM->ItemIndex + 1);
        if (cmbSPD->ItemIndex >= 0 && cmbSPD->ItemIndex < 6)
            row[rBaudCode] = kBaudCodes[cmbSPD->ItemIndex];
    }
    // Overwrites whatever was loaded or stored. With 2 boards, channel index 2 gives address 1,
    // the first IP group. Camera 9 in a channel starting at camera 5 gives 4, its place counted
    // from 0.
    if (row[rProtocol] == kAxisProtocol) {
        const int channel = std::clamp(TeleChannel, 0, kMaxBoards - 1);
        row[rAddress] = uint8_t(TeleChannel + 1 - MainFormT->BoardCount);
        row[rComPort] = uint8_t(cursor + 1 - ChanFirstCam[channel]);
        row[rBaudCode] = 0;
        ipControls();
    }
}

void TZelTM::bbSaveClick(TObject*) {
    // An unmarked row keeps address 1 from DispPropFromTable, so rows without a protocol are wiped
    // whole before storing.
    for (TeleDataRow& r : TeleWork)
        if (r.Bytes[rProtocol] == 0)
            r = TeleDataRow{};
    TeleDataRow image[kTeleRows];
    std::memcpy(image, TeleWork, sizeof image);
    // The registry holds the address as it is sent, so 1 becomes 0, while protocol 12 keeps its
    // group number. The subtraction works on a copy, since in TeleWork each save would lower the
    // address again.
    for (TeleDataRow& r : image)
        if (r.Bytes[rProtocol] != 0 && r.Bytes[rProtocol] != kAxisProtocol)
            r.Bytes[rAddress] = uint8_t(r.Bytes[rAddress] - 1);
    WriteRegistryTM(image);
    std::memcpy(MainFormT->Config()->Tele, TeleWork, sizeof TeleWork);
}

// Registry errors end here in a message, so bbSaveClick goes on to update the configuration
// record.
void TZelTM::WriteRegistryTM(const TeleDataRow* image) {
    try {
        zel::reg::Key::create(kZelKeyPath)
            .writeBinary("TeleData", {reinterpret_cast<const uint8_t*>(image), kTeleRows * sizeof(TeleDataRow)});
    } catch (const zel::reg::Error&) {
        Application->MessageBox("Параметры не сохранены. Нет прав доступа", "Ошибка",
                                zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONWARNING);
    }
}

void TZelTM::bbCancelClick(TObject*) {
    // Keeps ticks away while the table, the marks and the cursor are replaced together.
    Timer1.Enabled = false;
    std::memcpy(TeleWork, MainFormT->Config()->Tele, sizeof TeleWork);
    // The check marks go back to what is stored too: a mark left cleared would clear its camera's
    // row again at the next tick, and the next save would erase it.
    showStoredMarks();
    TelePrevCursor = -2;
    TeleCursor = firstTeleRow();
    clbCams->ItemIndex = TeleCursor;
    Timer1.Enabled = true;
}

} // namespace zeltest
