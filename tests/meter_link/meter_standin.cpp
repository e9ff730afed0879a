// A small meter for the link tests, built from the meter's own reader and frame store: it attaches
// to "VIDDATA", runs a script of requests and reports every picture it takes.
//
//   zel_sgm_standin REPORT STEP... END   (or the same words in $ZEL_SGM_STANDIN, since ZelTest
//                                         starts the meter without arguments)
//   STEP: channel,frame,colour,pictures   (frame 1 frames, colour 1 colour pictures)
//   END:  meter   the meter ends the link after the script
//         zeltest the meter waits for ZelTest to end the link
//         hostile the meter takes whatever comes until ZelTest ends the link, measuring everything
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hw/test_pattern.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CMeasureCtrl.h"
#include "sigmeter/CMtfSet.h"
#include "sigmeter/CVidDataLink.h"
#include "sigmeter/MeterShared.h"
#include "tests/meter_link/script_words.h"

namespace {

using Clock = std::chrono::steady_clock;

int CameraCode(const uint8_t* grey, int width);

// The live view: grey pictures are drawn, so their camera code is read here, on the reader thread
// (analogue 4:2:2 pictures are measured but not drawn).
class Observer : public sgm::LiveView {
  public:
    void SetMarks(bool) override {}
    void ShowYuyvFrame(const uint8_t*, int, int, bool, bool) override {}
    void ShowGreyFrame(const uint8_t* picture, int width, int, bool, bool) override {
        lastCode = CameraCode(picture, width);
    }
    void ShowRgbFrame(const uint8_t*, int, int, bool, bool) override {}
    std::atomic<int> lastCode{-1};
};

struct Step {
    int channel = 0, frame = 0, colour = 0, pictures = 0;
};

// The camera number in the code band near the top of a grey picture, -1 when there is none.
int CameraCode(const uint8_t* grey, int width) {
    for (int row = 0; row < 24; ++row)
        if (auto code = zel::hw::readCode(grey + static_cast<size_t>(row) * width, width, 1, 0))
            return code->camera;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words = ScriptWords(argc, argv, "ZEL_SGM_STANDIN");
    if (words.size() == 1 && words[0] == "absent")
        return 0; // a meter that never attaches
    if (words.size() < 2)
        return 2;
    std::ofstream report(words.front());
    const std::string end = words.back();
    std::vector<Step> steps;
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        Step s;
        if (std::sscanf(words[i].c_str(), "%d,%d,%d,%d", &s.channel, &s.frame, &s.colour, &s.pictures) != 4)
            return 2;
        steps.push_back(s);
    }
    Observer view;
    CMeasureCtrl measure;
    CMtfSet first, second;
    CFrameStore store(&measure, &first, &second, &view);
    store.signalMeasurement = true;
    store.frequencyResponse = end == "hostile";
    std::atomic<bool> closed{false};
    {
        CVidDataLink link(&store);
        if (!link.IsAttached()) {
            report << "detached\n";
            return 3;
        }
        link.SetOwnerWindow([&] { closed = true; });
        link.SetIntake(true);
        int32_t firstChan = 0, lastChan = 0;
        link.GetChannelRange(&firstChan, &lastChan);
        report << "range " << firstChan << " " << lastChan << std::endl;
        for (const Step& s : steps) {
            // The colour request is the meter's width request: 1 (768, colour) unless wide pictures are
            // wanted.
            sgm::NoiseMeasurePending = s.colour == 0;
            link.SetFrameMode(s.frame != 0);
            link.SelectChannel(s.channel);
            const int wantWidth = s.colour ? 768 : 896, wantHeight = s.frame ? 576 : 256;
            int taken = 0;
            uint64_t seen = link.PicturesTaken();
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (taken < s.pictures && !closed && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (link.PicturesTaken() == seen)
                    continue;
                seen = link.PicturesTaken();
                const int w = sgm::PictureWidth, h = sgm::DisplayHeight;
                if (w != wantWidth || h != wantHeight)
                    continue; // a picture of the request before
                // The last picture's grey form: the frame store keeps it until the next one.
                report << "picture " << s.channel << " " << w << " " << h << " " << sgm::SourceKind << " "
                       << (s.colour ? -1 : view.lastCode.load()) << std::endl;
                ++taken;
            }
            if (taken < s.pictures)
                report << "missing " << s.channel << std::endl;
        }
        if (end == "zeltest" || end == "hostile") {
            const auto deadline = Clock::now() + std::chrono::seconds(120);
            while (!closed && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            report << (closed ? "closed by zeltest" : "never closed") << std::endl;
            if (end == "hostile")
                report << "refused " << link.PicturesRefused() << " taken " << link.PicturesTaken()
                       << std::endl;
        }
    }
    report << "detached cleanly" << std::endl;
    return 0;
}
