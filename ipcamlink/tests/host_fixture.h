#pragma once
// IpCamLink as CapHub sees it: a fresh machine root, settings written to the registry, the library
// loaded by its Windows file name from the program's folder and its entries bound by name.
#include "common/IpCamLinkApi.h"
#include "ipcamlink/CamTypes.h"
#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A bound that only ends a hang: a connection, its challenge, a session and its first pictures, a
// status or a log row take what a busy machine gives them. A verdict never rests on it.
inline constexpr int kHangMs = 60000;

struct CameraSlot {
    uint32_t modelID = 0;
    std::string address = "127.0.0.1";
    int port = 80;
    std::string user;
    std::string password;
    int rtspPort = 554;
    int videoCodec = -1; // written only when set: 0 JPEG, 2 H.264
};

class IpCamLinkHost : public ::testing::Test {
protected:
    void TearDown() override;

    // Writes the IPCam settings (Log on) and loads the library.
    void writeSettings(const std::vector<CameraSlot>& slots, bool log = true);
    void load();
    // Loads the library and starts its one camera with a colour request item of tag 5.
    void startOneCamera();
    void unload();
    TIpCamLayout layout(std::vector<int> groups);
    // A colour request item of 320 pixels, as the tests ask for their pictures.
    static TDigReq colourItem(uint32_t tag = 0);

    std::filesystem::path logFolder() const { return root_.path() / "logs" / "IPCam_Logs"; }
    std::string readLog(const std::string& name) const;
    // Whether the log comes to hold `text` (before a hang bound): the library may write a row just
    // after the status it reports with it.
    bool logComesToHold(const std::string& name, const std::string& text) const;
    // When (seconds of the day) the log's rows that hold `text` were written.
    std::vector<double> rowTimes(const std::string& name, const std::string& text) const;
    // The pauses from each row that holds `ended` (a stream given up) to the next row that holds
    // `again` (its next try), waiting for `count` of them (until a hang bound).
    std::vector<double> restartPauses(const std::string& ended, const std::string& again, size_t count) const;
    // Status codes camera `camera` reports up to the first `until` (or a hang bound): whether the
    // library came to it at once is told by what it reported before, never by the time it took.
    std::vector<int> statusesUntil(int until, int camera = 0);

    zel::os::ScopedMachineRoot root_;
    void* lib_ = nullptr;
    TIpCamLinkCountFn count_ = nullptr;
    TIpCamLinkOpenFn open_ = nullptr;
    TIpCamLinkCloseFn close_ = nullptr;
    TIpCamLinkDigInitFn digInit_ = nullptr;
    TIpCamLinkDigReqFn digReq_ = nullptr;
    TIpCamLinkGetVideoOutFn getVideoOut_ = nullptr;
    TIpCamLinkGetStatusFn getStatus_ = nullptr;
    bool opened_ = false;
};
