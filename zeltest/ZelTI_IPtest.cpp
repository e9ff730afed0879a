/*
 * Shows live pictures of the IP cameras in a grid of images. FormShow reopens the capture library,
 * collects the cameras into groups of one board each and builds one request item per camera. A
 * one-shot timer then starts the groups, and the idle handler polls them in turn and hands each
 * fetched picture to IpImOut. The item's Tag carries the camera number through the library and
 * back, which is how a picture finds its image. FormClose ends the requests and then the channels.
 */
#include "zeltest/ZelTI_IPtest.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "caphub/CapHub.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

TIPTestForm* IPTestForm = nullptr;

namespace {

// Counted over the groups together since the window was shown, not per camera: the eleventh
// fetched picture is the first to be drawn.
constexpr int kFramesSkipped = 10;
// How long after the start a camera may take for its first picture before its label says so.
constexpr int64_t kSilentAfterMs = 5000;
// The biggest picture a camera group delivers; a descriptor beyond it is not drawn.
constexpr int kMaxIpWidth = 1920, kMaxIpLines = 1080;

struct Cell {
    int left, top, width, height;
};

// Where image i goes when n images are shown.
Cell cellOf(int n, int i) {
    if (n == 1)
        return {25, 30, 640, 480};
    if (n <= 4)
        return {(i % 2) * 330 + 20, (i / 2) * 280 + 30, 320, 240};
    if (n <= 16)
        return {(i % 4) * 170 + 10, (i / 4) * 150 + 30, 160, 120};
    return {(i % 4) * 170 + 10, (i / 4) * 80 + 30, 80, 60};
}

} // namespace

TIPTestForm::TIPTestForm() {
    Name = "IPTestForm";
    Caption = "Тест IP-камер";
    SetBounds(0, 0, 700, 710);
    for (int i = 0; i < kIpTestImages; ++i) {
        const std::string n = std::to_string(i + 1);
        Bevel[i] = add<TBevel>("Bevel" + n);
        Image[i] = add<TImage>("Image" + n);
        Image[i]->Stretch = true;
        Label[i] = add<TLabel>("Label" + n);
        Image[i]->Visible = Bevel[i]->Visible = Label[i]->Visible = false;
    }
    StatusBar1 = add<TStatusBar>("StatusBar1", 0, 691, 700, 19);
    Timer1.Name = "Timer1";
    Timer1.Interval = 1000;
    Timer1.Enabled = false;
    Timer1.OnTimer = [this](TObject* o) { Timer1Timer(o); };
    OnCreate = [this](TObject* o) { FormCreate(o); };
    OnShow = [this](TObject* o) { FormShow(o); };
    OnClose = [this](TObject* o, TCloseAction& a) { FormClose(o, a); };
}

TIPTestForm::~TIPTestForm() = default;

void TIPTestForm::FormCreate(TObject*) {
    Desc = std::make_unique<TVideoOut>();
    // The handler stays registered while the window is hidden, so it has to check Visible and
    // Started itself.
    AddIdleHandler([this](TObject* sender, bool& done) { ApplicationEvents1Idle(sender, done); });
}

// Images from n on are hidden. The bevel reaches 2 pixels beyond its image on each side, and the
// label takes the 16 pixels above it.
void TIPTestForm::layOut(int n) {
    for (int i = 0; i < kIpTestImages; ++i) {
        const bool shown = i < n;
        Image[i]->Visible = Bevel[i]->Visible = Label[i]->Visible = shown;
        if (!shown) {
            Label[i]->Caption.clear();
            continue;
        }
        const Cell c = cellOf(n, i);
        Image[i]->SetBounds(c.left, c.top, c.width, c.height);
        Bevel[i]->SetBounds(c.left - 2, c.top - 2, c.width + 4, c.height + 4);
        Label[i]->SetBounds(c.left, c.top - 16, c.width, 14);
        setLabel(i);
    }
}

// Builds the caption anew each time, so calling it after a camera's first picture also removes the
// "no picture" text.
void TIPTestForm::setLabel(int i) {
    Label[i]->Caption = "    Камера-" + std::to_string(CamBase + i);
    if (silenceTold_ && !delivered_[i])
        Label[i]->Caption += "  нет изображения";
}

// Acts once per showing: silenceTold_ latches, and setLabel reads it to mark the cameras that have
// delivered nothing so far.
void TIPTestForm::tellSilentCameras() {
    if (silenceTold_ || Application->now() - startedAt_ < kSilentAfterMs)
        return;
    silenceTold_ = true;
    const int n = std::clamp(MainFormT->IpCamCount, 0, kIpTestImages);
    for (int i = 0; i < n; ++i)
        setLabel(i);
}

void TIPTestForm::FormShow(TObject*) {
    TMainFormT& m = *MainFormT;
    const HwConfigRec& c = *m.Config();
    m.IpCamCount = 0;
    DDLLClose();
    DDLLInit(1);
    DDLLOpen(m.DevCounts.get());
    PicWidth = 640;
    PicHeight = 480;
    BuildConversionTables();
    FramesFetched = 0;
    silenceTold_ = false;
    std::fill(std::begin(delivered_), std::end(delivered_), false);

    const int testBoard = std::clamp(m.TestBoard, 1, kMaxBoards);
    // The number of the first camera shown is ChanBNC plus the cameras of the boards before the
    // tested one. With ChanBNC 1, TestBoard 3 and 4 cameras on each of boards 1 and 2 it is 9.
    CamBase = c.ChanBNC;
    for (int i = 0; i < testBoard - 1; ++i)
        CamBase += c.BoardCams[i];
    for (int b = 0; b < std::clamp(m.BoardCount, 0, kMaxBoards); ++b)
        if (m.BoardModel[b] == kModelIpBoard)
            m.IpCamCount = std::clamp(c.BoardCams[b], 0, kIpTestImages);

    std::fill(std::begin(GroupSetUp), std::end(GroupSetUp), 0);
    std::fill(std::begin(GroupRequested), std::end(GroupRequested), 0);
    GroupsFound = 0;
    GroupPos.clear();
    std::vector<int> groupOf; // per collected entry
    // Group g takes the channel entries of board testBoard + g, while its library channel counts
    // from 0. GroupPos restarts in each group: groups of 3 and 2 cameras give 0, 1, 2, 0, 1.
    for (int g = 0; g < kIpGroups; ++g) {
        Groups[g] = {testBoard - 1 + g, 0};
        for (const ChanRec& e : c.Chan) {
            if (e.Board != testBoard + g)
                continue;
            if (Groups[g].cameras == 0)
                ++GroupsFound;
            GroupPos.push_back(Groups[g].cameras++);
            groupOf.push_back(g);
        }
    }
    if (m.IpCamCount > 0)
        layOut(m.IpCamCount);
    Rate = FrameRate{Application->now()};

    // One item per IP camera entry; the lists of the groups follow one another.
    const int total = std::clamp<int>(c.IpCamTotal, 0, int(GroupPos.size()));
    Items.assign(size_t(total), TDigReq{});
    for (int v = 0; v < total; ++v) {
        TDigReq& q = Items[size_t(v)];
        q.Tag = uint32_t(CamBase + v);
        q.Input = GroupPos[size_t(v)];
        q.Width = PicWidth;
        q.LastLine = PicHeight;
        q.Colour = 1;
        q.Bright = 50;
        q.Contrast = 50;
    }
    // Items must have its full size by now, as GroupItems points into it. The step adds the
    // already limited count: groups of 3 and 2 with a total of 4 become 3 and 1, the second
    // starting at item 3. An empty group gets a null pointer.
    for (int g = 0, first = 0; g < kIpGroups; first += Groups[g].cameras, ++g) {
        Groups[g].cameras = std::clamp(std::min(Groups[g].cameras, total - first), 0, total);
        GroupItems[g] = Groups[g].cameras > 0 ? &Items[size_t(first)] : nullptr;
    }
    // Holds the idle handler back until Timer1Timer has made the requests, one timer interval
    // later.
    Started = 0;
    Timer1.Enabled = true;
}

// Switches itself off first, so it runs once per showing. Each channel is set up before its
// request, and the two flags record what FormClose has to undo.
void TIPTestForm::Timer1Timer(TObject*) {
    Timer1.Enabled = false;
    for (int g = 0; g < GroupsFound && g < kIpGroups; ++g) {
        if (Groups[g].cameras == 0)
            continue;
        DDLLDigInit(Groups[g].channel, 100, 0, 0, 0, 0);
        GroupSetUp[g] = 1;
        DDLLDigReq(Groups[g].channel, Groups[g].cameras, GroupItems[g], 0);
        GroupRequested[g] = 1;
    }
    Started = 1;
    startedAt_ = Application->now();
}

void TIPTestForm::ApplicationEvents1Idle(TObject*, bool& Done) {
    if (!Visible || !Started || GroupsFound == 0)
        return;
    // A false Done asks for further idle calls, which keeps the polling going without a timer.
    Done = false;
    tellSilentCameras();
    // One group is polled per call, so a camera group with nothing to deliver does not hold up the
    // others. Three groups are visited as 1, 2, 0 from a cursor at 0.
    Cursor = (Cursor + 1) % std::min<int>(GroupsFound, kIpGroups);
    const Group& g = Groups[Cursor];
    if (!GroupRequested[Cursor] || DDLLGetVideoOut(g.channel, Desc.get(), FrameBuf) == 0)
        return;
    if (++FramesFetched <= kFramesSkipped)
        return;
    // Undoes the numbering of FormShow: with CamBase 9, a picture tagged 11 belongs to image 2.
    IpImOut(int(Desc->Tag) - CamBase, FrameBuf, Desc->Colour, Desc->Width, Desc->LastLine);
}

void TIPTestForm::IpImOut(int index, const uint8_t* pixels, int colour, int width, int lines) {
    const TMainFormT& m = *MainFormT;
    if (busy_ || index < 0 || index >= m.IpCamCount || index >= kIpTestImages)
        return;
    busy_ = true;
    // A descriptor without video leaves the last picture standing and does not count as delivered,
    // so such a camera can still be reported as silent.
    if (Desc->NoVideo) {
        busy_ = false;
        return;
    }
    // The descriptor comes from the camera library: the picture is bounded by what the frame
    // buffer holds.
    const int w = std::clamp(width, 0, kMaxIpWidth);
    const int h = std::clamp(lines, 0, kMaxIpLines);
    zel::ui::Bitmap& pic = Image[index]->Picture;
    pic.resize(w, h);
    const uint8_t* src = pixels;
    // Colour rows take two bytes per pixel and are converted row by row; the other branch reads
    // one grey byte per pixel.
    if (colour != 0) {
        for (int r = 0; r < h; ++r, src += 2 * size_t(w))
            DrawYCbCrRow(src, reinterpret_cast<uint8_t*>(pic.row(r)), w);
    } else {
        const bool halfRows = m.Config()->IpCamTotal > 16;
        const int step = halfRows ? 2 : 1;
        const int perRow = halfRows ? (w + 1) / 2 : w;
        for (int r = 0; r < h; r += step) {
            auto* dst = reinterpret_cast<uint8_t*>(pic.row(r));
            // The grey value goes into the first three bytes of the four-byte pixel, and the
            // fourth is set to 0.
            for (int x = 0; x < perRow; ++x, ++src)
                dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = *src, dst[4 * x + 3] = 0;
        }
    }
    Image[index]->Visible = true;
    // Only the first picture rebuilds the label, which removes a "no picture" text set earlier.
    if (!delivered_[index]) {
        delivered_[index] = true;
        setLabel(index);
    }

    if (Rate.frame(Application->now()))
        StatusBar1->SimpleText = Rate.text();
    busy_ = false;
}

// For each group the request ends, with a count of 0, before its channel is shut. The channels are
// worked out again from TestBoard, so it must not change while the window is open.
void TIPTestForm::FormClose(TObject*, TCloseAction&) {
    const TMainFormT& m = *MainFormT;
    const int testBoard = std::clamp(m.TestBoard, 1, kMaxBoards);
    for (int g = 0; g < kIpGroups; ++g) {
        if (GroupRequested[g])
            DDLLDigReq(testBoard - 1 + g, 0, Items.data(), 0);
        if (GroupSetUp[g])
            DDLLDigInit(testBoard - 1 + g, 0, 0, 0, 0, 0);
    }
    const int shown = std::clamp<int>(m.Config()->IpCamTotal, 0, kIpTestImages);
    for (int i = 0; i < shown; ++i)
        Image[i]->Visible = false;
}

} // namespace zeltest
