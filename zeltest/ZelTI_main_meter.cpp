// The signal meter link of the main window: "Анализ видеосигнала" creates the shared memory
// "VIDDATA" and starts the meter; the idle event serves the meter's requests through CapHub and
// fetches each picture into ZelTest's own buffer, then into the memory; either side ends the link
// with 0x11111111. Every word and picture goes through the block's descriptor: a block cut short
// by the other process ends the link or drops an offer, never faults ZelTest.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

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

// What the link tells about a block the other process cut short, by kind.
enum Report { LinkLost, RequestUnread, OfferDropped };
constexpr const char* kReportText[] = {
    "VIDDATA was cut short by the other process; the meter link ends",
    "VIDDATA was cut short by the other process; its requests wait",
    "VIDDATA was cut short under a picture; such pictures are not offered",
};

// The bytes of the picture a descriptor describes, as the meter will read them.
size_t PictureBytes(const TVideoOut& d) {
    if (d.Width <= 0 || d.LastLine <= 0)
        return 0;
    const uint64_t bytes = uint64_t(d.Width) * uint64_t(d.LastLine) * (d.Colour != 0 ? 2 : 1);
    return static_cast<size_t>(std::min<uint64_t>(bytes, kVidDataPictureBytes));
}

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
    VidLink.Block = VidDataBlock::Create(&error);
    if (!VidLink.Block) {
        std::fprintf(stderr, "zeltest: %s\n", error.c_str()); // the box below has no room for why
        return error.find(": map") != std::string::npos ? 2 : 1;
    }
    VidLink.Log = std::make_unique<VidDataLog>("zeltest", kReportText);
    if (!VidLink.Picture)
        VidLink.Picture.reset(new uint8_t[kVidDataPictureBytes]);
    const std::pair<size_t, int32_t> words[] = {
        {offsetof(VidDataHeader, WriterMark), kVidWriterPresent},
        {offsetof(VidDataHeader, FirstChan), HwConfig->ChanBNC},
        {offsetof(VidDataHeader, LastChan), HwConfig->ChanLast},
        {offsetof(VidDataHeader, SourceMode), 1},
    };
    for (const auto& [offset, value] : words)
        if (!VidLink.Block->WriteWord(offset, value)) {
            CloseMem();
            return 1;
        }
    return 0;
}

// The mapping and its view are one object here: closing the handle also lets the view go.
void TMainFormT::AbortMem() {
    CloseMem();
}

void TMainFormT::CloseMem() {
    if (VidLink.Log)
        VidLink.Log->TellCounts(true);
    VidLink.Log.reset();
    VidLink.Block.reset();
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
    if (!VidLink.Block)
        return;
    VidDataHeader header{};
    const bool whole = VidLink.Block->ReadHeader(&header);
    if (!whole)
        VidLink.Log->Tell(LinkLost);
    VidLink.Log->TellCounts(false);
    // A block cut short holds no link any more: it ends as when the meter leaves.
    const int32_t reader = whole ? header.ReaderMark : kVidLinkEnd;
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
    VidLink.Block->WriteWord(offsetof(VidDataHeader, WriterMark), 0);
    VidLink.Block->WriteWord(offsetof(VidDataHeader, ReaderMark), 0);
    CloseMem();
    TestButtons(0);
    MainButtons(1, 0, 1, 1, 1, HwConfig->KmsShown != 0 ? 1 : -1, 1, 1, 0);
    BuVS->Enabled = true;
}

void TMainFormT::AppEvIdle(TObject*, bool& Done) {
    TVidLink& L = VidLink;
    if (Visible && L.VidLinkState == 2 && L.Block && !L.IdleBusy) {
        if (IpSetupRunning) {
            RePaint();
        } else {
            L.IdleBusy = true;
            VidDataHeader h{};
            if (!L.Block->ReadHeader(&h)) {
                L.Log->Tell(RequestUnread);
            } else if (static_cast<uint32_t>(h.ReqChan) < static_cast<uint32_t>(HwConfig->ChanBNC) ||
                       static_cast<uint32_t>(h.ReqChan) > static_cast<uint32_t>(HwConfig->ChanLast)) {
                StopReq();
            } else {
                L.VidReq[1] = static_cast<uint32_t>(h.ReqChan);
                L.VidReq[2] = static_cast<uint32_t>(h.ReqOptions);
                L.VidReq[3] = static_cast<uint32_t>(h.ReqFrame);
                int reason = -1;
                for (int k = 1; k <= 3 && reason < 0; ++k)
                    if (L.VidReq[k] != L.VidReqPrev[k])
                        reason = k - 1;
                if (reason >= 0) {
                    L.VidReqPrev[reason + 1] = L.VidReq[reason + 1];
                    DoNewReq(reason);
                } else if (L.VidReqActive && h.FrameReady == 0 &&
                           DDLLGetVideoOut(L.VidBoard, &L.VidFrameDesc, L.Picture.get()) == 1 &&
                           !OfferPicture()) {
                    L.Log->Tell(OfferDropped);
                }
            }
        }
    }
    L.IdleBusy = false;
    // Pictures are fetched as the device delivers them only while the meter is attached; without a
    // meter the loop rests.
    if (Visible && L.VidLinkState == 2 && L.Block)
        Done = false;
}

// The fetched picture into the block, then its words, the ready mark last (the meter reads the
// words once it sees the mark); false as soon as the block no longer holds one of them.
bool TMainFormT::OfferPicture() {
    TVidLink& L = VidLink;
    const TVideoOut& d = L.VidFrameDesc;
    if (!L.Block->WritePicture(L.Picture.get(), PictureBytes(d)))
        return false;
    const std::pair<size_t, int32_t> words[] = {
        {offsetof(VidDataHeader, FrameChan), static_cast<int32_t>(L.VidReq[1])},
        {offsetof(VidDataHeader, FrameKind), static_cast<int32_t>(L.VidReq[3])},
        {offsetof(VidDataHeader, FrameWidth), d.Width},
        {offsetof(VidDataHeader, FrameLines), d.LastLine},
        {offsetof(VidDataHeader, FrameColour), d.Colour},
        {offsetof(VidDataHeader, SourceMode), L.VidModel == kIpEntryModel ? 3 : 1},
        {offsetof(VidDataHeader, FrameReady), 2},
    };
    return std::all_of(std::begin(words), std::end(words),
                       [&](const auto& w) { return L.Block->WriteWord(w.first, w.second); });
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
    if (L.VidLinkState == 2 && L.Block) {
        StopReq();
        // Without a block to hold the mark there is no meter to wait for.
        if (L.Block->WriteWord(offsetof(VidDataHeader, WriterMark), kVidLinkEnd))
            ClockPause(2000);
    }
    L.VidLinkState = 0;
    CloseMem();
}

} // namespace zeltest
