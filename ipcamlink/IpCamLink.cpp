// IpCamLink: the library frame (what is made at load and released at unload) and its exports.
#include "ipcamlink/IpCamLink.h"

#include "common/TAxisPtzSlot.h"

#include "ipcamlink/CamList.h"
#include "ipcamlink/CamModelDB.h"
#include "ipcamlink/Camera.h"
#include "ipcamlink/Decoders.h"
#include "ipcamlink/HiResTimer.h"
#include "ipcamlink/IpCamSettingNames.h"
#include "ipcamlink/IpCamSettings.h"
#include "ipcamlink/Library.h"
#include "ipcamlink/LogFile.h"
#include "ipcamlink/PTZCmdTranslator.h"
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/thread_guard.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kVersionRow = "ZelIP v2.0.4.18";
constexpr int32_t kMaxCameras = ipcam_names::kMaxCount;
constexpr int32_t kMaxGroupCameras = ipcam_names::kMaxCount;
constexpr int32_t kMaxItems = 255;
// Byte offset inside TVideoOut at which GetVideoOut copies the picture's byte count; it has to
// follow changes to that struct's layout.
constexpr int32_t kVideoOutSizeOffset = 60;
// The status code of an unexpected error, for a status call that failed inside.
constexpr int32_t kStatusUnexpected = 38;
constexpr int32_t kWidthScale[] = {384, 512, 640, 768, 896};

// The folder of the host program; logs of the machine live under its root.
std::string hostFolder() {
    return (zel::os::machineRoot() / "logs").string();
}

struct CLibrary;
// The library once made, for the failure reports (which must not make it again).
std::atomic<CLibrary*> MadeLibrary{nullptr};

// A failure row ("in ... - reason"): an ERR row of the log when there is one, and a line on the
// error output, which a log switched off or not made yet would otherwise swallow.
void writeFailure(CLogFile* log, const std::string& row) {
    if (log)
        log->Write(LOG_ERR, row);
    std::fprintf(stderr, "IpCamLink: %s\n", row.c_str());
}

// Holds the state behind the exports. MainLog is made first because the settings, camera list and
// translator are given it for their reports; it is also declared first, so it is the last member
// to go.
struct CLibrary {
    CLibrary() {
        MainLog = std::make_shared<CLogFile>(hostFolder() + "/IPCam_Logs/Main.log", true, true);
        SetPoolLog(MainLog);
        CamList = std::make_shared<ZelIP::CCamList>(nullptr);
        CamList->SetLog(MainLog);
        Settings = std::make_unique<CIpCamSettings>(
            [log = MainLog.get()](const std::string& row) { writeFailure(log, row); });
        Settings->OpenGroup();
        const bool log = Settings->ReadBool("Log", false);
        Settings->CloseGroup();
        MainLog->ApplyLogSetting(log);
        Settings->OpenGroup();
        ModelDB = std::make_shared<ZelIP::CCamModelDB>(
            [this](uint32_t id) { return Settings->ModelPassword(id); });
        Settings->CloseGroup();
        CamList->SetModelDB(ModelDB);
        PtzTranslator = std::make_unique<ZelIP::CPTZCmdTranslator>(CamList, MainLog);
        if (!MainLog->Write(LOG_OK, std::string(kVersionRow) + " started."))
            zel::os::messageBox("Невозможно создать файл.\n\nПроверьте права доступа в текущей папке.",
                                "Ошибка в IpCamLink.dll", zel::os::MB_OK | zel::os::MB_ICONWARNING);
        // Published last, so that report() does not pick up a half-made library; until then its
        // rows go to the error output alone.
        MadeLibrary = this;
    }

    // The order matters: MadeLibrary is cleared so that late failure reports leave the log alone,
    // the translator goes before the cameras it was given, the worker pools before the camera list
    // is released, and the decoder library last, since decoders call into it as they are
    // destroyed.
    ~CLibrary() {
        MadeLibrary = nullptr;
        MainLog->Write(LOG_OK, std::string(kVersionRow) + " finished");
        PtzTranslator.reset();
        // A host that did not close leaves cameras and worker threads: they end before the
        // library's code goes away.
        if (CamList->Count() > 0)
            CamList->DeleteAll();
        DestroyPools();
        Settings.reset();
        CamList.reset();
        ModelDB.reset();
        FreeDecoderLibrary();
    }

    std::shared_ptr<CLogFile> MainLog;
    std::shared_ptr<ZelIP::CCamList> CamList;
    std::unique_ptr<CIpCamSettings> Settings;
    std::shared_ptr<ZelIP::CCamModelDB> ModelDB;
    std::unique_ptr<ZelIP::CPTZCmdTranslator> PtzTranslator;

    // Three tables indexed by group: camera indices, the tags the host gave to these cameras, and
    // the position to ask next. Open grows them together and Close clears them together; the first
    // two have the same shape.
    std::vector<std::vector<int32_t>> GroupCameras;
    std::vector<std::vector<int32_t>> GroupChannelTags;
    std::vector<int32_t> GroupCursors;
    int32_t ClientKind = 0;

    TImageProps Scratch{};
    uint32_t PictureCounter = 0;
};

// Made at the first entry into the library (after the layers it uses have set themselves up at
// load) and released when the library is unloaded.
CLibrary& Lib() {
    static CLibrary lib;
    return lib;
}

// Logs how long an export took when it goes out of scope. _Timer is declared after _Log, so on the
// first call the making of the library is not counted.
class CCallTimer {
public:
    explicit CCallTimer(const char* text) : _Text(text), _Log(Lib().MainLog) {}
    // Runs as the export ends, where nothing may be thrown: a row that cannot be made (no time, no
    // memory) is lost, and the call's result stands.
    ~CCallTimer() {
        try {
            const auto us = static_cast<long long>(_Timer.Elapsed() * 1e6);
            _Log->Write(LOG_CALL, std::string(_Text) + "elapsed " + std::to_string(us) + " microsec");
        } catch (...) {
        }
    }

private:
    const char* _Text;
    std::shared_ptr<CLogFile> _Log;
    CHiResTimer _Timer;
};

// The total is divided by ten for a ten-second window, so 250 pictures read as 25 fps. The counter
// restarts just when the row was really written; otherwise pictures keep adding up.
void countPicture() {
    ++Lib().PictureCounter;
    bool written = false;
    Lib().MainLog->WriteAtMostEvery("Total " + std::to_string(Lib().PictureCounter / 10) + " fps ", 10, &written);
    if (written)
        Lib().PictureCounter = 0;
}

bool cameraInRange(int32_t camera) {
    return camera >= 0 && camera < Lib().CamList->Count();
}

// An empty group counts as invalid; GetVideoOut depends on this, as it takes the cursor modulo the
// number of cameras.
bool groupValid(int32_t group) {
    return group >= 0 && static_cast<size_t>(group) < Lib().GroupCameras.size() &&
           !Lib().GroupCameras[static_cast<size_t>(group)].empty();
}

// Null when camera, video, decoder or ring is missing. The shared pointer keeps the decoder alive
// while the caller works with its ring.
std::shared_ptr<CDecoderBase> ringOf(int32_t camera) {
    auto cam = Lib().CamList->At(camera);
    auto video = cam ? cam->VideoIO() : nullptr;
    auto decoder = video ? video->VideoDecoder() : nullptr;
    return decoder && decoder->HasRing() ? decoder : nullptr;
}

// How a request item's width selects the resolution: a number below 32, else a step of the scale.
void resolutionOf(int32_t width, TStartParams& p, int32_t& steps) {
    if (width < 32) {
        p.ResolNum = width;
        steps = 32;
        return;
    }
    // Takes the first step wide enough: 600 passes over 384 and 512 and stops at 640, giving
    // ResolNum 2. A width above 896 keeps 5.
    p.ResolNum = 5;
    for (int i = 0; i < 5; ++i) {
        if (width <= kWidthScale[i]) {
            p.ResolNum = i;
            break;
        }
    }
    steps = 5;
}

// A missing layout, or group or camera numbers out of range, make Open fail. A total that differs
// from Count is just logged, because DigReq and GetVideoOut pass over positions for which the list
// gives no camera.
bool checkLayout(const TIpCamLayout* layout, int32_t count) {
    if (!layout) {
        Lib().MainLog->Write(LOG_ERR, "in _IpCamLinkOpen - no camera layout");
        return false;
    }
    if (layout->Groups < 0 || layout->Groups > kIpCamLayoutMaxGroups) {
        Lib().MainLog->Write(LOG_ERR, "in _IpCamLinkOpen - layout with " + std::to_string(layout->Groups) +
                                         " groups refused");
        return false;
    }
    long long total = 0;
    for (int32_t b = 0; b < layout->Groups; ++b) {
        if (layout->Cameras[b] < 0 || layout->Cameras[b] > kMaxGroupCameras) {
            Lib().MainLog->Write(LOG_ERR, "in _IpCamLinkOpen - layout group " + std::to_string(b) + " with " +
                                             std::to_string(layout->Cameras[b]) + " cameras refused");
            return false;
        }
        total += layout->Cameras[b];
    }
    if (total != count)
        Lib().MainLog->Write(LOG_ERR, "in _IpCamLinkOpen - the layout names " + std::to_string(total) +
                                         " cameras, Count is " + std::to_string(count) +
                                         "; positions without a camera deliver nothing");
    return true;
}

int32_t Count() {
    CCallTimer t("_IpCamLinkCount - ");
    return 1;
}

// Reads the stored cameras, then splits them among the groups of the layout. Returns the number of
// groups, or 0 when there are no cameras or a check fails. The camera list must be empty at entry,
// because slot i is written to the camera at index i.
int32_t Open(int32_t clientKind, TIpCamLayout* layout) {
    CCallTimer t("_IpCamLinkOpen - ");
    auto& log = *Lib().MainLog;
    log.Write(LOG_INFO, std::string("Client application: \"") + (clientKind == 0 ? "ZelCenter" : "ZelTest") + "\"");
    Lib().ClientKind = clientKind;
    log.Write(LOG_INFO, "Reading IPCam params from registry...");
    Lib().Settings->OpenGroup();
    const int32_t count = Lib().Settings->ReadInt("Count", 0);
    if (count < 1) {
        Lib().Settings->CloseGroup();
        return 0;
    }
    if (count > kMaxCameras) {
        Lib().Settings->CloseGroup();
        log.Write(LOG_ERR, "in _IpCamLinkOpen - Count=" + std::to_string(count) + " is more than " +
                               std::to_string(kMaxCameras) + " cameras");
        return 0;
    }
    TCamRegParams rec;
    for (int32_t i = 0; i < count; ++i) {
        Lib().Settings->ReadSlot(i, rec);
        Lib().CamList->Add();
        if (auto cam = Lib().CamList->At(i))
            cam->SetParams(rec);
    }
    Lib().Settings->CloseGroup();
    log.Write(LOG_OK, "Params read successfully, IPCamCount=" + std::to_string(count));

    if (!checkLayout(layout, count))
        return 0;
    const int32_t groups = layout->Groups;
    // c numbers the cameras straight through the groups: a layout of 4 and 3 gives 0 to 3 and 4 to
    // 6. The tag stays -1 until DigReq stores the host's.
    int32_t c = 0;
    for (int32_t b = 0; b < groups; ++b) {
        Lib().GroupCameras.emplace_back();
        Lib().GroupChannelTags.emplace_back();
        Lib().GroupCursors.push_back(0);
        for (int32_t j = 0; j < layout->Cameras[b]; ++j) {
            Lib().GroupCameras.back().push_back(c);
            Lib().GroupChannelTags.back().push_back(-1);
            // Cameras beyond the slot table, or groups and positions past 31, get no PTZ slot but
            // still join their group.
            if (c < kPtzSlotCameras && j < 32 && b < 32)
                Lib().PtzTranslator->SetSlot(c, AxisSlotIndex(b, j));
            ++c;
        }
    }
    if (!Lib().PtzTranslator->IsRunning())
        Lib().PtzTranslator->Start();
    return groups;
}

// Undoes Open. The translator stops before the cameras are deleted, since it was given the same
// camera list, and the pools stop last; they are destroyed at unload.
int32_t Close() {
    CCallTimer t("_IpCamLinkClose - ");
    Lib().PtzTranslator->Stop();
    Lib().PtzTranslator->ClearSlots();
    Lib().CamList->DeleteAll();
    // The next Open builds its group tables afresh.
    Lib().GroupCameras.clear();
    Lib().GroupChannelTags.clear();
    Lib().GroupCursors.clear();
    StopPools();
    return 0;
}

int32_t DigInit(int32_t group, int32_t mode) {
    CCallTimer t("_IpCamLinkDigInit - ");
    Lib().MainLog->Write(LOG_INFO, "BtNum=" + std::to_string(group) + ", DDTType=" + std::to_string(mode));
    return 0;
}

// Applies the host's full selection for a group: a camera whose position has an item gets its
// start parameters, and one without an item is stopped. Input is the position inside the group,
// not the global camera index.
int32_t DigReq(int32_t group, int32_t n, TDigReq* items) {
    CCallTimer t("_IpCamLinkDigReq - ");
    Lib().MainLog->Write(LOG_CALL, "BtNum=" + std::to_string(group) + ", VInCount=" + std::to_string(n));
    if (Lib().CamList->Count() == 0)
        return 0;
    if (!groupValid(group)) {
        Lib().MainLog->Write(LOG_ERR, "in _DigReq(" + std::to_string(group) + ") group index out of range");
        return 0;
    }
    if (n < 0 || n > kMaxItems || (n > 0 && !items)) {
        Lib().MainLog->Write(LOG_ERR, "in _DigReq(" + std::to_string(group) + ") " + std::to_string(n) +
                                         " request items refused");
        return 0;
    }
    const auto& cams = Lib().GroupCameras[static_cast<size_t>(group)];
    for (size_t j = 0; j < cams.size(); ++j) {
        auto cam = Lib().CamList->At(cams[j]);
        if (!cam)
            continue;
        const TDigReq* item = nullptr;
        // The first matching item wins; later items with the same Input are ignored.
        for (int32_t i = 0; i < n && !item; ++i)
            if (items[i].Input == static_cast<int32_t>(j))
                item = &items[i];
        if (!item) {
            cam->Stop();
            continue;
        }
        // GetVideoOut returns this tag with the camera's pictures, which lets the host match them
        // to its request.
        Lib().GroupChannelTags[static_cast<size_t>(group)][j] = static_cast<int32_t>(item->Tag);
        TStartParams p{};
        p.Color = item->Colour;
        int32_t steps = 0;
        resolutionOf(item->Width, p, steps);
        cam->SetResolutionSteps(steps);
        const std::string text =
            item->Width < 32 ? "[ ResolNum" + std::to_string(item->Width) + " C" + std::to_string(item->Colour) + " ] "
                             : "[ " + std::to_string(static_cast<int32_t>(item->Tag)) + " W" +
                                   std::to_string(item->Width) + " C" + std::to_string(item->Colour) + " ] ";
        cam->SetStartParams(p);
        Lib().MainLog->Write(LOG_INFO, text);
    }
    return 0;
}

// Delivers at most one picture for the group and returns 1, or 0 when there is none to deliver.
// pixels must have room for kMaxPictureBytes, the size announced to GetFrame. desc is cleared
// first, so fields not set below read zero.
int32_t GetVideoOut(int32_t group, TVideoOut* desc, void* pixels) {
    if (!desc)
        return 0;
    std::memset(desc, 0, sizeof *desc);
    if (!groupValid(group) || !pixels)
        return 0;
    const auto g = static_cast<size_t>(group);
    const auto& cams = Lib().GroupCameras[g];
    const auto count = static_cast<int32_t>(cams.size());
    TImageProps& r = Lib().Scratch;
    int32_t tag = -1;
    bool got = false;
    int32_t tries = 0;
    // Asks the cameras in turn from the saved cursor, up to count + 1 times: with 3 cameras and
    // cursor 1 the order is 1, 2, 0, 1.
    do {
        const int32_t p = Lib().GroupCursors[g];
        auto cam = Lib().CamList->At(cams[static_cast<size_t>(p)]);
        auto video = cam ? cam->VideoIO() : nullptr;
        if (video) {
            r.CamNum = cam->Number();
            r.ByteCount = kMaxPictureBytes; // room for an undecoded sample
            got = video->GetFrame(static_cast<uint8_t*>(pixels), r);
        }
        tag = Lib().GroupChannelTags[g][static_cast<size_t>(p)];
        // Moved on even when a picture was found, so one busy camera cannot hold back the rest of
        // its group.
        Lib().GroupCursors[g] = (p + 1) % count;
        if (got)
            break;
    } while (tries++ < count);
    if (!got)
        return 0;
    desc->Mode = 100;
    desc->Board = group;
    desc->Tag = static_cast<uint32_t>(tag);
    int32_t lines;
    // A negative SourceMode marks a picture described by its own Width and Height. Otherwise
    // SourceMode itself is the line count and desc->Width stays zero.
    if (r.SourceMode < 0) {
        desc->Width = r.Width;
        lines = r.Height;
    } else {
        lines = r.SourceMode;
        // Mode, Board and Tag are already filled here, so the caller has to go by the result and
        // not by desc.
        if (r.SourceMode == 1)
            return 0;
    }
    // Rounded down to a multiple of 8, then capped for client kind 0: 1084 becomes 1080, and 1200
    // is cut to 1080.
    lines -= lines % 8;
    if (Lib().ClientKind == 0 && lines > 1080)
        lines = 1080;
    desc->LastLine = lines;
    desc->Colour = r.TwoBytesPerPixel;
    desc->NoVideo = r.Stop;
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + kVideoOutSizeOffset, &r.ByteCount, sizeof r.ByteCount);
    desc->Time = PerfCounter();
    countPicture();
    return 1;
}

int32_t GetStatus(int32_t camera) {
    auto cam = Lib().CamList->At(camera);
    if (!cam) {
        Lib().MainLog->Write(LOG_ERR, "in _GetStatus(" + std::to_string(camera) + ") index out of range");
        return 34;
    }
    if (!cam->VideoIO())
        return 0;
    return cam->Status()->GetStatus();
}

// props is input as well: GetFrame gets it as the caller filled it, with CamNum alone overwritten
// first. GetVideoOut puts the room in pixels into ByteCount before the same call.
int32_t GetImageOut(int32_t camera, TImageProps* props, void* pixels) {
    if (!cameraInRange(camera) || !props)
        return 0;
    countPicture();
    auto cam = Lib().CamList->At(camera);
    auto video = cam ? cam->VideoIO() : nullptr;
    if (!video)
        return 0;
    props->CamNum = cam->Number();
    return video->GetFrame(static_cast<uint8_t*>(pixels), *props) ? 1 : 0;
}

int32_t GetImageProps(int32_t camera, TImageProps* props) {
    if (!cameraInRange(camera) || !props)
        return 0;
    auto ring = ringOf(camera);
    if (!ring)
        return 0;
    // Taken into a local record, so *props keeps its content when there is nothing to take. No
    // pixel buffer is passed; GetImagePtr gives access to the pixels.
    TImageProps r{};
    if (!ring->Take(r, nullptr))
        return 0;
    *props = r;
    props->CamNum = Lib().CamList->At(camera) ? Lib().CamList->At(camera)->Number() : camera;
    return 1;
}

// *pixels is cleared before the checks, so a bad index or a missing ring leaves a null pointer.
// NextImage is the call that marks the picture as read.
void GetImagePtr(int32_t camera, void** pixels) {
    if (!pixels)
        return;
    *pixels = nullptr;
    if (!cameraInRange(camera))
        return;
    if (auto ring = ringOf(camera))
        *pixels = ring->PeekPixels();
}

void NextImage(int32_t camera) {
    if (!cameraInRange(camera))
        return;
    countPicture();
    if (auto ring = ringOf(camera))
        ring->MarkRead();
}

void SetStartParams(int32_t camera, const TStartParams* params) {
    const TStartParams p = params ? *params : TStartParams{};
    Lib().MainLog->Write(LOG_CALL, "_SetStartParams( index=" + std::to_string(camera) + ", params={" +
                                      std::to_string(p.ResolNum) + ", " + std::to_string(p.Color) + ", " +
                                      std::to_string(p.Param3) + "} )");
    auto cam = Lib().CamList->At(camera);
    if (!cam || !params) {
        Lib().MainLog->Write(LOG_ERR, "in _SetStartParams( index=" + std::to_string(camera) +
                                         ", Params) index out of range");
        return;
    }
    cam->SetStartParams(p);
}

void SetParams(int32_t camera, const TCamRegParams* params) {
    Lib().MainLog->Write(LOG_CALL, "_SetParams(" + std::to_string(camera) + ", Params)");
    auto cam = Lib().CamList->At(camera);
    if (!cam || !params) {
        Lib().MainLog->Write(LOG_ERR, "in _SetParams(" + std::to_string(camera) + ", Params) index out of range");
        return;
    }
    // Switched on before the parameters are applied; Open sets parameters without this call.
    cam->SetVideoDecode(true);
    cam->SetParams(*params);
}

void AddCamera() {
    Lib().MainLog->Write(LOG_CALL, "_AddCamera() [index=" + std::to_string(Lib().CamList->Count()) + "]");
    Lib().CamList->Add();
}

void DelCamera(int32_t camera) {
    Lib().MainLog->Write(LOG_CALL, "_DelCamera() [index=" + std::to_string(camera) + "]");
    if (!cameraInRange(camera)) {
        Lib().MainLog->Write(LOG_ERR, "in _DelCamera(" + std::to_string(camera) + ") index out of range");
        return;
    }
    Lib().CamList->Delete(camera);
}

// Removes just the cameras: the group tables, the PTZ translator and the pools stay as they are
// until Close.
void DelCameraAll() {
    Lib().MainLog->Write(LOG_CALL, "_DeleteCameraAll");
    Lib().CamList->DeleteAll();
}

// Every export runs its entry under the one guard: no exception reaches the caller, which gets the
// entry's error result, and the reason is reported.
auto report(const char* entry) {
    return [entry](const char* what) {
        CLibrary* lib = MadeLibrary.load();
        writeFailure(lib ? lib->MainLog.get() : nullptr, std::string("in ") + entry + " - " + what);
    };
}

template <class Result, class Entry, class... Args>
Result guarded(const char* entry, Result failed, Entry run, Args... args) {
    return zel::os::guardedCall(failed, [&] { return run(args...); }, report(entry));
}

} // namespace

int32_t _IpCamLinkCount() {
    return guarded(__func__, 1, Count);
}

int32_t _IpCamLinkOpen(int32_t, int32_t clientKind, TIpCamLayout* layout) {
    return guarded(__func__, 0, Open, clientKind, layout);
}

int32_t _IpCamLinkClose() {
    return guarded(__func__, 0, Close);
}

int32_t _IpCamLinkDigInit(int32_t group, int32_t mode, int32_t, int32_t, int32_t, int32_t) {
    return guarded(__func__, 0, DigInit, group, mode);
}

int32_t _IpCamLinkDigReq(int32_t group, int32_t n, TDigReq* items, int32_t) {
    return guarded(__func__, 0, DigReq, group, n, items);
}

int32_t _IpCamLinkGetVideoOut(int32_t group, TVideoOut* desc, void* pixels) {
    return guarded(__func__, 0, GetVideoOut, group, desc, pixels);
}

int32_t _IpCamLinkGetStatus(int32_t camera) {
    // The failure value is not 0, since GetStatus gives 0 for a camera without video.
    return guarded(__func__, kStatusUnexpected, GetStatus, camera);
}

int32_t _IpCamLinkGetImageOut(int32_t camera, TImageProps* props, void* pixels) {
    return guarded(__func__, 0, GetImageOut, camera, props, pixels);
}

int32_t _IpCamLinkGetImageProps(int32_t camera, TImageProps* props) {
    return guarded(__func__, 0, GetImageProps, camera, props);
}

void _IpCamLinkGetImagePtr(int32_t camera, void** pixels) {
    // An export without a result has no error value to return; if the entry throws after clearing
    // *pixels, the host finds null there.
    zel::os::guardedRun([&] { GetImagePtr(camera, pixels); }, report(__func__));
}

void _IpCamLinkNextImage(int32_t camera) {
    zel::os::guardedRun([&] { NextImage(camera); }, report(__func__));
}

void _IpCamLinkSetStartParams(int32_t camera, const TStartParams* params) {
    zel::os::guardedRun([&] { SetStartParams(camera, params); }, report(__func__));
}

void _IpCamLinkSetParams(int32_t camera, const TCamRegParams* params) {
    zel::os::guardedRun([&] { SetParams(camera, params); }, report(__func__));
}

// The host gets no sign of a failed Add; the reason goes to the log and the error output.
void _IpCamLinkAddCamera() {
    zel::os::guardedRun([&] { AddCamera(); }, report(__func__));
}

void _IpCamLinkDelCamera(int32_t camera) {
    zel::os::guardedRun([&] { DelCamera(camera); }, report(__func__));
}

void _IpCamLinkDelCameraAll() {
    zel::os::guardedRun([&] { DelCameraAll(); }, report(__func__));
}
