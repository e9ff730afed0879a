/*
 * Runs the meter's main window: it picks a picture source, switches between the signal ("Линии")
 * and camera ("Камеры") modes, and puts the measured figures and the live picture on screen.
 * OnInitDialog builds the controls, attaches one source, either the capture link or the server
 * link, and starts the timers and the button handlers. The source puts pictures into the shared
 * store; from then on the timers pull results out of the measuring parts and have the live view
 * present the picture. The ticked mode boxes are the state that most methods consult, so a box
 * must be set before the panel methods run. Close ends the timers first, then the sources, and
 * stores the settings while the form still exists.
 */
#include "sigmeter/Capp01Dlg.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/os/clock_wait.h"
#include "platform/registry/registry.h"
#include "sigmeter/CDDrawView.h"
#include "sigmeter/CDlgPopup.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CGraphWnd.h"
#include "sigmeter/CGraphWnd2.h"
#include "sigmeter/CInfoWnd.h"
#include "sigmeter/CInfoWnd2.h"
#include "sigmeter/CLiveView.h"
#include "sigmeter/CMeasureCtrl.h"
#include "sigmeter/CMtfSet.h"
#include "sigmeter/CServerLink.h"
#include "sigmeter/CServerList.h"
#include "sigmeter/CVidDataLink.h"
#include "sigmeter/CZELwww.h"
#include "sigmeter/MeterPaint.h"
#include "sigmeter/MeterShared.h"
#include "sigmeter/Snapshot.h"

using namespace zel::ui::mfc;

namespace {

// Camera number, curve types and window placement are kept under this machine-wide key.
constexpr const char* kKey = "software\\qx\\ZEL_SGM";
// OnInitDialog starts these four and Close kills them; a new timer needs its place in both, and a
// case in OnTimer.
constexpr UINT kResultsTimer = 100, kCameraTimer = 101, kSourceTimer = 102, kLiveTimer = 103;
// In pixels. OnCreate opens the window at this size, OnSizing holds a drag to it and
// RestorePlacement raises smaller stored sizes to it.
constexpr int kMinWidth = 1020, kMinHeight = 615;
// The maker's web page: the caption shown and the address opened.
constexpr const char* kWebCaption = "zel.example", *kWebLink = "https://zel.example/";

// These numbers tie together the template, the controls added at run time, the handlers and the
// layout in OnSize. Spin's number also forms the name by which OnSize finds its upper half.
enum Id {
    ZEL = 1000, NumberEdit = 1003, PictureFrame = 1009, GraphFrame = 1011, TableFrame = 1023, Print = 1026, Save = 1027,
    Slider = 1032, SliderEdit = 1033, SliderLabel = 1034, Unit = 1035, CameraLabel = 1036, Spin = 1037,
    Normaliser = 1040, CalibrationLabel = 1041, Reset = 1042, PauseBox = 1043, LinesBox = 1044, CamerasBox = 1045,
    CameraColon = 1046, CameraFrame = 1053, Field = 1054, Frame = 1055, DirectDrawBox = 1056, Size510 = 1090,
    Size752 = 1091, SizeIp = 1092, SizeCustom = 1093, CustomW = 1094, CustomH = 1095, ModeLabel = 1097,
    Arrow = 1098, Comment = 1100, Type2 = 1101, Type1 = 1102, CommentLabel = 1103,
};

// A missing key, a missing value and a registry error all come back as an empty string, so callers
// need just one test and supply their own default.
std::string ReadValue(const char* name) {
    try {
        if (auto key = zel::reg::Key::open(zel::reg::Hive::LocalMachine, kKey))
            if (auto text = key->readString(name))
                return *text;
    } catch (const std::exception&) {
    }
    return {};
}

// A failed write is dropped without a message: the setting is then not kept for the next run, and
// the dialog carries on.
void WriteValue(const char* name, const std::string& text) {
    try {
        zel::reg::Key::create(zel::reg::Hive::LocalMachine, kKey).writeString(name, text);
    } catch (const std::exception&) {
    }
}

// At most four digits, as the number edits take them.
int ReadNumber(const std::string& text) {
    // Reading stops at the first character that is not a digit, so "12a" gives 12, while "" and
    // "-5" give 0. "12345" gives 1234: the limit of four digits keeps the result at 9999 or less,
    // and it cannot overflow.
    int n = 0, digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || digits == 4)
            break;
        n = n * 10 + (c - '0');
        ++digits;
    }
    return n;
}

} // namespace

const DialogTemplate& Capp01Dlg::Template() {
    // The places given here are provisional, since OnSize moves each of these controls; what it
    // uses from them is mainly their widths and heights.
    static const DialogTemplate t{
        146,
        "ZEL-SGM v.1.0.0.9",
        680,
        378,
        {
            {ZEL, ControlKind::PushButton, "ZEL", 620, 6, 50, 16},
            {Save, ControlKind::PushButton, "Сохранить", 565, 6, 50, 16},
            {Print, ControlKind::PushButton, "Печать", 510, 6, 50, 16},
            {NumberEdit, ControlKind::Edit, "1", 250, 30, 30, 12},
            {SliderEdit, ControlKind::Edit, "", 200, 16, 16, 12, true},
            {SliderLabel, ControlKind::Static, "Коррекция АЧХ", 100, 16, 60, 10},
            {CameraLabel, ControlKind::Static, "Камера", 180, 34, 68, 10},
            {Normaliser, ControlKind::PushButton, "Нормализатор", 380, 30, 58, 14},
            {CalibrationLabel, ControlKind::Static, "Калибровка:", 380, 4, 55, 10},
            {Reset, ControlKind::PushButton, "Сброс", 380, 14, 55, 14},
            {ModeLabel, ControlKind::Static, "Измерение АЧХ:", 320, 2, 66, 10},
            {CameraColon, ControlKind::Static, "Камера:", 380, 4, 40, 10},
            {CustomW, ControlKind::Edit, "720", 440, 44, 20, 12},
            {CustomH, ControlKind::Edit, "576", 466, 44, 20, 12},
            {Arrow, ControlKind::PushButton, "->", 490, 44, 14, 12},
            {Comment, ControlKind::Edit, "", 518, 26, 152, 12},
            {CommentLabel, ControlKind::Static, "Комментарий", 460, 28, 56, 10},
        }};
    return t;
}

// The parts and the four windows are borrowed, not owned: whoever makes the dialog must keep them
// alive until it is gone. CMeterRun does so by declaring the dialog last.
Capp01Dlg::Capp01Dlg(MeterParts parts, CGraphWnd& graph, CGraphWnd2& graph2, CInfoWnd& info, CInfoWnd2& info2)
    : CDialogCmn(Template()), parts_(parts), graph_(graph), graph2_(graph2), info_(info), info2_(info2) {}

// Covers a dialog that goes without passing through OnCancel; after OnCancel this second call
// returns at once.
Capp01Dlg::~Capp01Dlg() { Close(); }

// The order matters: controls come before anything that looks them up, the source before the
// stored camera number is applied, and the timers after the parts they read are set up.
bool Capp01Dlg::OnInitDialog() {
    // Six by 42 dialog units in pixels. They become the size of the hidden Unit frame, which
    // OnSize reads back as its layout measure, so spacing follows the dialog font.
    const int u = dluToPixelsX(6), v = dluToPixelsY(42);
    AddControls({
        {PictureFrame, CmnKind::Frame, "", 0, 0, 10, 10},
        {GraphFrame, CmnKind::Frame, "", 0, 0, 10, 10},
        {TableFrame, CmnKind::Frame, "", 0, 0, 10, 10},
        {CameraFrame, CmnKind::Frame, "", 0, 0, 10, 10},
        {Unit, CmnKind::Frame, "", 0, 0, u, v},
        {Slider, CmnKind::TrackBar, "", 0, 0, 100, 24},
        {Spin, CmnKind::Spin, "", 0, 0, 14, 20},
        {PauseBox, CmnKind::CheckBox, "Пауза", 0, 0, 70, 22},
        {LinesBox, CmnKind::CheckBox, "Линии", 0, 0, 70, 22},
        {CamerasBox, CmnKind::CheckBox, "Камеры", 0, 0, 70, 22},
        {DirectDrawBox, CmnKind::CheckBox, "DirectDraw", 0, 0, 82, 18},
        {Type1, CmnKind::CheckBox, "АЧХ тип 1", 0, 0, 90, 18},
        {Type2, CmnKind::CheckBox, "АЧХ тип 2", 0, 0, 90, 18},
        {Field, CmnKind::Radio, "Поле", 0, 0, 60, 16},
        {Frame, CmnKind::Radio, "Кадр", 0, 0, 60, 16},
        {Size510, CmnKind::Radio, "510 x 576", 0, 0, 84, 15},
        {Size752, CmnKind::Radio, "752 x 576", 0, 0, 84, 15},
        {SizeIp, CmnKind::Radio, "IP", 0, 0, 120, 15}, // room for "IP (3000 x 2000)", the largest picture
        {SizeCustom, CmnKind::Radio, "", 0, 0, 18, 15},
    });
    // LinesPanel, CamerasPanel and ShowCorrectionGroup bring back those that belong to a mode or
    // source. Unit, Field and Frame stay hidden: the first is a measure, the other two are
    // operated by Lines and Cameras through OnCommand.
    for (int id : {Unit, Field, Frame, SliderLabel, SliderEdit, Normaliser, CalibrationLabel, Reset, CameraColon,
                   Type1, Type2, Size510, Size752, SizeIp})
        GetDlgItem(id)->ShowWindow(SW_HIDE);
    GetDlgItem(Slider)->ShowWindow(SW_HIDE);
    std::filesystem::remove("log.txt");
    auto& slider = static_cast<CSliderCtrl&>(*GetDlgItem(Slider));
    slider.SetRange(1, 8);
    // The starting position 6 is repeated below as the edit's text and in SetCorrection; the three
    // must be changed together.
    slider.SetPos(6);

    // The result windows, inside their frames.
    AddChild(info_, 1111, 0, 0, 10, 10);
    // This window has two uses: it holds the live picture, and in "Линии" mode the signal graph.
    // Hence the many tests of LinesBox before anything paints into it.
    AddChild(graph_, 1112, 0, 0, 10, 10);
    AddChild(graph2_, 1113, 0, 0, 10, 10);
    AddChild(info2_, 1116, 0, 0, 10, 10);
    info2_.ShowWindow(SW_HIDE);

    // The capture link is tried first, and the server link is made only when that is not attached.
    // So at most one of link_ and server_ is set, and when the server library does not load both
    // are null and the dialog runs without a source.
    link_ = std::make_unique<CVidDataLink>(parts_.store);
    if (!link_->IsAttached()) {
        link_.reset();
        server_ = std::make_unique<CServerLink>(parts_.store);
    }
    if (server_ && !server_->IsLoaded()) {
        server_.reset();
        MessageBox("Для работы программы необходим файл Zeldll.dll. \n\nПожалуйста, скопируйте Zeldll.dll в папку "
                   "этой программы или в папку WINDOWS.\nZeldll.dll можно найти в папке ZelCenter.",
                   "ZelDll.dll", 0x40);
    }

    graph_.SetRange(0, 800, 100, 0, -0.1, 0.6, 0.1, -0.4);
    graph_.SetAxisTexts("мкс", "%i", "В", "%.1f");
    graph_.SetGraphVisible(false);
    graph_.SetLineWidth(3);
    graph2_.SetBands(true);
    graph2_.SetRange(0, 600, -24, 12);
    graph2_.SetAxes(0, 100, "600", "%i", -24, 3, "дБ", "%i");

    if (link_) {
        for (int id : {SliderLabel, SliderEdit, Slider})
            GetDlgItem(id)->ShowWindow(SW_SHOW);
        SetDlgItemText(SliderEdit, "6");
        GetDlgItem(ZEL)->ShowWindow(SW_HIDE);
        int channel = ReadNumber(ReadValue("LastCamTest"));
        link_->GetChannelRange(&first_, &last_);
        // The close request is posted rather than carried out here, because Close destroys link_
        // and that must not happen inside link_'s own callback. The weak pointer turns a call that
        // comes after the dialog has gone into nothing.
        link_->SetOwnerWindow([this, alive = std::weak_ptr<bool>(alive_)] {
            if (auto a = alive.lock(); a && *a)
                PostMessage(WM_CLOSE);
        });
        char text[64];
        // With a single channel there is nothing to select and the label shows one number. With
        // several, a stored channel outside the range falls back to the first: for channels 1 to
        // 4, a stored 7, or no stored value, selects 1.
        if (last_ - first_ < 1) {
            SetDlgItemText(NumberEdit, std::to_string(first_));
            std::snprintf(text, sizeof text, "Камера (%i)", first_);
        } else {
            if (channel < first_ || channel > last_)
                channel = first_;
            link_->SelectChannel(channel);
            SetDlgItemText(NumberEdit, std::to_string(channel));
            std::snprintf(text, sizeof text, "Камера (%i-%i)", first_, last_);
        }
        SetDlgItemText(CameraLabel, text);
        link_->SetCorrection(6);
        link_->SetIntake(run_);
    } else if (server_) {
        // Fetching is stopped while the server list is loaded and its servers are opened;
        // ServerList keeps the same order.
        server_->StopFetch();
        if (server_->LoadServerList() > 0)
            server_->OpenServers();
        const std::string last = ReadValue("LastCamLink");
        const int n = ReadNumber(last);
        SetDlgItemText(NumberEdit, last.empty() ? "1" : last);
        // Camera numbers on screen start at 1 and the server link's at 0: a stored "3" selects
        // camera 2. Nothing stored, or a zero, selects camera 0.
        server_->SelectCamera(!last.empty() && n > 0 ? n - 1 : 0);
        server_->SetIntake(run_);
    } else {
        SetDlgItemText(NumberEdit, "1");
    }

    RestorePlacement();

    CheckDlgButton(Field, BST_CHECKED);
    CheckDlgButton(Size510, BST_CHECKED);
    const std::string t1 = ReadValue("DrawMtf1"), t2 = ReadValue("DrawMtf2");
    // Without stored values type 1 is drawn and type 2 is not: the first has an explicit default,
    // the second relies on atoi giving 0 for an empty string.
    const bool type1 = t1.empty() ? true : std::atoi(t1.c_str()) != 0, type2 = std::atoi(t2.c_str()) != 0;
    CheckDlgButton(Type1, type1);
    CheckDlgButton(Type2, type2);
    parts_.measure->SetDrawKinds(type1, type2);
    // The kind is a sum of two bits: 1 for type 1 alone, 2 for type 2 alone, 3 for both. With
    // neither ticked it is 0, and the panel keeps the kind it had.
    if (int kind = int(type1) + 2 * int(type2))
        info_.SetResolutionKind(kind);
    parts_.view->SetWindow(&graph_);
    if (parts_.ddraw) {
        parts_.ddraw->SetOwnerWindow(m_hWnd);
        parts_.ddraw->SetColourKey(CDDrawView::kColourKey);
        parts_.ddraw->CreateOverlay(kScreenWidth, kScreenHeight);
    }

    // The periods are in milliseconds. The camera timer's 100 is the base that ticks_ divides
    // further in OnTimer, and the source timer's 500 is the unit in which WatchSource counts
    // silence.
    SetTimer(kResultsTimer, 1000);
    SetTimer(kCameraTimer, 100);
    SetTimer(kSourceTimer, 500);
    SetTimer(kLiveTimer, 40); // the window path shows each new picture
    graph_.Start();
    graph2_.Start();
    PictureSize(510, 576);

    www_ = std::make_unique<CZELwww>(kWebCaption, kWebLink);
    // A fixed place in pixels, 106 wide and 25 high; unlike the other child windows this one is
    // not moved by OnSize.
    AddChild(*www_, CZELwww::kId, 44, 60, 150 - 44, 85 - 60);
    popup_ = std::make_unique<CDlgPopup>();
    popup_->Create(this);
    PlacePopup();

    // Where code ticks a button itself and the handler must run too, it calls OnCommand after
    // CheckDlgButton, as Arrow does for SizeCustom.
    onCommand(PauseBox, [this] { Pause(); });
    onCommand(LinesBox, [this] { Lines(); });
    onCommand(CamerasBox, [this] { Cameras(); });
    onCommand(Reset, [this] { parts_.measure->ResetCalibration(); });
    onCommand(Normaliser, [this] { parts_.measure->RequestCalibration(); });
    onCommand(Field, [this] {
        if (link_)
            link_->SetFrameMode(false);
    });
    onCommand(Frame, [this] {
        if (link_)
            link_->SetFrameMode(true);
    });
    onCommand(DirectDrawBox, [this] {
        parts_.view->SetDirectDraw(IsDlgButtonChecked(DirectDrawBox));
        // In "Линии" mode the window shows the graph, and filling in the key would paint over it.
        // The switch is stored, and Lines puts the key in when the mode ends.
        if (IsDlgButtonChecked(LinesBox))
            return;
        RenewLiveTarget();
        FillColourKey();
        parts_.view->Redraw();
    });
    onCommand(Size510, [this] { PictureSize(510, 576); });
    onCommand(Size752, [this] { PictureSize(752, 576); });
    // The IP choice passes 0 x 0 in place of a fixed size; OnEditChange passes the same pair.
    onCommand(SizeIp, [this] { PictureSize(0, 0); });
    onCommand(SizeCustom, [this] {
        PictureSize(ReadNumber(GetDlgItemText(CustomW)), ReadNumber(GetDlgItemText(CustomH)));
        ShowCorrectionGroup();
    });
    onCommand(Arrow, [this] {
        for (int id : {Size510, Size752, SizeIp})
            CheckDlgButton(id, BST_UNCHECKED);
        CheckDlgButton(SizeCustom, BST_CHECKED);
        OnCommand(SizeCustom);
    });
    onCommand(ZEL, [this] { ServerList(); });
    onCommand(Save, [this] { Snapshot(false); });
    onCommand(Print, [this] { Snapshot(true); });
    onCommand(Type1, [this] { DrawTypes(Type1); });
    onCommand(Type2, [this] { DrawTypes(Type2); });
    return true;
}

int Capp01Dlg::Number() const { return ReadNumber(GetDlgItemText(NumberEdit)); }

// Both sets get the same size because OnTimer takes figures from one or the other depending on the
// kind of source.
void Capp01Dlg::PictureSize(int width, int height) {
    parts_.firstSet->SetPictureSize(width, height);
    parts_.secondSet->SetPictureSize(width, height);
}

void Capp01Dlg::Pause() {
    // The state is taken from the box, not toggled, so a further call merely brings the source
    // into line with the box again. WatchSource reads run_ to know whether pictures are to be
    // expected.
    run_ = !IsDlgButtonChecked(PauseBox);
    if (link_)
        link_->SetIntake(run_);
    if (server_)
        server_->SetIntake(run_);
    zel::os::sleepOnClock(100);
}

// "graph" switches the graph itself and enables the calibration buttons; "panel" shows or hides
// the group according to LinesBox, so callers set that box first. With both false, as when "Линии"
// is unticked, the group and its figures stay visible while the buttons are disabled.
void Capp01Dlg::LinesPanel(bool graph, bool panel) {
    graph_.SetGraphVisible(graph);
    GetDlgItem(Reset)->EnableWindow(graph);
    GetDlgItem(Normaliser)->EnableWindow(graph);
    if (graph)
        for (int id : {Type1, Type2})
            GetDlgItem(id)->ShowWindow(SW_SHOW);
    if (panel) {
        const int show = IsDlgButtonChecked(LinesBox) ? SW_SHOW : SW_HIDE;
        for (int id : {CalibrationLabel, Reset, Normaliser})
            GetDlgItem(id)->ShowWindow(show);
        info_.ShowWindow(show);
    }
}

// "panel" follows CamerasBox in the same way. The type boxes are only hidden here; LinesPanel
// shows them again. info2_ lies on the same rectangle as info_, so switching modes means hiding
// one panel and showing the other.
void Capp01Dlg::CamerasPanel(bool hideTypes, bool panel) {
    if (panel) {
        const int show = IsDlgButtonChecked(CamerasBox) ? SW_SHOW : SW_HIDE;
        for (int id : {CameraColon, Size510, Size752, SizeIp})
            GetDlgItem(id)->ShowWindow(show);
        info2_.ShowWindow(show);
    }
    if (hideTypes)
        for (int id : {Type1, Type2})
            GetDlgItem(id)->ShowWindow(SW_HIDE);
}

void Capp01Dlg::ShowCorrectionGroup() {
    if (!link_)
        return;
    // The correction slider belongs to the capture link and is hidden for kind 3, the IP source.
    // The source timer calls this repeatedly, so the group follows a source that changes while the
    // program runs.
    const int show = sgm::SourceKind == 3 ? SW_HIDE : SW_SHOW;
    for (int id : {Slider, SliderLabel, SliderEdit})
        GetDlgItem(id)->ShowWindow(show);
}

void Capp01Dlg::Lines() {
    parts_.firstSet->ForgetPictureSize();
    parts_.secondSet->ForgetPictureSize();
    // Makes the next source timer turn see a changed kind. With a capture link it then selects a
    // size button again and runs its handler, which gives both sets a size after the one forgotten
    // above.
    lastKind_ = -111;
    if (IsDlgButtonChecked(LinesBox)) {
        // Field is a hidden button: ticking it and running its handler switches the link to field
        // mode, while Cameras uses Frame for the opposite.
        CheckDlgButton(Field, BST_CHECKED);
        OnCommand(Field);
        CheckDlgButton(CamerasBox, BST_UNCHECKED);
        CamerasPanel(false, true);
        LinesPanel(true, true);
        // This dialog turns signalMeasurement and frequencyResponse on one at a time: each mode
        // clears the other's flag as it sets its own. With neither box ticked both are off.
        parts_.store->signalMeasurement = true;
        parts_.store->frequencyResponse = false;
        parts_.store->showFlag = 0;
        graph2_.SetRange(0, 600, -24, 12);
        graph2_.SetAxes(0, 100, "600", "%i", -24, 3, "дБ", "%i");
    } else {
        // The graph must be switched off first, since the live picture takes over the same window;
        // after that the key is filled in and the view redrawn.
        LinesPanel(false, false);
        parts_.store->signalMeasurement = false;
        parts_.store->showFlag = 1;
        if (IsDlgButtonChecked(DirectDrawBox))
            FillColourKey();
        parts_.view->Redraw();
    }
    ShowCorrectionGroup();
}

void Capp01Dlg::Cameras() {
    parts_.firstSet->ForgetPictureSize();
    parts_.secondSet->ForgetPictureSize();
    lastKind_ = -111;
    if (IsDlgButtonChecked(CamerasBox)) {
        CheckDlgButton(Frame, BST_CHECKED);
        OnCommand(Frame);
        // The mode starts at 510 x 576. If the link carries an IP source, the next source timer
        // turn replaces this with the IP choice, because lastKind_ was reset above.
        PictureSize(510, 576);
        CheckDlgButton(Size510, BST_CHECKED);
        for (int id : {Size752, SizeIp, SizeCustom})
            CheckDlgButton(id, BST_UNCHECKED);
        CheckDlgButton(LinesBox, BST_UNCHECKED);
        LinesPanel(false, true);
        CamerasPanel(true, true);
        parts_.store->signalMeasurement = false;
        parts_.store->frequencyResponse = true;
        parts_.store->showFlag = 1;
        info2_.ClearPeak();
    } else {
        // Unticking stops the measurement and returns the link to field mode, but leaves the size
        // buttons and figures on screen, as CamerasPanel is not called.
        parts_.store->frequencyResponse = false;
        CheckDlgButton(Field, BST_CHECKED);
        OnCommand(Field);
    }
    if (IsDlgButtonChecked(DirectDrawBox))
        FillColourKey();
    parts_.view->Redraw();
    ShowCorrectionGroup();
}

void Capp01Dlg::DrawTypes(int clicked) {
    const bool type1 = IsDlgButtonChecked(Type1), type2 = IsDlgButtonChecked(Type2);
    // The clicked box alone is stored, under its own name; the other keeps its stored value.
    WriteValue(clicked == Type1 ? "DrawMtf1" : "DrawMtf2", (clicked == Type1 ? type1 : type2) ? "1" : "0");
    parts_.measure->SetDrawKinds(type1, type2);
    // While paused no new picture comes to bring the curves up to date, so they are sent again
    // with the new choice.
    if (!run_)
        parts_.measure->SendCurves();
    if (int kind = int(type1) + 2 * int(type2))
        info_.SetResolutionKind(kind);
}

void Capp01Dlg::OnTimer(UINT id) {
    switch (id) {
    case kResultsTimer:
        // Nothing is refreshed while the source is silent; otherwise old results would overwrite
        // the figures that ClearFigures has emptied.
        if (IsDlgButtonChecked(LinesBox) && !silent_)
            ShowLineFigures(parts_.measure->GetResults());
        break;
    case kCameraTimer:
        if (!IsDlgButtonChecked(CamerasBox) || silent_)
            break;
        ++ticks_;
        // Sharpness is renewed on every second tick, that is each 200 ms. The other figures follow
        // on the eighth, each 800 ms, after which the count starts again from 0.
        if (ticks_ % 2 == 0) {
            info2_.SetSharpness(parts_.firstSet->Sharpness());
            info2_.RedrawWindow();
        }
        if (ticks_ >= 8) {
            info2_.SetDmin(parts_.firstSet->GetInverseCut());
            int h = 0, v = 0;
            parts_.firstSet->GetResolution(&h, &v);
            info2_.SetLineResolution(h, v);
            const CMtfSet* set = sgm::IsAnalogueKind(sgm::SourceKind) ? parts_.secondSet : parts_.firstSet;
            info2_.SetDmax(set->GetDifferenceSpan());
            ticks_ = 0;
        }
        break;
    case kSourceTimer: {
        // Copied once, so that the comparison, the choice of buttons and the value kept in
        // lastKind_ agree even if the shared variable changes meanwhile.
        const int kind = sgm::SourceKind;
        WatchSource();
        if (link_) {
            ShowCorrectionGroup();
            // Acts once for each change of kind, so the user's later choice of size is not undone
            // every half second. A kind that is neither IP nor analogue leaves the buttons and
            // lastKind_ as they are.
            if (kind != lastKind_ && (kind == 3 || sgm::IsAnalogueKind(kind))) {
                const bool ip = kind == 3;
                CheckDlgButton(Size510, !ip);
                CheckDlgButton(Size752, BST_UNCHECKED);
                CheckDlgButton(SizeIp, ip);
                GetDlgItem(Size510)->EnableWindow(!ip);
                GetDlgItem(Size752)->EnableWindow(!ip);
                GetDlgItem(SizeIp)->EnableWindow(ip);
                if (!ip)
                    SetDlgItemText(SizeIp, "IP");
                OnCommand(ip ? SizeIp : Size510);
                lastKind_ = kind;
            }
        }
        const int w = sgm::PictureWidth, h = sgm::DisplayHeight;
        // The caption is rewritten just when the size changes, for example to "IP (1920 x 1080)".
        // If either dimension is 0, or the last kind was not IP, it is plain "IP".
        if (w != lastWidth_ || h != lastHeight_) {
            lastWidth_ = w, lastHeight_ = h;
            if (GetDlgItem(SizeIp)->IsWindowEnabled()) {
                char text[64] = "IP";
                if (w && h && lastKind_ == 3)
                    std::snprintf(text, sizeof text, "IP (%i x %i)", w, h);
                SetDlgItemText(SizeIp, text);
            }
        }
        break;
    }
    case kLiveTimer: {
        if (IsDlgButtonChecked(LinesBox))
            break;
        if (silent_) { // the notice stands in front of the overlay: no key over it
            parts_.view->Present();
            break;
        }
        RenewLiveTarget();
        // A resize gives the picture window a new, plain picture: the key goes in again.
        const zel::ui::Bitmap& shown = graph_.Picture();
        // One corner pixel answers for the whole picture, because FillColourKey paints all of it.
        // The test for an empty picture comes first, since that has no pixel to read.
        if (IsDlgButtonChecked(DirectDrawBox) && !shown.empty() &&
            shown.pixel(0, 0) != zel::ui::toPixel(CDDrawView::kColourKey)) {
            FillColourKey();
            parts_.view->Redraw();
        }
        parts_.view->Present();
        break;
    }
    default:
        break;
    }
}

// A picture window and figures that stay as they were while no picture comes would pass a frozen
// picture for a live one: a running source silent for a few seconds is told on screen, and the
// figures and curves of its last picture go.
void Capp01Dlg::WatchSource() {
    if (!link_ && !server_)
        return;
    const uint64_t come = parts_.store->PicturesTaken();
    // Any change of the count means a picture has come: it ends the silence at once and restarts
    // the wait. The figures fill again from the timers.
    if (come != lastCome_) {
        lastCome_ = come;
        quietTicks_ = 0;
        silent_ = false;
        return;
    }
    if (!run_) { // paused: no picture is awaited, and what was told stands
        quietTicks_ = 0;
        if (silent_)
            ShowSilence();
        return;
    }
    // Silence is told on turn number kSilentTicks without a picture; the turns are 500 ms apart.
    if (++quietTicks_ < kSilentTicks)
        return;
    // Before its first picture, a server that answers may still be opening the camera; one that
    // answered and has gone since is told.
    if (server_ && come == 0 && (parts_.view->Shown() != 0 || server_->AnyServerAnswers()))
        return;
    // The figures are cleared once, on entering silence, whereas the notice below is repeated on
    // each turn.
    if (!silent_)
        ClearFigures();
    silent_ = true;
    ShowSilence();
}

// Told again on every turn while silent: it follows the mode, and a graph busy drawing or a
// message of the measurement does not keep it away for long.
void Capp01Dlg::ShowSilence() {
    if (link_)
        parts_.view->ShowNoPictures();
    else
        parts_.view->ShowNoServer();
    // With the graph hidden this window holds the live picture, where the view's own notice stands
    // instead.
    if (graph_.GraphVisible())
        graph_.ShowMessage(10, link_ ? CLiveView::kNoPicturesText : CLiveView::kNoServerText, "", "",
                           sgm::kRed);
    // BeginCurves may refuse; the curves then stay until a later turn, when this is tried again.
    if (graph2_.CurveCount() > 0 && graph2_.BeginCurves())
        graph2_.EndCurves(); // no curve
}

void Capp01Dlg::ShowLineFigures(const MeasureResults& r) {
    info_.SetSyncAndBurst(r.syncVolts, r.burstVolts);
    info_.SetFrequencyDeviation(r.frequencyDeviation);
    info_.SetResolutions(r.type1At12dB, r.type2At12dB);
    info_.SetPulseWidth(r.pulseWidth);
}

void Capp01Dlg::ClearFigures() {
    // Default results go through the same path as measured ones. Both modes' panels are emptied
    // whichever is showing, so a later switch of mode brings up no figures from the silent source.
    ShowLineFigures(MeasureResults{});
    graph_.SetPulseProfile(nullptr, nullptr, 0, 0);
    info2_.SetSharpness(0);
    info2_.ClearPeak();
    info2_.SetLineResolution(0, 0);
    info2_.SetDmin(0);
    info2_.SetDmax(0);
    info2_.ClearValues();
    info2_.RedrawWindow();
}

void Capp01Dlg::OnEditChange(int id) {
    if (id != NumberEdit)
        return;
    const int n = Number();
    // With several channels, a number outside the link's range is replaced by the channel in use
    // and nothing is selected. For channels 1 to 4, entering 9 while on channel 2 puts 2 back.
    if (link_ && last_ - first_ >= 1 && (n < first_ || n > last_)) {
        SetDlgItemText(NumberEdit, std::to_string(link_->Channel()));
        return;
    }
    // Zero, which is also what an empty edit reads as, selects no camera. The figures cleared
    // below belong to the camera being left.
    if (n > 0) {
        if (server_)
            server_->SelectCamera(n - 1);
        if (link_)
            link_->SelectChannel(n);
        info2_.ClearPeak();
        info2_.ClearValues();
    }
    PictureSize(IsDlgButtonChecked(Size752) ? 752 : IsDlgButtonChecked(SizeIp) ? 0 : 510,
                IsDlgButtonChecked(SizeIp) ? 0 : 576);
}

void Capp01Dlg::OnVScroll(UINT code, int, int) {
    int n = Number();
    // A last_ of 0 means that no range is known, and kMaxChannel alone is the upper limit.
    // Downwards the floor is the larger of 1 and first_: with channels 3 to 6, stepping down from
    // 3 stays at 3.
    if (code == SB_LINEUP)
        n = std::min(n + 1, last_ ? std::min(last_, CVidDataLink::kMaxChannel) : CVidDataLink::kMaxChannel);
    else if (code == SB_LINEDOWN)
        n = std::max({n - 1, 1, first_});
    else
        return;
    SetDlgItemText(NumberEdit, std::to_string(n));
    // The stepped number takes the same path as a typed one, so range check, selection and
    // clearing are kept in one place.
    OnEditChange(NumberEdit);
}

void Capp01Dlg::OnHScroll(UINT code, int position, int id) {
    auto& slider = static_cast<CSliderCtrl&>(*GetDlgItem(Slider));
    int p = slider.GetPos();
    switch (code) {
    case SB_LINELEFT: p -= 1; break;
    case SB_LINERIGHT: p += 1; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: p = position; break;
    case SB_LEFT: p = slider.GetRangeMin(); break;
    case SB_RIGHT: p = slider.GetRangeMax(); break;
    default: return;
    }
    slider.SetPos(p);
    // A step at the end of the range can ask for 9 when the range ends at 8. The position is
    // therefore read back, and the number shown and the correction sent are what the slider really
    // holds.
    SetDlgItemText(SliderEdit, std::to_string(slider.GetPos()));
    if (link_)
        link_->SetCorrection(slider.GetPos());
}

int Capp01Dlg::OnCreate() {
    MoveWindow(0, 0, kMinWidth, kMinHeight);
    // Posted, so the layout runs from the message queue after creation has finished. Width is in
    // the low 16 bits and height in the high ones: 1020 | 615 << 16 is 40305660.
    PostMessage(WM_SIZE, SIZE_RESTORED, LPARAM(kMinWidth | kMinHeight << 16));
    return 0;
}

// The window keeps its minimum size by moving the edge that is dragged.
void Capp01Dlg::OnSizing(UINT side, CRect* rect) {
    if (!rect)
        return;
    // The edge opposite the dragged one stays put. Dragging the left edge to 700 with the right at
    // 1500 leaves a width of 800, so left is set back to 1500 - 1020 = 480.
    if (rect->Width() < kMinWidth) {
        if (side == WMSZ_LEFT || side == WMSZ_TOPLEFT || side == WMSZ_BOTTOMLEFT)
            rect->left = rect->right - kMinWidth;
        else
            rect->right = rect->left + kMinWidth;
    }
    if (rect->Height() < kMinHeight) {
        if (side == WMSZ_TOP || side == WMSZ_TOPLEFT || side == WMSZ_TOPRIGHT)
            rect->top = rect->bottom - kMinHeight;
        else
            rect->bottom = rect->top + kMinHeight;
    }
}

// "mx", "my" place the window; "mw", "mh" size it when both are there; "maximized" maximises it.
void Capp01Dlg::RestorePlacement() {
    const std::string mx = ReadValue("mx"), my = ReadValue("my");
    // A missing position defaults to 100, 100. A missing size reads as 0, which leaves the size
    // alone and sets just the position.
    const int x = mx.empty() ? 100 : std::atoi(mx.c_str()), y = my.empty() ? 100 : std::atoi(my.c_str());
    const int mw = std::atoi(ReadValue("mw").c_str()), mh = std::atoi(ReadValue("mh").c_str());
    if (mw > 0 && mh > 0) // a stored size below the minimum is a damaged value, not a wish
        MoveWindow(x, y, std::max(mw, kMinWidth), std::max(mh, kMinHeight));
    else
        SetWindowPos(x, y);
    if (std::atoi(ReadValue("maximized").c_str()) != 0)
        ShowWindow(SW_MAXIMIZE);
}

// A maximised window stores only that; the place and size it had before stay as stored.
void Capp01Dlg::StorePlacement() {
    if (IsZoomed()) {
        WriteValue("maximized", "1");
        return;
    }
    WriteValue("maximized", "0");
    WriteValue("mx", std::to_string(form()->Left));
    WriteValue("my", std::to_string(form()->Top));
    WriteValue("mw", std::to_string(form()->Width));
    WriteValue("mh", std::to_string(form()->Height));
}

void Capp01Dlg::OnSize(int, int) {
    // A size message can come before OnInitDialog has added the controls; the Unit frame then has
    // no width yet.
    const CRect unit = DlgItemRect(Unit);
    if (!form() || unit.Width() <= 0)
        return; // the controls are not made yet
    const int u = unit.Width(), v = unit.Height(), W = form()->Width, H = form()->Height;
    auto width = [&](int id) { return DlgItemRect(id).Width(); };
    auto height = [&](int id) { return DlgItemRect(id).Height(); };
    // The top row is laid from the right edge leftwards: x moves left by each control's width and
    // a gap of half a unit, so a wider caption pushes its neighbours along.
    int x = W - u / 2 - width(ZEL);
    MoveDlgItem(ZEL, x, u);
    x -= u / 2 + width(Save);
    MoveDlgItem(Save, x, u);
    x -= u / 2 + width(Print);
    MoveDlgItem(Print, x, u);
    x -= u / 2 + width(DirectDrawBox);
    MoveDlgItem(DirectDrawBox, x, u + int(0.75 * u));
    const int commentY = int(1.5 * u) + height(ZEL);
    MoveDlgItem(Comment, W - u / 2 - width(Comment), commentY);
    // Centred on its box: below it the column of picture sizes needs the room for an IP camera's size.
    MoveDlgItem(CommentLabel, W - u / 2 - width(Comment) - u / 2 - width(CommentLabel),
                commentY + (height(Comment) - height(CommentLabel)) / 2);
    const int typesY = commentY + height(Comment) + u / 2;
    MoveDlgItem(Type2, W - u - width(Type2), typesY);
    MoveDlgItem(Type1, W - u - width(Type2) - u - width(Type1), typesY);

    // Margins and gaps are one unit; what remains of the width is split 3 to 2. With u = 10, v =
    // 80 and a window of 1020 x 615: t = 100, P = 594, Q = 505, R = 396 and S = 192. Across, 10 +
    // 594 + 10 + 396 + 10 = 1020; down the right side the graph starts at 302, is 303 high and
    // ends at 605, one unit above the bottom.
    const int t = v + 20, P = (3 * W - 9 * u) / 5, Q = H - t - u, R = 2 * (W - 3 * u) / 5, S = 2 * Q / 5 - u;
    MoveDlgItem(PictureFrame, u, t, P, Q);
    MoveDlgItem(TableFrame, 2 * u + P, t, R, S);
    MoveDlgItem(CameraFrame, 2 * u + P, t, R, S);
    MoveDlgItem(GraphFrame, 2 * u + P, t + S + u, R, Q - S - u);
    // Leaves a border of one pixel, so the frame stays visible around its window.
    auto inside = [&](CPaintWnd& w, int frame) {
        const CRect r = DlgItemRect(frame);
        w.MoveWindow(r.left + 1, r.top + 1, r.Width() - 2, r.Height() - 2);
    };
    inside(info_, TableFrame);
    inside(graph_, PictureFrame);
    inside(graph2_, GraphFrame);
    inside(info2_, CameraFrame);

    // The mode boxes end flush with the right edge of the picture frame, at u + P; the controls to
    // their left are chained from there, each placed from its neighbour.
    const int xm = P + u - width(LinesBox), y25 = int(2.5 * u);
    // The label ends short of the calibration column, however wide the font makes its caption.
    const int xc = xm + width(LinesBox) + u;
    MoveDlgItem(ModeLabel, std::min(xm - 15, xc - u / 2 - width(ModeLabel)), u / 2);
    MoveDlgItem(CamerasBox, xm, y25);
    const int linesY = y25 + height(CamerasBox);
    MoveDlgItem(LinesBox, xm, linesY);
    const int pauseX = xm - u - width(PauseBox);
    MoveDlgItem(PauseBox, pauseX, linesY);
    const int spinX = pauseX - u - width(Spin);
    MoveDlgItem(Spin, spinX, linesY + u / 2);
    // The upper half of the spin is a separate control with a name of its own, so it has to be
    // moved along, to sit directly on top of the lower half.
    if (auto* up = form()->find("id" + std::to_string(Spin) + "up"))
        up->SetBounds(spinX, linesY + u / 2 - up->Height, up->Width, up->Height);
    const int editX = spinX - width(NumberEdit);
    MoveDlgItem(NumberEdit, editX, linesY + u / 2);
    const int labelX = editX - u - width(CameraLabel);
    MoveDlgItem(CameraLabel, labelX, linesY + u);
    MoveDlgItem(SliderLabel, labelX - width(SliderLabel) / 2, y25);
    const int sliderX = labelX - width(SliderLabel) / 2 + width(SliderLabel) + u;
    MoveDlgItem(Slider, sliderX, y25);
    MoveDlgItem(SliderEdit, sliderX + width(Slider) + u - 3, y25);
    MoveDlgItem(CalibrationLabel, xc, u / 2);
    MoveDlgItem(Reset, xc, y25);
    MoveDlgItem(Normaliser, xc, y25 + height(Reset));
    MoveDlgItem(CameraColon, xc, u / 2);
    int y = y25;
    for (int id : {Size510, Size752, SizeIp}) {
        MoveDlgItem(id, xc, y);
        y += height(id) + 2;
    }
    // The custom size row closes the column, above the result windows.
    MoveDlgItem(SizeCustom, xc, y);
    // The offset of 20 clears the round button, which is 18 wide and has no caption.
    MoveDlgItem(CustomW, xc + 20, y, -1, height(SizeCustom));
    MoveDlgItem(CustomH, xc + 20 + width(CustomW) + 4, y, -1, height(SizeCustom));
    MoveDlgItem(Arrow, xc + 24 + width(CustomW) + width(CustomH), y, -1, height(SizeCustom));
    UpdateWindow();
    // Must come after graph_ has been moved, as the live view's target is taken from that window's
    // rectangle.
    RenewLiveView();
}

// The background goes first and the result windows are drawn over it. In "Линии" mode it ends
// there; otherwise target, key and picture follow in that order. Snapshot calls this directly to
// get an up-to-date form.
void Capp01Dlg::OnPaint() {
    zel::ui::Canvas& c = canvas();
    c.Brush.Color = 0xF5E6DC;
    c.FillRect(zel::ui::Rect(0, 0, form()->Width, form()->Height));
    info_.RedrawWindow();
    info2_.RedrawWindow();
    graph_.RedrawWindow();
    graph2_.RedrawWindow();
    if (IsDlgButtonChecked(LinesBox))
        return;
    RenewLiveTarget();
    if (IsDlgButtonChecked(DirectDrawBox))
        FillColourKey();
    parts_.view->Redraw();
}

void Capp01Dlg::RenewLiveTarget() {
    CRect r{};
    graph_.GetWindowRect(&r);
    parts_.view->SetTargetRect(r);
}

// Covers everything drawn in the picture window, so it must not run while the graph is showing; a
// redraw of the view follows it at each call.
void Capp01Dlg::FillColourKey() {
    zel::ui::Canvas& c = graph_.PaintCanvas();
    c.Brush.Color = CDDrawView::kColourKey;
    c.FillRect(zel::ui::Rect(0, 0, graph_.Picture().width(), graph_.Picture().height()));
}

void Capp01Dlg::ServerList() {
    if (!server_)
        return;
    if (run_)
        Pause();
    // Fetching is stopped before the list dialog opens. The servers are opened again only if the
    // list read afterwards has at least one entry.
    server_->StopFetch();
    CServerList list;
    list.DoModal();
    if (server_->LoadServerList() > 0) {
        server_->OpenServers();
        Pause(); // the intake follows the "Пауза" box again
    }
}

void Capp01Dlg::Snapshot(bool print) {
    OnPaint();
    parts_.view->RedrawByWindow(); // the overlay is no part of the screen image
    const zel::ui::Bitmap picture = sgm::CaptureClient(*form());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // An empty path means that nothing was saved, and no notice is shown. Printing uses the same
    // captured picture and does not depend on the file.
    lastSnapshot_ = sgm::SaveSnapshot(picture, sgm::SnapshotName(local, GetDlgItemText(NumberEdit), GetDlgItemText(Comment)));
    if (!lastSnapshot_.empty() && popup_)
        popup_->ShowText("Снимок сохранен:  " + lastSnapshot_.filename().string());
    if (print)
        sgm::PrintPicture(picture, printFile);
}

void Capp01Dlg::PlacePopup() {
    // A move can arrive before OnInitDialog has made the popup, or after Close has destroyed it.
    if (!popup_)
        return;
    CRect main{};
    GetWindowRect(&main);
    const zel::ui::TRect desktop = zel::ui::vcl::screenWorkArea();
    popup_->PlacePopup(main, CRect{desktop.Left, desktop.Top, desktop.Right, desktop.Bottom});
}

void Capp01Dlg::OnMove(int, int) {
    // The target is a screen rectangle, so it goes stale when the window moves even though the
    // layout is unchanged.
    RenewLiveView();
    PlacePopup();
}

// The live view's screen rectangle, and with "DirectDraw" the key and the overlay's picture again.
void Capp01Dlg::RenewLiveView() {
    RenewLiveTarget();
    if (IsDlgButtonChecked(DirectDrawBox) && !IsDlgButtonChecked(LinesBox)) { // "Линии" shows the graph there
        FillColourKey();
        parts_.view->Redraw();
    }
}

// Close has to run while the form is still there, as it reads the camera number and the placement
// from it.
void Capp01Dlg::OnCancel() {
    Close();
    EndDialog(IDCANCEL);
}

void Capp01Dlg::Close() {
    // Runs once: OnCancel and the destructor both call it. Without a form the dialog was never
    // shown, and there is nothing to stop or store.
    if (closing_ || !form())
        return;
    closing_ = true;
    CamerasPanel(false, true);
    LinesPanel(false, true);
    // The timers end before the sources, so no OnTimer turn can run against parts that are being
    // taken down.
    for (UINT id : {kSourceTimer, kResultsTimer, kCameraTimer, kLiveTimer})
        KillTimer(id);
    const std::string number = GetDlgItemText(NumberEdit);
    // Each source has its own value name, matching what OnInitDialog reads, so a channel of the
    // link is not taken for a server camera. An empty edit leaves the stored number as it was.
    if (!number.empty())
        WriteValue(link_ ? "LastCamTest" : "LastCamLink", number);
    // The sources stop and are joined before any window goes.
    if (link_)
        link_->SetIntake(false);
    if (server_)
        server_->SetIntake(false);
    zel::os::sleepOnClock(250);
    // The view is borrowed and lives on after the dialog, so it must let go of the picture window
    // here.
    parts_.view->SetWindow(nullptr);
    server_.reset();
    link_.reset();
    popup_.reset();
    if (www_)
        www_->ShowWindow(SW_HIDE);
    www_.reset();
    // Stands last but still needs the form, from which it reads the position and size.
    StorePlacement();
}
