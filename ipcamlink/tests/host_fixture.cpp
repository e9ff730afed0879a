/*
 * Drives the camera library from outside, the way its host program does. Settings go into the
 * registry under the test's own machine root, then the library is loaded and its entries bound by
 * name, so writeSettings comes before the open that reads them. The remaining helpers build
 * request and layout structures, or poll the status entry and the log files until something shows
 * up or kHangMs runs out. lib_ and opened_ record what TearDown still has to undo.
 */
#include "host_fixture.h"

#include "platform/os/library.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace {
// Fn is taken on trust from the caller: the cast checks nothing, so each name must be paired with
// its own function type.
template <class Fn>
Fn entry(void* lib, const char* name) {
    return reinterpret_cast<Fn>(zel::os::libraryProc(lib, name));
}
} // namespace

void IpCamLinkHost::TearDown() {
    // Closing comes before unload() because close_ points into the library's code.
    if (opened_ && close_) {
        EXPECT_EQ(close_(), 0);
    }
    unload();
}

void IpCamLinkHost::writeSettings(const std::vector<CameraSlot>& slots, bool log) {
    // The set-up program writes the key as "ipcam"; the library names the group "IPCam".
    const auto key = zel::reg::Key::create("HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\ipcam");
    key.writeDword("Log", log ? 1 : 0);
    // Slots are numbered from 0, so a Count of 2 goes with Slot0 and Slot1.
    key.writeDword("Count", static_cast<uint32_t>(slots.size()));
    for (size_t i = 0; i < slots.size(); ++i) {
        const auto slot = key.createSubKey("Slot" + std::to_string(i));
        slot.writeDword("ModelID", slots[i].modelID);
        slot.writeString("IPAddress", slots[i].address);
        slot.writeDword("PortHTTP", static_cast<uint32_t>(slots[i].port));
        slot.writeDword("PortRTSP", static_cast<uint32_t>(slots[i].rtspPort));
        // A negative codec leaves the value out of the registry altogether, so the library meets a
        // slot without it.
        if (slots[i].videoCodec >= 0)
            slot.writeDword("VideoCodec", static_cast<uint32_t>(slots[i].videoCodec));
        slot.writeString("Username", slots[i].user);
        slot.writeString("Password", slots[i].password);
        slot.writeDword("ChanNum", 1);
        slot.writeDword("StreamNum", 1);
    }
}

void IpCamLinkHost::load() {
    std::string error;
    lib_ = zel::os::loadLibraryBesideProgram(kIpCamLinkFileName, &error);
    // A failed ASSERT leaves only load(); the calling test carries on unless it checks for the
    // failure.
    ASSERT_NE(lib_, nullptr) << error;
    count_ = entry<TIpCamLinkCountFn>(lib_, kIpCamLinkCountName);
    open_ = entry<TIpCamLinkOpenFn>(lib_, kIpCamLinkOpenName);
    close_ = entry<TIpCamLinkCloseFn>(lib_, kIpCamLinkCloseName);
    digInit_ = entry<TIpCamLinkDigInitFn>(lib_, kIpCamLinkDigInitName);
    digReq_ = entry<TIpCamLinkDigReqFn>(lib_, kIpCamLinkDigReqName);
    getVideoOut_ = entry<TIpCamLinkGetVideoOutFn>(lib_, kIpCamLinkGetVideoOutName);
    getStatus_ = entry<TIpCamLinkGetStatusFn>(lib_, kIpCamLinkGetStatusName);
    ASSERT_TRUE(count_ && open_ && close_ && digInit_ && digReq_ && getVideoOut_ && getStatus_);
    // The reset entry must not be exported: finding it is a failure.
    EXPECT_EQ(zel::os::libraryProc(lib_, kIpCamLinkResetName), nullptr);
}

void IpCamLinkHost::startOneCamera() {
    load();
    TIpCamLayout l = layout({1});
    ASSERT_EQ(open_(1, 1, &l), 1);
    // Set before the request is made, so TearDown still closes the library if the next assertion
    // fails.
    opened_ = true;
    TDigReq item = colourItem(5);
    ASSERT_EQ(digReq_(0, 1, &item, 0), 0);
}

// Can be called twice, as a null lib_ is skipped. Clearing opened_ keeps TearDown from calling
// close_, which still holds its old address until the next load().
void IpCamLinkHost::unload() {
    if (lib_)
        zel::os::freeLibrary(lib_);
    lib_ = nullptr;
    opened_ = false;
}

TDigReq IpCamLinkHost::colourItem(uint32_t tag) {
    TDigReq item{};
    item.Tag = tag;
    item.Width = 320;
    item.Colour = 1;
    return item;
}

// Each element is one group's camera count: {2, 3} gives Groups 2, Cameras[0] 2 and Cameras[1] 3.
// The list must fit the Cameras array.
TIpCamLayout IpCamLinkHost::layout(std::vector<int> groups) {
    TIpCamLayout l{};
    l.Groups = static_cast<int32_t>(groups.size());
    l.FirstChannel = 3;
    for (size_t i = 0; i < groups.size(); ++i)
        l.Cameras[i] = groups[i];
    return l;
}

// A log that does not exist reads as an empty string. Binary mode keeps the \r\n line ends that
// tests match.
std::string IpCamLinkHost::readLog(const std::string& name) const {
    std::ifstream f(logFolder() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

bool IpCamLinkHost::logComesToHold(const std::string& name, const std::string& text) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    while (readLog(name).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Zeros are not recorded. When `until` is nonzero and arrives, it is the last element; after a
// time-out it is absent.
std::vector<int> IpCamLinkHost::statusesUntil(int until, int camera) {
    std::vector<int> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    while (std::chrono::steady_clock::now() < end) {
        const int s = getStatus_(camera);
        if (s != 0)
            seen.push_back(s);
        if (s == until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seen;
}

std::vector<double> IpCamLinkHost::rowTimes(const std::string& name, const std::string& text) const {
    std::vector<double> times;
    std::istringstream log(readLog(name));
    // The fraction is optional: 01:02:03.500000 becomes 3723.5 and 01:02:03 becomes 3723. Rows
    // without a leading time are skipped.
    const std::regex stamp("^(\\d\\d):(\\d\\d):(\\d\\d)(?:\\.(\\d{6}))? *\\|");
    std::smatch m;
    for (std::string row; std::getline(log, row);)
        if (row.find(text) != std::string::npos && std::regex_search(row, m, stamp))
            times.push_back(std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stoi(m[3]) +
                            (m[4].matched ? std::stoi(m[4]) / 1e6 : 0.0));
    return times;
}

std::vector<double> IpCamLinkHost::restartPauses(const std::string& ended, const std::string& again,
                                                 size_t count) const {
    std::vector<double> pauses;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    while (pauses.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto ends = rowTimes("IPCam_0.log", ended);
        const auto tries = rowTimes("IPCam_0.log", again);
        // Each round reads the whole log again, so earlier results are dropped rather than counted
        // twice.
        pauses.clear();
        for (double t : ends) {
            // Finds the first try strictly later than t, which needs `tries` ascending, as log
            // order gives within one day. With an end at 10.0 and tries at 9.0 and 12.5 the pause
            // is 2.5; an end with no later try yet adds nothing.
            const auto next = std::upper_bound(tries.begin(), tries.end(), t);
            if (next != tries.end())
                pauses.push_back(*next - t);
        }
    }
    return pauses;
}
