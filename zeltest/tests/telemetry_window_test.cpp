// The telemetry window's set-up and control sides: by the program's own calls, and on the screen
// driven through its widgets.
#include <algorithm>

#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include "common/TZelTeleFunction.h"
#include "zeltest/tests/on_screen.h"
#include "zeltest/tests/telemetry_fixture.h"

namespace zeltest_test {
namespace {

using zel::ui::vcl::TButton;
using zeltest::scEndScroll;

TEST_F(TelemetryWindow, EveryButtonPutsItsProtocolsFramesOnTheCamerasLine) {
    storeRows();
    struct Result {
        int com;
        std::vector<std::pair<int, bool>> frames; // address, check for each press and release
        std::vector<size_t> perPress;
    };
    std::vector<Result> results;
    int64_t t = 200;
    for (size_t i = 0; i < std::size(kCameras); ++i) {
        program->app().after(t, [this, i] { form->clbCams->choose(int(i)); });
        program->app().after(t + 300, [this] { form->bbONOFF->Click(); });
        program->app().after(t + 400, [this, i, &results] {
            zel::hw::PtzCamera& cam = camera(kCameras[i].com);
            // The stop and lens stop of the switch-on come first.
            framesArrive(cam, 1);
            Result r{kCameras[i].com, {}, {}};
            std::vector<TButton*> buttons = {form->sbUP,  form->sbUPRG, form->sbRG,  form->sbDNRG, form->sbDN,
                                             form->sbDNLF, form->sbLF,  form->sbUPLF, form->sbSCP, form->sbSCM,
                                             form->sbFCP, form->sbFCM, form->sbIRP, form->sbIRM};
            for (TButton* b : buttons) {
                // Computar-SD has no iris command: its press sends nothing.
                const bool lacking = kCameras[i].protocol == 6 && (b == form->sbIRP || b == form->sbIRM);
                size_t before = cam.frames().size();
                b->mouseDown(zel::ui::vcl::mbLeft, 5, 5);
                const bool pressed = lacking || framesArrive(cam, before);
                before = cam.frames().size();
                b->mouseUp(zel::ui::vcl::mbLeft, 5, 5);
                const bool released = framesArrive(cam, before);
                r.perPress.push_back(pressed && released ? 1 : 0);
            }
            for (const zel::hw::PtzFrame& f : cam.frames())
                r.frames.emplace_back(f.address, f.checkOk);
            results.push_back(r);
        });
        program->app().after(t + 500, [this] { form->bbONOFF->Click(); });
        t += 600;
    }
    program->app().after(t, [this] { form->Close(); });
    main().Telem->Click();

    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    ASSERT_EQ(results.size(), std::size(kCameras));
    for (size_t i = 0; i < results.size(); ++i) {
        const Camera& c = kCameras[i];
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol);
        for (size_t b = 0; b < results[i].perPress.size(); ++b)
            EXPECT_EQ(results[i].perPress[b], 1u) << "button " << b;
        for (const auto& [address, ok] : results[i].frames) {
            EXPECT_TRUE(ok);
            // Lilin and Panasonic carry the address in their own encoding.
            if (c.protocol != 7 && c.protocol != 8) {
                EXPECT_EQ(address, c.address);
            }
        }
    }
}

TEST_F(TelemetryWindow, SetUpIsStoredAndReloadedByteForByteAndCancelRestoresIt) {
    storeRows();
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(config().Tele),
                                      reinterpret_cast<uint8_t*>(config().Tele) + 1024);
    std::vector<std::string> seen;
    program->app().after(200, [&] {
        // Camera 2 (Pelco-P): address 1005 -> row address 5, flags 1.
        form->clbCams->choose(1);
    });
    program->app().after(400, [&] {
        form->speADD->enter(1005);
        form->cmbSPD->choose(5);
    });
    program->app().after(600, [&] {
        seen.push_back(std::to_string(form->TeleWork[1].Bytes[1]) + "/" + std::to_string(form->TeleWork[1].Bytes[4]) +
                       "/" + std::to_string(form->TeleWork[1].Bytes[3]));
        form->bbCancel->Click();
    });
    program->app().after(800, [&] {
        // Cancel restored the row and moved the selection to the first camera with telemetry.
        seen.push_back(std::to_string(form->TeleWork[1].Bytes[1]) + "/" + std::to_string(form->TeleWork[1].Bytes[4]) +
                       "/" + std::to_string(form->clbCams->ItemIndex));
        form->clbCams->choose(1);
    });
    program->app().after(1000, [&] { form->speADD->enter(1005); });
    program->app().after(1200, [&] {
        // An address its byte cannot keep is not taken: the entry shows the row again.
        form->speADD->enter(1300);
    });
    program->app().after(1400, [&] {
        seen.push_back(std::to_string(form->speADD->Value));
        // Camera 3 loses its telemetry.
        form->clbCams->choose(2);
    });
    program->app().after(1600, [&] { form->clbCams->toggle(2); });
    program->app().after(1800, [&] {
        form->bbSave->Click();
        form->Close();
    });
    main().Telem->Click();

    EXPECT_EQ(seen, (std::vector<std::string>{"5/1/38", "3/0/0", "1005"}));
    const std::vector<uint8_t> data = stored("TeleData");
    ASSERT_EQ(data.size(), 1024u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 8, data.begin() + 16),
              (std::vector<uint8_t>{2, 4, 8, 4, 1, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 16, data.begin() + 24), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(config().Tele[1].Bytes[1], 5);
    // Rows not touched keep their bytes; the registry copy holds the address the window sends.
    EXPECT_EQ(data[0], before[0]);
    EXPECT_EQ(data[1], before[1] - 1);
    // The next start reads the registry copy back into the same table.
    std::vector<uint8_t> afterSave(reinterpret_cast<uint8_t*>(config().Tele),
                                   reinterpret_cast<uint8_t*>(config().Tele) + 1024);
    program.reset();
    ASSERT_TRUE(start());
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(config().Tele),
                                   reinterpret_cast<uint8_t*>(config().Tele) + 1024),
              afterSave);
}

TEST_F(TelemetryWindow, CameraWithoutTelemetryAndProtocol12OnABoardCameraAreRefused) {
    int32_t protocolAfter = -1;
    program->app().after(200, [&] { form->bbONOFF->Click(); });
    program->app().after(300, [&] {
        form->clbCams->toggle(0);
    });
    program->app().after(500, [&] { form->cmbPRO->choose(11); });
    program->app().after(700, [&] {
        protocolAfter = form->TeleWork[0].Bytes[0];
        form->Close();
    });
    main().Telem->Click();
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("Выбранная камера не имеет телеметрии\n(отметьте камеру в списке камер", 0), 0u)
        << boxes[0].text;
    EXPECT_EQ(form->CtrlOn, 0);
    EXPECT_EQ(protocolAfter, 1);
}

TEST_F(TelemetryWindow, SlaveLinkedChannelGetsTheSlaveModeAndPortsBeyondTheLibraryAreNotOffered) {
    // The second board hangs on output 2 of an Nx4 switcher whose output 1 feeds the first board.
    config().Kms[0].Type = 416;
    config().Kms[0].ComPort = 4;
    config().Bls[0].Link[0] = 11;
    config().Bls[1].Link[0] = 12;
    config().Bls[0].Model = config().Bls[1].Model = 4;
    main().ChannelsCopy[8 * 11] = 2;
    config().ChanLast = 12;
    boards->setUps.clear();
    program->app().after(200, [&] { form->Close(); });
    main().TelemClick(nullptr);
    std::vector<int> modes;
    for (const auto& s : boards->setUps)
        modes.push_back(s.mode);
    EXPECT_NE(std::find(modes.begin(), modes.end(), 5), modes.end()); // the master board
    // The slave board is the last channel set up: its mode is the one the window left.
    EXPECT_EQ(main().TestDigMode, 8);
    // ZelTele's port table ends below COM 32.
    EXPECT_EQ(form->cmbCOM->Items.size(), 31u);
    EXPECT_EQ(form->cmbCOM->Items.back(), "31");
}

TEST_F(TelemetryWindow, SpeedsFollowTheEndOfAScrollAndTestPositionsReachTheCamera) {
    storeRows();
    zel::hw::PtzCamera& cam = camera(7); // Pelco-D, address 1
    std::vector<std::string> pans;
    bool positions = false, panel = false;
    auto panFrame = [&] {
        size_t before = cam.frames().size();
        form->sbLF->mouseDown(zel::ui::vcl::mbLeft, 5, 5);
        framesArrive(cam, before);
        const auto f = cam.frames();
        pans.push_back(f.empty() ? "" : std::to_string(f.back().bytes[4]));
        before = f.size();
        form->sbLF->mouseUp(zel::ui::vcl::mbLeft, 5, 5);
        framesArrive(cam, before);
    };
    program->app().after(200, [&] { form->clbCams->choose(0); });
    program->app().after(400, [&] { form->bbONOFF->Click(); });
    program->app().after(500, [&] {
        // The stop and lens stop of the switch-on come first.
        framesArrive(cam, 1);
        panFrame();
        form->SBLR->scroll(zel::ui::vcl::scTrack, 80); // the thumb is still dragged
        panFrame();
        form->SBLR->scroll(scEndScroll, 80);
        panFrame();
        panel = form->panKOOR->Visible;
        size_t before = cam.frames().size();
        form->bu002->Click();
        const bool far = framesArrive(cam, before);
        before = cam.frames().size();
        form->bu001->Click();
        positions = far && framesArrive(cam, before) && cam.frames().back().checkOk;
        form->Close();
    });
    main().TelemClick(nullptr);
    // Pelco-D pan speed: position x 63 / 100.
    EXPECT_EQ(pans, (std::vector<std::string>{"31", "31", "50"}));
    EXPECT_TRUE(panel);
    EXPECT_TRUE(positions);
    const int zoom = form->TeleCmd.ZoomPos;  // a packed member: read by value, never bound to a reference
    EXPECT_EQ(zoom, 100);
}

} // namespace
} // namespace zeltest_test

namespace zeltest_test {
namespace {

// The same window on the screen, driven through its widgets.
class TelemetryByHand : public TelemetryWindow {
  protected:
    void SetUp() override {
        TelemetryWindow::SetUp();
        if (HasFatalFailure())
            return;
        screen = std::make_unique<OnScreen>(program->app());
        recordBoxes(); // the backend put its own box hook in place
    }
    void TearDown() override {
        screen.reset();
        TelemetryWindow::TearDown();
    }
    void click(const std::string& name) {
        if (QWidget* w = widget(name))
            QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    void keys(const std::string& name, Qt::Key key, int times) {
        if (QWidget* w = widget(name))
            for (int i = 0; i < times; ++i)
                QTest::keyClick(w, key);
    }
    std::unique_ptr<OnScreen> screen;
};

TEST_F(TelemetryByHand, UserTurnsTelemetryOnForANewCameraAndSavesIt) {
    storeRows();
    config().Tele[2] = TeleDataRow{}; // camera 3 has no telemetry yet
    program->app().after(200, [&] {
        auto* list = zel::ui::testing::widgetOf<QListWidget>(*form, "clbCams");
        ASSERT_TRUE(list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, zel::ui::testing::checkMarkOf(list, 2));
    });
    program->app().after(400, [&] {
        keys("cmbPRO", Qt::Key_Down, 2); // Pelco-D
        keys("cmbCOM", Qt::Key_Down, 6); // COM 7
    });
    program->app().after(600, [&] { click("bbSave"); });
    program->app().after(700, [&] { form->Close(); });
    main().Telem->Click();
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    const std::vector<uint8_t> data = stored("TeleData");
    ASSERT_EQ(data.size(), 1024u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 16, data.begin() + 24),
              (std::vector<uint8_t>{3, 0, 7, 19, 0, 0, 0, 0}));
}

// "Отменить" puts the check marks back as stored: a camera unchecked and then cancelled keeps its
// row through a later selection and save.
TEST_F(TelemetryByHand, CancelPutsTheCheckMarksBackAndASaveKeepsTheCamera) {
    storeRows();
    QListWidget* list = nullptr;
    bool markBack = false;
    program->app().after(200, [&] {
        list = zel::ui::testing::widgetOf<QListWidget>(*form, "clbCams");
        ASSERT_TRUE(list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, zel::ui::testing::checkMarkOf(list, 1));
    });
    program->app().after(400, [&] { click("bbCancel"); });
    program->app().after(600, [&] {
        markBack = list->item(1)->checkState() == Qt::Checked;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    });
    program->app().after(800, [&] { click("bbSave"); });
    program->app().after(900, [&] { form->Close(); });
    main().Telem->Click();
    EXPECT_TRUE(markBack) << "camera 2 is still unchecked after \"Отменить\"";
    const std::vector<uint8_t> data = stored("TeleData");
    ASSERT_EQ(data.size(), 1024u);
    // Pelco-P, address 2 (stored one less), COM 8, 4800 baud.
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 8, data.begin() + 16),
              (std::vector<uint8_t>{2, 2, 8, 4, 0, 0, 0, 0}));
}

// The camera moves for as long as the button is held; the stop leaves at the release. A drag of
// the speed bar while control is on sets the speed of the following moves.
TEST_F(TelemetryByHand, CameraMovesWhileAButtonIsHeldAndTheBarsSetTheSpeed) {
    storeRows();
    zel::hw::PtzCamera& cam = camera(7); // Pelco-D, 2400 baud
    size_t before = 0;
    std::vector<zel::hw::PtzFrame> held;
    Clock::time_point pressed, released;
    Clock::duration heldFor{};
    std::chrono::milliseconds stopAfter{-1};
    int speedBefore = -1, speedAfter = -1;
    program->app().after(200, [&] {
        auto* list = zel::ui::testing::widgetOf<QListWidget>(*form, "clbCams");
        ASSERT_TRUE(list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    });
    program->app().after(400, [&] { click("bbONOFF"); });
    program->app().after(500, [&] {
        framesArrive(cam, 1); // the stop and lens stop of the switch-on
        before = cam.frames().size();
        pressed = Clock::now();
        zel::ui::testing::press(widget("sbLF"));
    });
    program->app().after(510, [&] {
        framesArrive(cam, before);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // held
        const auto frames = cam.frames();
        held.assign(frames.begin() + long(before), frames.end());
        heldFor = Clock::now() - pressed;
        before = frames.size();
        zel::ui::testing::release(widget("sbLF"));
        released = Clock::now();
        // The window's loop, and its clock with it, stand still while this waits: a stop that comes
        // now was sent by the release itself, not by any later turn of the window.
        program->app().post([&] {
            const auto stop = [&] {
                const auto frames = cam.frames();
                return std::any_of(frames.begin() + long(before), frames.end(), isStop);
            };
            for (const auto end = Clock::now() + std::chrono::seconds(20); !stop() && Clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (stop())
                stopAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released);
        });
    });
    program->app().after(600, [&] {
        auto* bar = zel::ui::testing::widgetOf<QScrollBar>(*form, "SBLR");
        ASSERT_TRUE(bar);
        const QRect thumb = zel::ui::testing::thumbOf(bar);
        zel::ui::testing::drag(bar, thumb.center(), QPoint(bar->width() - 1, thumb.center().y()));
    });
    program->app().after(700, [&] {
        before = cam.frames().size();
        zel::ui::testing::press(widget("sbLF"));
    });
    program->app().after(710, [&] {
        framesArrive(cam, before);
        speedAfter = panSpeed(cam.frames()[before]);
        before = cam.frames().size();
        zel::ui::testing::release(widget("sbLF"));
    });
    program->app().after(720, [&] {
        framesArrive(cam, before);
        form->Close();
    });
    main().Telem->Click();

    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    // A press sends its move and nothing more while held: the move, and its repeats as ZelTele
    // sends them for this protocol, 500 ms or more apart (however long a busy machine held it).
    ASSERT_FALSE(held.empty()) << "no move while held";
    const auto repeats = std::chrono::duration_cast<std::chrono::milliseconds>(heldFor).count() / 500;
    EXPECT_LE(held.size(), size_t(1 + repeats)) << "a press sends its move and nothing more while held";
    for (const zel::hw::PtzFrame& frame : held)
        EXPECT_EQ(frame.bytes, held[0].bytes) << "a press sends its move and nothing more while held";
    EXPECT_FALSE(isStop(held[0]));
    speedBefore = panSpeed(held[0]);
    EXPECT_EQ(speedBefore, 50 * 63 / 100);
    // The whole stop frame was on the line while the window's loop stood still after the release.
    EXPECT_GE(stopAfter.count(), 0) << "no stop on the line from the release itself";
    RecordProperty("stop_frame_after_release_ms", int(stopAfter.count()));
    EXPECT_TRUE(isStop(cam.frames().back()));
    EXPECT_EQ(form->SBLR->Position, 99);
    EXPECT_EQ(speedAfter, 99 * 63 / 100);
}

} // namespace
} // namespace zeltest_test
