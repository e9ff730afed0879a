// The telemetry window's test side: the picture start for every camera when the window is shown,
// the live picture of the selected camera, camera control on and off with the command record
// built from the selected row, and the command buttons, which hand their commands to ZelTele.
#include <algorithm>
#include <cstring>
#include <string>

#include "caphub/CapHub.h"
#include "common/TZelTeleFunction.h"
#include "platform/os/message_box.h"
#include "platform/ui/vcl/application.h"
#include "zeltele/ZelTele.h"
#include "zeltest/ZelTI_TM.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

// Shows the live picture of the selected camera and drives that camera through one command record,
// TeleCmd. startPictures requests pictures on the channels that have cameras, OnId fetches frames
// from the selected channel, and ImOut draws those that belong to the selected row. Switching
// control on runs SetCMode, where CheckTM must fill TeleCmd from the row before InitCOM opens the
// connection with it. The buttons then send their codes through sendCommand, using that same
// record. OnCl closes the open port and ends the requests by the flags that startPictures set.
uint32_t errorBox() {
    return zel::os::MB_ICONERROR | zel::os::MB_OK;
}

constexpr int kFamilyBt878 = 1, kFamilyIp = 5;

} // namespace

void TZelTM::buildControlControls() {
    Image1 = add<TImage>("Image1", 400, 40, 384, 256);
    Image1->Stretch = true;
    bbONOFF = add<TButton>("bbONOFF", 400, 310, 120, 25);
    bbONOFF->Font.Style = 1;
    stCHeader = add<TStaticText>("stCHeader", 530, 314, 250, 18);
    add<TLabel>("lScale", 400, 350, 80, 16, "Масштаб");
    sbSCM = add<TButton>("sbSCM", 400, 368, 30, 25, "-");
    sbSCP = add<TButton>("sbSCP", 436, 368, 30, 25, "+");
    add<TLabel>("lFocus", 400, 400, 80, 16, " Фокус ");
    sbFCM = add<TButton>("sbFCM", 400, 418, 30, 25, "-");
    sbFCP = add<TButton>("sbFCP", 436, 418, 30, 25, "+");
    add<TLabel>("lIris", 400, 450, 80, 16, " Диафр ");
    sbIRM = add<TButton>("sbIRM", 400, 468, 30, 25, "-");
    sbIRP = add<TButton>("sbIRP", 436, 468, 30, 25, "+");
    add<TLabel>("lMoves", 500, 350, 100, 16, " Повороты");
    sbUPLF = add<TButton>("sbUPLF", 500, 368, 30, 25, "\\");
    sbUP = add<TButton>("sbUP", 534, 368, 30, 25, "^");
    sbUPRG = add<TButton>("sbUPRG", 568, 368, 30, 25, "/");
    sbLF = add<TButton>("sbLF", 500, 398, 30, 25, "<");
    sbRG = add<TButton>("sbRG", 568, 398, 30, 25, ">");
    sbDNLF = add<TButton>("sbDNLF", 500, 428, 30, 25, "/");
    sbDN = add<TButton>("sbDN", 534, 428, 30, 25, "v");
    sbDNRG = add<TButton>("sbDNRG", 568, 428, 30, 25, "\\");
    add<TLabel>("lSpeed", 620, 350, 100, 16, " Скорость ");
    SBLR = add<TScrollBar>("SBLR", 640, 372, 120, 17);
    SBUD = add<TScrollBar>("SBUD", 640, 410, 120, 17);
    for (TScrollBar* s : {SBLR, SBUD}) {
        // The positions go unscaled into the speed bytes of TeleCmd, so speeds run from 0 to 99.
        s->Min = 0;
        s->Max = 99;
        s->OnScroll = [this](TObject*, TScrollCode code, int&) { OnScrll(code); };
    }
    Image2 = add<TImage>("Image2", 620, 372, 16, 16);
    Image3 = add<TImage>("Image3", 620, 410, 16, 16);
    panKOOR = add<TPanel>("panKOOR", 620, 450, 160, 80, "Тестовые  координаты");
    panKOOR->VerticalAlignment = TVerticalAlignment::taAlignTop; // above its two buttons
    // Stays hidden until bbONOFFClick finds a protocol with the extra mode.
    panKOOR->Visible = false;
    bu001 = panKOOR->add<TButton>("bu001", 8, 20, 144, 24, " 0°  0°  x1");
    bu002 = panKOOR->add<TButton>("bu002", 8, 48, 144, 24, "180° 45° x2");

    bbONOFF->OnClick = [this](TObject* o) { bbONOFFClick(o); };
    bu001->OnClick = [this](TObject* o) { bu001Click(o); };
    bu002->OnClick = [this](TObject* o) { bu002Click(o); };
    // A command runs while the mouse button is held on its button; the release stops it.
    for (TButton* b : lensButtons()) {
        b->OnMouseDown = [this](TObject* o, TMouseButton, TShiftState, int, int) { CMDown(o); };
        b->OnMouseUp = [this](TObject* o, TMouseButton, TShiftState, int, int) { CMUp(o); };
    }
    for (TButton* b : directionButtons()) {
        b->OnMouseDown = [this](TObject* o, TMouseButton, TShiftState, int, int) { MMDown(o); };
        b->OnMouseUp = [this](TObject* o, TMouseButton, TShiftState, int, int) { MMUp(o); };
    }
}

// Membership decides the release command: these buttons end with tfLensStop, those of
// directionButtons with tfStop. SetCMode also enables and disables buttons by the two lists, so a
// new button needs a place in one of them and a code in downCode.
std::vector<TButton*> TZelTM::lensButtons() const {
    return {sbSCM, sbSCP, sbFCM, sbFCP, sbIRM, sbIRP};
}

std::vector<TButton*> TZelTM::directionButtons() const {
    return {sbUP, sbUPRG, sbRG, sbDNRG, sbDN, sbDNLF, sbLF, sbUPLF};
}

// An unlisted sender yields 0, which sendCommand drops.
int32_t TZelTM::downCode(TObject* Sender) const {
    const std::pair<const TButton*, int32_t> codes[] = {
        {sbSCP, tfZoomTele},  {sbSCM, tfZoomWide},  {sbFCP, tfFocusNear}, {sbFCM, tfFocusFar},
        {sbIRP, tfIrisOpen},  {sbIRM, tfIrisClose}, {sbUP, tfTiltUp},     {sbDN, tfTiltDown},
        {sbLF, tfPanLeft},    {sbRG, tfPanRight},   {sbUPLF, tfUpLeft},   {sbDNLF, tfDownLeft},
        {sbUPRG, tfUpRight},  {sbDNRG, tfDownRight},
    };
    for (const auto& [button, code] : codes)
        if (Sender == button)
            return code;
    return 0;
}

// Returns false at the first channel that fails to initialise. Channels started before it keep
// their flags, so OnCl still ends them.
bool TZelTM::startPictures() {
    TMainFormT& m = *MainFormT;
    const HwConfigRec& c = *m.Config();
    const int channels = std::clamp(m.BoardCount + m.IpGroupCount - 1, 0, kMaxBoards);
    // TestChan itself is the loop counter because OutError names the failing channel from it.
    for (TestChan = 0; TestChan < channels; ++TestChan) {
        const int ch = TestChan;
        // Limited by the size of Items. A channel without cameras is passed over, and its flags
        // stay clear.
        const int n = std::min(ChanCams[ch], kChanRecCount);
        if (n <= 0)
            continue;
        BoardInputs[ch] = n;
        // Remembered because OnCl passes the same value when it ends the channel.
        DigInitArg[ch] = 8;
        int32_t r = 0;
        if (ChanLink[ch] == 0) {
            // Without a link the model alone decides the mode.
            m.TestDigMode = ChanModel[ch] == kModelIpBoard ? 100 : ChanModel[ch] == kModelKappa4 ? 3 : 2;
            r = DDLLDigInit(ch, m.TestDigMode, 0, 8, n == 1 ? 1 : 0, 0);
        } else {
            // The tens of a link name the switcher and the units its output: 21 means switcher
            // index 1, output 1, hence the master board. A family without a mode for the link
            // keeps the mode already in TestDigMode.
            const int sw = std::clamp(ChanLink[ch] / 10 - 1, 0, kMaxSwitchers - 1);
            const int family = c.Kms[sw].Type / 100;
            // A board on another output than the first is a slave of the switcher's master board.
            m.TestDigMode = DigModeForLink(family, ChanLink[ch] % 10 == 1).value_or(m.TestDigMode);
            r = DDLLDigInit(ch, m.TestDigMode, c.Kms[sw].ComPort, 8, 0, 0);
        }
        if (r != 0) {
            OutError();
            DigInitDone[ch] = 0;
            return false;
        }
        DigInitDone[ch] = 1;
        const bool ip = ChanModel[ch] == kModelIpBoard;
        for (int i = 0; i < n; ++i) {
            // Items is filled afresh for every channel. The tag is the camera's place within its
            // channel, from which ImOut works out the row.
            TDigReq& q = Items[i];
            q.Tag = uint32_t(i);
            q.FieldPeriod = 0;
            q.Input = i;
            q.Width = ip ? 640 : 384;
            q.LastLine = ip ? 480 : 256;
            q.Parity = 0;
            q.Colour = 1;
            q.Bright = ip ? 50 : 0;
            q.Contrast = ip ? 50 : 216;
            q.SatU = ip ? 0 : 254;
            q.SatV = ip ? 0 : 180;
            q.Hue = 0;
            if (!ip)
                q.Filter = 5;
        }
        DDLLDigReq(ch, n, Items, 0);
        DigReqOn[ch] = 1;
    }
    // The first entry serves as the gate for all channels, opened only once every request is made.
    FetchOn[0] = 1;
    return true;
}

void TZelTM::OutError() {
    Application->MessageBox(" Ошибка инициализации - " + std::to_string(TestChan), "Ошибка", errorBox());
}

void TZelTM::OnId(TObject*, bool& Done) {
    // The handler also runs while the window is hidden or its pictures have not started. Leaving
    // before Done is touched lets the application go idle then.
    if (!Visible || FetchOn[0] != 1 || !VideoDesc || TeleChannel < 0 || TeleChannel >= kMaxBoards)
        return;
    // Asks for further idle calls, so that frames keep coming without user input.
    Done = false;
    if (DDLLGetVideoOut(TeleChannel, VideoDesc.get(), FrameBuf) != 0)
        ImOut(MainFormT->BoardKind[TeleChannel], VideoDesc->Board, int(VideoDesc->Tag));
}

void TZelTM::ImOut(int family, int channel, int tag) {
    // A board kind of 0 is taken as the IP family.
    if (family == 0)
        family = kFamilyIp;
    if (channel < 0 || channel >= kMaxBoards)
        return;
    // Turns the tag into a row by adding the cameras of the earlier channels: with counts of 4, 0
    // and 8, tag 3 on channel index 2 is row 7. The channel delivers its other cameras too, and
    // their frames are dropped here.
    int camera = tag;
    for (int ch = 0; ch < channel; ++ch)
        camera += ChanCams[ch];
    if (camera != TeleCursor)
        return;
    // The width is also cut to a multiple of four, so 639 becomes 636, and negative sizes become
    // 0.
    const TVideoOut& d = *VideoDesc;
    // The descriptor comes from the driver: the picture is bounded by what the frame buffer holds.
    // Every family's lines lie packed in the frame buffer, as CapHub copies them out.
    const int w = std::clamp(d.Width, 0, 2048) / 4 * 4;
    const int rows = std::clamp(d.LastLine, 0, 2048);
    Image1->Picture.resize(w, rows);
    // NoVideo is heeded for the Bt878 family alone; for the others the last argument is false
    // whatever the descriptor says.
    DrawFrameRows(d, Image1->Picture, rows, family == kFamilyBt878 && d.NoVideo != 0);
    Image1->Visible = true;
}

void TZelTM::bbONOFFClick(TObject*) {
    // Switching off leaves the port open. InitCOM closes it at the next switch-on, or OnCl when
    // the window closes.
    if (CtrlOn == 1) {
        SetCMode(0);
        CtrlOn = 0;
        Timer1.Enabled = true;
        return;
    }
    // The tick is stopped only after success. If it ran on, DispPropFromTable would unlock the
    // settings again and the selection could move away from the camera being driven.
    if (SetCMode(1) == 0) {
        CtrlOn = 1;
        Timer1.Enabled = false;
    } else {
        CtrlOn = 0;
        Timer1.Enabled = true;
    }
    panKOOR->Visible = ZelCamTele_CamExtraMode(cmbPRO->ItemIndex + 1) != 0;
}

// Returns 0 when the mode is set and 1 when switching on is refused. All checks come before the
// first change to a control, so a refusal leaves the window as it was. CtrlOn is left to the
// caller.
int TZelTM::SetCMode(uint8_t on) {
    const bool ipRow = TeleWork[std::clamp(TeleCursor, 0, kTeleRows - 1)].Bytes[0] == kAxisProtocol;
    if (on) {
        if (CheckTM() != 0)
            return 1;
        CtrlChannel = CamChannel[std::clamp(TeleCursor, 0, kTeleRows - 1)];
        // Catches rows that belong to no channel, whose entry is 0.
        if (CtrlChannel < 1 || CtrlChannel > kMaxBoards) {
            Application->MessageBox("Ошибка инициализации ", "Ошибка", errorBox());
            return 1;
        }
        int r;
        if (ChanModel[CtrlChannel - 1] == kModelIpBoard) {
            r = InitCOM(kModelIpBoard, 0);
        } else {
            int first = 0;
            while (first < kTeleRows && CamChannel[first] != CtrlChannel)
                ++first;
            r = InitCOM(ChanModel[CtrlChannel - 1], TeleCursor - first);
        }
        if (r == 1)
            return 1;
        bbONOFF->Font.Color = zel::ui::clRed;
        bbONOFF->Caption = "Выключить";
        stCHeader->Caption = " Управление камерой     ВКЛЮЧЕНО ";
        for (TControl* c : std::initializer_list<TControl*>{cmbCOM, speADD, cmbSPD}) {
            c->Color = ipRow ? kMedGray : zel::ui::clMenu;
            c->Enabled = false;
        }
        cmbPRO->Color = zel::ui::clMenu;
        // The list is locked because TeleCmd was built from the selected row and would not follow
        // a new selection.
        clbCams->Enabled = cmbPRO->Enabled = false;
    } else {
        bbONOFF->Font.Color = zel::ui::clGreen;
        bbONOFF->Caption = "Включить";
        stCHeader->Caption = " Управление камерой     ВЫКЛЮЧЕНО ";
        for (TControl* c : std::initializer_list<TControl*>{cmbCOM, speADD, cmbSPD}) {
            c->Color = ipRow ? kMedGray : zel::ui::clMenu;
            // For protocol 12 these three stay locked with control off too, since
            // DispPropFromTable derives their values.
            c->Enabled = !ipRow;
        }
        clbCams->Enabled = cmbPRO->Enabled = true;
        cmbPRO->Color = zel::ui::clWindow;
    }
    for (TButton* b : lensButtons())
        b->Enabled = on != 0;
    for (TButton* b : directionButtons())
        b->Enabled = on != 0;
    SBLR->Enabled = SBUD->Enabled = on != 0;
    Image2->Visible = Image3->Visible = on != 0;
    return 0;
}

// Returns 1 with a message when the row is not marked, and TeleCmd then keeps its former contents.
int TZelTM::CheckTM() {
    const int cursor = std::clamp(TeleCursor, 0, kTeleRows - 1);
    if (TeleOn[cursor] == 0) {
        Application->MessageBox("Выбранная камера не имеет телеметрии\n"
                                "(отметьте камеру в списке камер и выберите её протокол)",
                                "Ошибка", errorBox());
        return 1;
    }
    // The row is copied over the start of the record, so the row bytes must keep the order of the
    // record's leading fields.
    std::memcpy(&TeleCmd, TeleWork[cursor].Bytes, sizeof(TeleDataRow));
    // The table counts addresses from 1 but sends one less, so 7 goes out as 6. For protocol 12
    // the byte is an IP group number and stays unchanged.
    if (TeleCmd.Protocol != kAxisProtocol)
        --TeleCmd.Address;
    TeleCmd.PanSpeed = uint8_t(SBLR->Position);
    TeleCmd.TiltSpeed = uint8_t(SBUD->Position);
    return 0;
}

// Opens the connection for TeleCmd and closes the former one first. Returns 0 on success and 1
// after a message.
int TZelTM::InitCOM(int, int position) {
    const uint8_t port = TeleCmd.ComPort;
    // ZelCamTele_Close gets the record, so it must carry the port that is open, which may differ
    // from the new row's. The new port is put back before opening.
    if (OpenPort > 0)
        TeleCmd.ComPort = uint8_t(OpenPort);
    ZelCamTele_Close(&TeleCmd);
    TeleCmd.ComPort = port;
    // Cleared before the attempt, so that a failed open leaves OnCl no port to close.
    OpenPort = 0;
    int r;
    // Each channel takes 32 slots: channel 3 with position 0 gives 64. Other models pass the
    // thousands of the address entry as flags, so 2007 gives 2.
    if (ChanModel[CtrlChannel - 1] == kModelIpBoard)
        r = ZelCamTele_Open(&TeleCmd, 32 * (CtrlChannel - 1) + position, 0);
    else
        r = ZelCamTele_Open(&TeleCmd, 0, uint8_t(speADD->Value / 1000));
    if (r == 0) {
        OpenPort = port;
        return 0;
    }
    Application->MessageBox("Ошибка инициализации ", "Ошибка", errorBox());
    return 1;
}

void TZelTM::sendCommand(int32_t code) {
    if (code != 0)
        ZelCamTele_WriteTele(&TeleCmd, TZelTeleFunction(code));
}

// Works as MMDown does; the two pairs differ in the stop command sent on release.
void TZelTM::CMDown(TObject* Sender) {
    sendCommand(downCode(Sender));
}

// One command ends zoom, focus and iris alike, so the sender does not matter.
void TZelTM::CMUp(TObject*) {
    sendCommand(tfLensStop);
}

void TZelTM::MMDown(TObject* Sender) {
    sendCommand(downCode(Sender));
}

// Also ends the diagonal moves, which were started by a single code.
void TZelTM::MMUp(TObject*) {
    sendCommand(tfStop);
}

void TZelTM::OnScrll(int scrollCode) {
    // Positions passed through while dragging are ignored. The new speeds are only stored here and
    // go out with the next command.
    if (scrollCode != scEndScroll)
        return;
    TeleCmd.PanSpeed = uint8_t(SBLR->Position);
    TeleCmd.TiltSpeed = uint8_t(SBUD->Position);
}

// Positions are in hundredths: zoom x1 is 100.
void TZelTM::bu001Click(TObject*) {
    TeleCmd.PanPos = 0;
    TeleCmd.TiltPos = 0;
    TeleCmd.ZoomPos = 100;
    sendCommand(tfGotoPosition);
}

void TZelTM::bu002Click(TObject*) {
    // 180° is 18000, 45° is 4500 and x2 is 200.
    TeleCmd.PanPos = 18000;
    TeleCmd.TiltPos = 4500;
    TeleCmd.ZoomPos = 200;
    sendCommand(tfGotoPosition);
}

void TZelTM::OnCl(TObject*, TCloseAction&) {
    // Stopped first, so that no tick works on the table while the channels are being ended.
    Timer1.Enabled = false;
    Image1->Visible = false;
    if (OpenPort != 0) {
        // CheckTM may have put another row's port into the record since the open, so the open one
        // is set again.
        TeleCmd.ComPort = uint8_t(OpenPort);
        ZelCamTele_Close(&TeleCmd);
    }
    const TMainFormT& m = *MainFormT;
    const int channels = std::clamp(m.BoardCount + m.IpGroupCount - 1, 0, kMaxBoards);
    for (int ch = 0; ch < channels; ++ch) {
        // The request is ended before its channel. The two flags are tested separately because a
        // channel can be initialised without a request having been made.
        if (DigReqOn[ch])
            DDLLDigReq(ch, 0, nullptr, 0);
        if (DigInitDone[ch])
            DDLLDigInit(ch, 0, 0, DigInitArg[ch], 0, 0);
    }
}

} // namespace zeltest
