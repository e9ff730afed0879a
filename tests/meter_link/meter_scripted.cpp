// The meter program itself (its dialog, windows, sources and measurements, offscreen through the Qt
// backend), driven by a script the way a user drives it: it picks a camera and a mode, reports what
// the dialog shows once results are there, and closes from its own side.
//
//   zel_sgm_scripted REPORT CAMERA MODE END   (or the same words in $ZEL_SGM_SCRIPTED, since ZelTest
//                                             starts the meter without arguments)
//   CAMERA: the number typed into the camera field, or "-" to keep the one the meter starts with
//   MODE:   lines | cameras | none
//           turning  the camera spin and the "Коррекция АЧХ" slider turned every 20 ms, as a user's
//                    hand does, until the meter is closed (90 s at most)
//           tour     the channel the meter starts with first, until its picture window shows text in
//                    place of the colour pictures it does not draw, then CAMERA in lines mode
//   END:    close    WM_CLOSE to the dialog
//           escape   Escape (the dialog's cancel command)
//           closebox the window's close button
//           zeltest  nothing: the meter waits to be closed by ZelTest
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/qt/qt_backend.h"
#include "sigmeter/Capp01App.h"
#include "sigmeter/MeterShared.h"
#include "tests/meter_link/script_words.h"

namespace {

using namespace zel::ui::mfc;
using Clock = std::chrono::steady_clock;

constexpr int kCameraEdit = 1003, kSlider = 1032, kSpin = 1037, kLinesBox = 1044, kCamerasBox = 1045,
              kType2Box = 1101, kType1Box = 1102;

struct Script {
    std::string report, camera, mode, end;
};

// Pixels of the pulse curve (its pen is a strong blue, COLORREF 0xFF462D) in the picture area.
int CurvePixels(CGraphWnd& graph) {
    zel::ui::Bitmap& picture = graph.Picture();
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const uint32_t p = picture.pixel(x, y);
            n += (p & 0xFF) > 200 && ((p >> 8) & 0xFF) < 110 && ((p >> 16) & 0xFF) < 90;
        }
    return n;
}

class Driver {
  public:
    Driver(Capp01App& app, CMeterRun& run, Script script)
        : app_(app), run_(run), script_(std::move(script)), report_(script_.report) {}

    void Start() {
        app_.loop().after(300, [this] {
            CDialog& d = run_.dialog;
            if (script_.camera != "-" && script_.mode != "tour")
                TypeCamera();
            if (script_.mode == "lines")
                d.GetDlgItem(kLinesBox)->control()->Click();
            else if (script_.mode == "cameras")
                d.GetDlgItem(kCamerasBox)->control()->Click();
            report_ << "up " << (run_.dialog.ServerLink() ? "network" : "viddata") << std::endl;
            deadline_ = Clock::now() + std::chrono::seconds(90);
            Poll();
        });
    }

  private:
    void TypeCamera() {
        run_.dialog.SetDlgItemText(kCameraEdit, script_.camera);
        run_.dialog.SendMessage(WM_COMMAND, MakeWParam(kCameraEdit, EN_CHANGE), 0);
    }
    void Poll() {
        if (Done()) {
            Close();
            return;
        }
        if (Clock::now() > deadline_) {
            const MeasureResults r = run_.measure.GetResults();
            report_ << "no results: pictures " << sgm::PictureWidth << "x" << sgm::DisplayHeight << " kind "
                    << sgm::SourceKind << " sync " << r.syncVolts << " width " << r.pulseWidth << " curve "
                    << CurvePixels(run_.graph) << std::endl;
            Close();
            return;
        }
        app_.loop().after(script_.mode == "turning" ? 20 : 200, [this] { Poll(); });
    }
    // One step of the hand on the spin (up twice, down twice) and on the slider (across its range).
    void Turn() {
        CDialog& d = run_.dialog;
        auto* up = d.form()->find("id" + std::to_string(kSpin) + "up");
        zel::ui::vcl::TControl* down = d.GetDlgItem(kSpin)->control();
        (++turns_ % 4 < 2 ? up : down)->Click();
        static_cast<zel::ui::vcl::TTrackBar*>(d.GetDlgItem(kSlider)->control())->slide(1 + turns_ % 8);
    }
    // Clicks a check box of the dialog when it is not as wanted.
    void SetBox(int id, bool checked) {
        if ((run_.dialog.IsDlgButtonChecked(id) != 0) != checked)
            run_.dialog.GetDlgItem(id)->control()->Click();
    }
    // The resolution the results table shows (type 1 or type 2, as the boxes below the graph choose).
    std::string ShownResolution() const {
        for (const CInfoWnd::Row& row : run_.info.Rows())
            if (row.name.rfind("Разрешение", 0) == 0)
                return row.value;
        return "none";
    }
    // What the chosen mode shows, reported once it is there (a few rounds of the one-second results).
    bool Done() {
        if (script_.mode == "lines")
            return LinesDone();
        if (script_.mode == "tour")
            return TourDone();
        if (script_.mode == "none")
            return true;
        if (script_.mode == "turning") {
            Turn();
            return false;
        }
        // Cameras mode: live pictures, and the sharpness the results window took from the measurement.
        if (run_.view.Shown() < 10 || run_.info2.Peak() <= 0)
            return false;
        report_ << "shown " << run_.view.Shown() << " sharpness " << run_.info2.Peak() << std::endl;
        return true;
    }
    bool LinesDone() {
        const MeasureResults r = run_.measure.GetResults();
        const int curve = CurvePixels(run_.graph);
        if (r.syncVolts <= 0 || r.pulseWidth <= 0 || curve == 0 || ++rounds_ < 15)
            return false;
        // Type 1 alone first (the boxes are kept from the last run), then "АЧХ тип 2" added, which
        // turns the table to type 2; each shows at the next results.
        if (phase_ == 0) {
            SetBox(kType1Box, true);
            SetBox(kType2Box, false);
            phase_ = 1;
            rounds_ = 0;
            return false;
        }
        if (rounds_ < 8)
            return false;
        if (phase_ == 1) {
            type1Shown_ = ShownResolution();
            SetBox(kType2Box, true);
            phase_ = 2;
            rounds_ = 0;
            return false;
        }
        char line[160];
        std::snprintf(line, sizeof line, "lines sync %.4f burst %.4f width %.3f curve %d", r.syncVolts,
                      r.burstVolts, r.pulseWidth / 10, curve);
        report_ << line << " type1 " << type1Shown_ << " type2 " << ShownResolution() << std::endl;
        return true;
    }
    bool TourDone() {
        if (step_ == 0) { // the first channel: light text on black in place of a picture
            const zel::ui::Bitmap& picture = run_.graph.Picture();
            int text = 0, black = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const uint32_t p = picture.pixel(x, y) & 0xFFFFFF;
                    text += (p & 0x808080) == 0x808080;
                    black += p == 0;
                }
            if (text < 200 || black < picture.width() * picture.height() * 9 / 10 || sgm::PictureWidth != 768)
                return false;
            report_ << "notice " << text << " shown " << run_.view.Shown() << std::endl;
            TypeCamera();
            run_.dialog.GetDlgItem(kLinesBox)->control()->Click();
            step_ = 1;
            return false;
        }
        return LinesDone();
    }
    void Close() {
        CDialog& d = run_.dialog;
        if (script_.end == "close")
            d.PostMessage(WM_CLOSE);
        else if (script_.end == "escape")
            d.PostMessage(WM_COMMAND, IDCANCEL, 0);
        else if (script_.end == "closebox")
            d.form()->Close();
    }

    Capp01App& app_;
    CMeterRun& run_;
    Script script_;
    std::ofstream report_;
    Clock::time_point deadline_;
    int rounds_ = 0;
    int phase_ = 0; // lines mode: 0 results there, 1 type 1 chosen, 2 type 2 added
    std::string type1Shown_;
    int step_ = 0;
    int turns_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words = ScriptWords(argc, argv, "ZEL_SGM_SCRIPTED");
    if (words.size() != 4)
        return 2;
    Capp01App app;
    zel::ui::qt::QtBackend backend(app.loop());
    app.loop().setBackend(&backend);
    int result = 0;
    {
        auto run = std::make_unique<CMeterRun>();
        Driver driver(app, *run, Script{words[0], words[1], words[2], words[3]});
        driver.Start();
        result = run->dialog.DoModal() == IDCANCEL ? 0 : 4;
    }
    app.loop().setBackend(nullptr);
    std::ofstream(words[0], std::ios::app) << "closed" << std::endl;
    return result;
}
