// The signal meter link of the main window: "Анализ видеосигнала" creates the shared memory
// "VIDDATA" and starts the meter; the idle event serves the meter's requests through CapHub and
// fetches each picture straight into the memory; either side ends the link with 0x11111111.
#include <cstring>

#include "caphub/CapHub.h"
#include "common/VidDataHeader.h"
#include "platform/os/message_box.h"
#include "platform/os/process.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/Pause.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

constexpr uint8_t kIpEntryModel = 0xA0;

// The set-up mode for an entry behind a switcher, by its switcher state; 0: keep the last one.
int32_t SwitcherMode(uint8_t swState) {
    switch (swState) {
    case 1:
        return 4;
    case 4:
        return 5;
    case 5:
        return 7;
    case 6:
        return 11;
    case 21:
        return 17;
    default:
        return 0;
    }
}

} // namespace

void TMainFormT::MeterLinkCreate() {
    BuVS->OnClick = [this](TObject* o) { BuVSClick(o); };
    VidLink.Timer5.Name = "Timer5";
    VidLink.Timer5.Interval = 200;
    VidLink.Timer5.Enabled = false;
    VidLink.Timer5.OnTimer = [this](TObject* o) { Timer5Timer(o); };
    if (Application) {
        TIdleEvent previous = Application->OnIdle;
        Application->OnIdle = [this, previous](TObject* sender, bool& done) {
            if (previous)
                previous(sender, done);
            AppEvIdle(sender, done);
        };
    }
}

int TMainFormT::InitMem() {
    std::string error;
    VidLink.Mem = zel::os::SharedMemory::create(kVidDataName, kVidDataBytes, &error);
    if (!VidLink.Mem)
        return error.find(": map") != std::string::npos ? 2 : 1;
    void* v = VidLink.View = VidLink.Mem->data();
    VID_WORD(v, WriterMark).store(kVidWriterPresent);
    VID_WORD(v, FirstChan).store(HwConfig->ChanBNC);
    VID_WORD(v, LastChan).store(HwConfig->ChanLast);
    VID_WORD(v, SourceMode).store(1);
    return 0;
}

// The mapping and its view are one object here: closing the handle also lets the view go.
void TMainFormT::AbortMem() {
    CloseMem();
}

void TMainFormT::CloseMem() {
    VidLink.View = nullptr;
    VidLink.Mem.reset();
}

void TMainFormT::BuVSClick(TObject*) {
    TestButtons(2);
    const int r = InitMem();
    if (r != 0) {
        Application->MessageBox("Ошибка, иниц памяти", "Ошибка", zel::os::MB_ICONERROR);
        if (r == 2)
            AbortMem();
        TestButtons(0);
        return;
    }
    // Started by file name from ZelTest's own folder, without a shell and without waiting.
    if (!zel::os::startProgram(VidLink.Program, {}, false).started) {
        Application->MessageBox("Ошибка, не найдена программа SGM", "Ошибка", zel::os::MB_ICONERROR);
        CloseMem();
        TestButtons(0);
        return;
    }
    VidLink.VidLinkState = 1;
    ClockPause(500);
    VidLink.Timer5.Enabled = true;
}

void TMainFormT::Timer5Timer(TObject*) {
    VidLink.Timer5.Enabled = false;
    if (!VidLink.View)
        return;
    const int32_t reader = VID_WORD(VidLink.View, ReaderMark).load();
    if (reader == kVidReaderPresent && VidLink.VidLinkState != 2) {
        VidLink.VidLinkState = 2;
        const uint32_t fresh[4] = {static_cast<uint32_t>(kVidReaderPresent), 0, 0, 0};
        std::memcpy(VidLink.VidReq, fresh, sizeof fresh);
        std::memcpy(VidLink.VidReqPrev, fresh, sizeof fresh);
    }
    if (reader != kVidLinkEnd) {
        VidLink.Timer5.Enabled = true;
        return;
    }
    // The meter has gone: give its polling thread time, then let go of the memory.
    ClockPause(2000);
    VidLink.VidLinkState = 0;
    VID_WORD(VidLink.View, WriterMark).store(0);
    VID_WORD(VidLink.View, ReaderMark).store(0);
    CloseMem();
    TestButtons(0);
    MainButtons(1, 0, 1, 1, 1, HwConfig->KmsShown != 0 ? 1 : -1, 1, 1, 0);
    BuVS->Enabled = true;
}

void TMainFormT::AppEvIdle(TObject*, bool& Done) {
    TVidLink& L = VidLink;
    if (Visible && L.VidLinkState == 2 && L.View && !L.IdleBusy) {
        if (IpSetupRunning) {
            RePaint();
        } else {
            L.IdleBusy = true;
            void* v = L.View;
            const uint32_t chan = static_cast<uint32_t>(VID_WORD(v, ReqChan).load());
            if (chan < static_cast<uint32_t>(HwConfig->ChanBNC) ||
                chan > static_cast<uint32_t>(HwConfig->ChanLast)) {
                StopReq();
            } else {
                L.VidReq[1] = chan;
                L.VidReq[2] = static_cast<uint32_t>(VID_WORD(v, ReqOptions).load());
                L.VidReq[3] = static_cast<uint32_t>(VID_WORD(v, ReqFrame).load());
                int reason = -1;
                for (int k = 1; k <= 3 && reason < 0; ++k)
                    if (L.VidReq[k] != L.VidReqPrev[k])
                        reason = k - 1;
                if (reason >= 0) {
                    L.VidReqPrev[reason + 1] = L.VidReq[reason + 1];
                    DoNewReq(reason);
                } else if (L.VidReqActive && VID_WORD(v, FrameReady).load() == 0 &&
                           DDLLGetVideoOut(L.VidBoard, &L.VidFrameDesc, VidPicture(v)) == 1) {
                    VID_WORD(v, FrameChan).store(static_cast<int32_t>(L.VidReq[1]));
                    VID_WORD(v, FrameKind).store(static_cast<int32_t>(L.VidReq[3]));
                    VID_WORD(v, FrameWidth).store(L.VidFrameDesc.Width);
                    VID_WORD(v, FrameLines).store(L.VidFrameDesc.LastLine);
                    VID_WORD(v, FrameColour).store(L.VidFrameDesc.Colour);
                    VID_WORD(v, SourceMode).store(L.VidModel == kIpEntryModel ? 3 : 1);
                    VID_WORD(v, FrameReady).store(2);
                }
            }
        }
    }
    L.IdleBusy = false;
    // Pictures are fetched as the device delivers them only while the meter is attached; without a
    // meter the loop rests.
    if (Visible && L.VidLinkState == 2 && L.View)
        Done = false;
}

void TMainFormT::StopReq() {
    TVidLink& L = VidLink;
    if (!L.VidReqActive)
        return;
    DDLLDigReq(L.VidBoard, 0, L.VidReqItems, 0);
    DDLLDigInit(L.VidBoard, 0, 0, 0, 0, 0);
    L.VidReqActive = 0;
}

void TMainFormT::DoNewReq(int) {
    TVidLink& L = VidLink;
    StopReq();
    const int32_t n = static_cast<int32_t>(L.VidReq[1]);
    const uint16_t s = static_cast<uint16_t>(L.VidReq[2] & 0xFFFF);
    const uint8_t c = (L.VidReq[2] >> 16) & 1;
    const bool frame = L.VidReq[3] != 0;
    const int32_t e = n - HwConfig->ChanBNC;
    // The channel comes from the other program: it must name an entry of the table and a board.
    if (e < 0 || e >= kChanRecCount)
        return;
    ChanRec entry;
    std::memcpy(&entry, ChannelsCopy + static_cast<size_t>(e) * sizeof(ChanRec), sizeof entry);
    const int32_t board = int32_t(entry.Board) - 1;
    if (board < 0 || board >= BoardCount || board >= kMaxBoards)
        return;
    L.VidBoard = board;
    L.VidModel = entry.Kind;
    const bool ip = entry.Kind == kIpEntryModel;
    for (int i = 0; i < 2; ++i) {
        TDigReq& r = L.VidReqItems[i];
        r = {};
        r.Tag = static_cast<uint32_t>(n);
        r.FieldPeriod = 0;
        r.Input = entry.Input;
        r.LastLine = 256;
        r.Width = ip ? 896 : (c ? 768 : 896);
        r.Parity = (!ip && frame) ? -1 : 0;
        r.Kind = (!ip && frame) ? uint8_t(i + 1) : 0;
        r.Colour = c;
        r.Bright = ip ? 50 : 0;
        r.Contrast = ip ? 50 : 216;
        r.SatU = ip ? 0 : 254;
        r.SatV = ip ? 0 : 180;
        r.Hue = 0;
        if (!ip)
            r.Filter = static_cast<uint8_t>(s & 0xFF);
    }
    const int items = (!ip && frame) ? 2 : 1;
    if (entry.SwState == 0) {
        if (ip) {
            if (DDLLDigInit(board, 100, 0, 0, 0, 0) != 0)
                return;
        } else {
            const int32_t model = BoardModel[board];
            L.VidMode = model == kModelKappa4 ? 3 : 2;
            if (DDLLDigInit(board, L.VidMode, 0, 0, model == kModelKappa1 ? 1 : 0, 0) != 0)
                return;
        }
        DDLLDigReq(board, items, L.VidReqItems, 0);
    } else {
        const int32_t sw = HwConfig->Bls[board].Link[0] / 10;
        const int32_t port = (sw >= 1 && sw <= kMaxSwitchers) ? HwConfig->Kms[sw - 1].ComPort : 0;
        if (const int32_t mode = SwitcherMode(entry.SwState))
            L.VidMode = mode;
        DDLLDigInit(board, L.VidMode, port, 0, 0, 0);
        DDLLDigReq(board, items, L.VidReqItems, 0);
    }
    L.VidReqActive = 1;
}

void TMainFormT::MeterLinkClose() {
    TVidLink& L = VidLink;
    L.Timer5.Enabled = false;
    if (L.VidLinkState == 2 && L.View) {
        StopReq();
        VID_WORD(L.View, WriterMark).store(kVidLinkEnd);
        ClockPause(2000);
    }
    L.VidLinkState = 0;
    CloseMem();
}

} // namespace zeltest
