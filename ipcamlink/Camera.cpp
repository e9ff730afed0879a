/*
 * Runs one camera from its settings to its picture. SetParams picks the model and builds the
 * network clients for its transport kind; SetStartParams then chooses resolution and colour, asks
 * for the resolution list if it is needed, sends the settings and starts the video when they are
 * through. PTZCommand turns a move into URLs for a separate command client. _Lock guards the
 * clients, the settings and the request table, and is released before waiting for a client to shut
 * down. _StopCount numbers the runs, so that a callback from an earlier run can tell that it is
 * late.
 */
#include "ipcamlink/Camera.h"

#include "ipcamlink/AsioHttpClient.h"
#include "ipcamlink/AsioRtspClient.h"
#include "ipcamlink/CamList.h"
#include "ipcamlink/TextCodecs.h"

#include <cstdio>

namespace ZelIP {

namespace {

// kPtzNoValue means the caller did not ask for this value. Zero is a real value: a speed of 0
// stops the axis.
bool ptzSet(int32_t v) {
    return v != kPtzNoValue;
}

// For combined requests, whose URL needs a number for each axis even if the caller set just one.
int32_t ptzOr0(int32_t v) {
    return ptzSet(v) ? v : 0;
}

// Used for log texts; a mode without a name here is shown as its number.
std::string ptzModeName(int mode) {
    switch (mode) {
    case SET: return "SET";
    case CONTINUE: return "CONTINUE";
    case SAVE: return "SAVE";
    case GOTO: return "GOTO";
    default: return std::to_string(mode);
    }
}

std::string ptzKindName(int kind) {
    switch (kind) {
    case REQ_PTZPRESET: return "REQ_PTZPRESET";
    case REQ_PAN: return "REQ_PAN";
    case REQ_TILT: return "REQ_TILT";
    case REQ_ZOOM: return "REQ_ZOOM";
    case REQ_PAN_TILT: return "REQ_PAN_TILT";
    case REQ_PAN_TILT_ZOOM: return "REQ_PAN_TILT_ZOOM";
    case REQ_IRIS: return "REQ_IRIS";
    case REQ_FOCUS: return "REQ_FOCUS";
    default: return std::to_string(kind);
    }
}

// The request table's availability flags: which combined requests the model has.
enum { kContinuePanTilt = 0, kContinuePanTiltZoom = 1, kSetPanTilt = 2, kSetPanTiltZoom = 3 };

} // namespace

// The settings a camera has before a caller's choice is applied, and again after _ReleaseClients.
// _Apply compares against them, so Color 0 on the first start counts as a change if the model uses
// colour.
TStartParams CCamera::_InitialStreamSettings() {
    TStartParams p{};
    p.Color = 1;
    p.ResolNum = 0;
    p.Param3 = 30;
    return p;
}

CCamera::CCamera(int32_t number, std::shared_ptr<CCamList> list, std::shared_ptr<CCamModelDB> modelDB)
    : _List(list),
      _ModelDB(std::move(modelDB)),
      _Status(std::make_shared<CAsioStatus>()),
      _Number(number),
      _StreamSettings(_InitialStreamSettings()) {
    _SetParamsTimer.Restart();
    _Log = std::make_shared<CLogFile>(std::string(), true, true);
    // Both the list and its log may be null; the camera's own log then stays without a path.
    if (list && list->Log()) {
        const auto& main = list->Log();
        // The file lies beside the main log and takes the number given at creation: camera 3
        // writes IPCam_3.log.
        _Log->SetPath(main->Folder() + "/IPCam_" + std::to_string(number) + ".log");
        _Log->ApplyLogSetting(main->IsOn());
    }
    _Log->Write(LOG_OK, "Camera is created");
}

CCamera::~CCamera() {
    Destroy();
}

// May be called more than once: CCamList calls it on deletion and the destructor calls it again.
// The flag is set under the lock, so one caller does the work and the rest return. The lock is
// dropped before _ReleaseClients, which takes the same std::mutex itself.
void CCamera::Destroy() {
    {
        std::lock_guard<std::mutex> lk(_Lock);
        if (_Destroyed)
            return;
        _Destroyed = true;
    }
    _Log->Write(LOG_INFO, "Destructing...");
    _ReleaseClients();
    _Log->Write(LOG_OK, "Camera is destructed");
}

std::shared_ptr<CAsioClientBase> CCamera::VideoIO() {
    std::lock_guard<std::mutex> lk(_Lock);
    return _VideoIO;
}

TStartParams CCamera::StreamSettings() {
    std::lock_guard<std::mutex> lk(_Lock);
    return _StreamSettings;
}

// Swaps the clients out under the lock and waits for them outside it. Their callbacks take the
// same lock, so waiting with it held could leave both sides stuck. Afterwards the camera has no
// clients until SetParams makes new ones.
void CCamera::_ReleaseClients() {
    std::shared_ptr<CAsioClientBase> request, video, fourth, command;
    {
        std::lock_guard<std::mutex> lk(_Lock);
        _Running = false;
        request.swap(_RequestIO);
        video.swap(_VideoIO);
        fourth.swap(_FourthIO);
        command.swap(_CommandIO);
        _StreamSettings = _InitialStreamSettings();
        _StartParams = TStartParams{};
    }
    // Callbacks started before this point carry the old count and return without doing anything.
    ++_StopCount;
    _ListPending = false;
    if (request)
        request->WaitForShutdown();
    // For kinds 0 and 1 request and video are the same object; the comparison keeps it from being
    // shut down twice.
    if (video && video != request)
        video->WaitForShutdown();
    if (fourth && fourth != video)
        fourth->WaitForShutdown();
    if (command && command != fourth)
        command->WaitForShutdown();
}

// A call that comes less than 2 seconds after the last accepted one is dropped, not postponed.
// With calls at 0, 1.5 and 2.5 seconds the second is ignored and the third works, because a
// dropped call does not restart the timer. The first call is exempt, since the constructor has
// already started the timer.
void CCamera::SetParams(const TCamRegParams& settings) {
    if (!_SetParamsFirstCall && _SetParamsTimer.Elapsed() < 2.0)
        return;
    _SetParamsTimer.Restart();
    _SetParamsFirstCall = false;
    _Log->Write(LOG_INFO, "Setting params...");
    // Ids above 0x7FFFFFFF, such as 0xD389B3FA, are negative in the signed setting; the cast
    // brings back the id the base is keyed by.
    std::shared_ptr<CCamModel> model = _ModelDB ? _ModelDB->GetModel(static_cast<uint32_t>(settings.ModelID)) : nullptr;
    {
        std::lock_guard<std::mutex> lk(_Lock);
        _Settings = settings;
        _Model = model;
        // A copy, so the resolution list and the URLs prepared for this camera do not reach other
        // cameras of the same model. It also discards a list fetched under the earlier settings.
        _API = model ? model->API : CCamApi();
    }
    // Comes before the model check, so an unknown model also ends the stream that was running.
    _ReleaseClients();
    if (!model) {
        // Without a model there is neither a transport nor request texts: the camera stays idle.
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", static_cast<uint32_t>(settings.ModelID));
        _Log->Write(LOG_ERR, std::string("in ZelIP::CCamera::SetParams - unknown ModelID ") + id);
        return;
    }
    CAsioHttpClientParams http;
    http.Username = settings.Username;
    http.Password = settings.Password;
    http.UsePost = model->UsePost;
    http.HeaderOffset = model->HeaderOffset;
    CAsioRtspClientParams rtsp;
    rtsp.Username = settings.Username;
    rtsp.Password = settings.Password;
    rtsp.AudioWanted = false;
    rtsp.KeepAliveNeededForRTSP = settings.KeepAliveNeededForRTSP;
    rtsp.RTPTranspMode = settings.RTPTranspMode;
    rtsp.PortBaseRTP = settings.PortBaseRTP;
    rtsp.H264Quality = settings.H264Quality;

    // Each call makes a new client with the same login, while log and status are shared between
    // them.
    auto makeHttp = [&] {
        auto c = std::make_shared<CAsioHttpClient>(_Log, _Status);
        c->SetParams(http);
        return std::static_pointer_cast<CAsioClientBase>(c);
    };
    std::shared_ptr<CAsioClientBase> video, request, command;
    switch (model->TransportKind) {
    case 0:
        video = makeHttp();
        // Settings requests share the video client, but commands get their own, so a PTZ move does
        // not have to go through the client that carries the picture.
        request = video;
        command = makeHttp();
        break;
    case 1:
    case 2: {
        // Video over RTSP; kind 2 sends its settings and PTZ requests over HTTP.
        auto r = std::make_shared<CAsioRtspClient>(_Log, _Status);
        r->SetParams(rtsp);
        video = r;
        if (model->TransportKind == 2) {
            request = makeHttp();
            command = makeHttp();
        } else {
            // Settings go through the RTSP client and command stays null, which makes PTZCommand
            // return at once.
            request = video;
        }
        break;
    }
    // An unknown kind leaves the pointers null, and SetStartParams then stops at the missing
    // request client.
    default:
        break;
    }
    {
        // The three pointers change together under the lock, so another thread cannot see a new
        // video client with an old command client.
        std::lock_guard<std::mutex> lk(_Lock);
        _VideoIO = video;
        _RequestIO = request;
        _CommandIO = command;
    }
    _Log->Write(LOG_OK, "IPCam [" + model->Vendor + " (" + model->Series + ") " + settings.IPAddress +
                            " HTTP:" + std::to_string(settings.PortHTTP) + " RTSP:" +
                            std::to_string(settings.PortRTSP) + " CH-" + std::to_string(settings.ChanNum) +
                            "] params are initialized.");
}

// Works out which resolution and colour _StartParams asks for and tells whether they differ from
// the current ones. With store false it is a trial that changes nothing; with true it writes them
// to _StreamSettings. The caller must hold _Lock.
bool CCamera::_Apply(bool store) {
    bool changed = false;
    const bool resolUsed = _API.IsParamUsed(PARAM_RESOL);
    // Without a list there is no index to choose, so the resolution is left alone and counts as
    // unchanged.
    const auto n = static_cast<int32_t>(_API.ResolTexts().size());
    if (resolUsed && n > 0) {
        int32_t d = _StartParams.ResolNum;
        const int32_t s = _ResolSteps;
        // The caller picks from s steps. A list longer than that is used from its end: with s = 4
        // and n = 10, step 0 becomes index 6 and step 3 becomes 9. A list that is not longer is
        // used directly, with too high a number cut to the last entry: 5 becomes 2 when n = 3.
        if (n > s)
            d = d - s + n;
        else if (d >= n)
            d = n - 1;
        // Needed for the shifted case, where a step of s or more runs past the end: with s = 4 and
        // n = 10, step 4 gives 10 and is cut to 9.
        if (d > n - 1)
            d = n - 1;
        if (d < 0)
            d = 0; // a negative number from the caller must not index the list
        // Compares the computed index, not the caller's number, so two numbers that end at the
        // same entry do not cause a restart.
        if (d != _StreamSettings.ResolNum) {
            changed = true;
            if (store)
                _StreamSettings.ResolNum = d;
        }
    }
    if (_API.IsParamUsed(PARAM_COLOR) && _StartParams.Color != _StreamSettings.Color) {
        changed = true;
        if (store)
            _StreamSettings.Color = _StartParams.Color;
    }
    if (store && changed)
        _Log->Write(LOG_OK, "New start params set: ResolNum=" + std::to_string(_StreamSettings.ResolNum) +
                                ", Color=" + std::to_string(_StreamSettings.Color));
    return changed;
}

// Starts the stream or restarts it with new settings. Callers may repeat it: if nothing would
// change and the stream is running, it does nothing. The actual start happens later, in the
// callbacks.
void CCamera::SetStartParams(const TStartParams& params) {
    std::shared_ptr<CAsioClientBase> request, video, fourth;
    {
        std::lock_guard<std::mutex> lk(_Lock);
        // Stored before the early returns, so a call made while the list is on its way still
        // counts: _AfterGetResolList applies whatever is stored by then.
        _StartParams = params;
        request = _RequestIO;
        video = _VideoIO;
        fourth = _FourthIO;
    }
    if (_ListPending || !request || request->IsBusy())
        return;
    bool changes;
    {
        std::lock_guard<std::mutex> lk(_Lock);
        changes = _Apply(false);
    }
    if (!changes && _Running)
        return;
    // Must come before _StopCount is read below, because Stop raises it and the new callbacks
    // would otherwise look late.
    if (_Running)
        Stop();
    _Status->SetStatus(ST_CONNECTING);
    if (video)
        video->SetDecodeFlag(_VideoDecode);
    if (fourth)
        fourth->SetDecodeFlag(_FourthDecode);
    std::string listUrl;
    bool needList = false;
    {
        std::lock_guard<std::mutex> lk(_Lock);
        _API.PrepareURL(_Settings, _StreamSettings);
        listUrl = _API.ReqURL(QUERY, REQ_RESOL_LIST);
        // A list is requested when the model uses a resolution, has a request for the list and
        // holds no list yet. Once a reply has filled it, later starts skip this step until
        // SetParams copies the model's table afresh.
        needList = _API.ResolTexts().empty() && _API.IsParamUsed(PARAM_RESOL) && !listUrl.empty() && _Model &&
                   _Model->TransportKind >= 0 && _Model->TransportKind <= 2;
    }
    if (needList) {
        _Log->Write(LOG_INFO, "Requesting resolutions list...");
        // Set before the request is posted, since the answer may arrive on another thread before
        // PostRequest returns.
        _ListPending = true;
        // The callback holds a weak pointer, so a waiting request does not keep a deleted camera
        // alive.
        std::weak_ptr<CCamera> weak = shared_from_this();
        const uint64_t generation = _StopCount;
        auto after = [weak, generation] {
            if (auto self = weak.lock())
                self->_AfterGetResolList(generation);
        };
        // A list request that gets no answer lets the camera go on without a list.
        request->PostRequest(listUrl, &_ReplyText, after, after);
        return;
    }
    {
        // No list has to be fetched, so the choice can be stored now and sent at once.
        std::lock_guard<std::mutex> lk(_Lock);
        _Apply(true);
    }
    _SendStartParams(_StopCount);
}

// Continues the start once the list request has ended, with or without an answer. A changed
// _StopCount means that the run was stopped meanwhile, and the reply is then ignored.
void CCamera::_AfterGetResolList(uint64_t generation) {
    if (generation != _StopCount)
        return;
    {
        std::lock_guard<std::mutex> lk(_Lock);
        std::string name = _API.ReqURL(PARSE, REQ_RESOL_LIST);
        // The default pattern accepts Resolution= and resolution=, each with or without an s
        // before the equals sign.
        if (name.empty())
            name = "[rR]esolutions?=";
        const std::string value = GetParamValue(_ReplyText, name);
        // A failure is logged but does not end the start: with an empty list _Apply skips the
        // resolution and the video is started without one.
        if (value.empty()) {
            _Log->Write(LOG_ERR, "in ZelIP::CCamera::_AfterGetResolList - cannot get resolutions list");
        } else {
            _API.SetResolList(value);
            if (_API.ResolTexts().empty()) {
                _Log->Write(LOG_ERR, "in ZelIP::CCamera::_AfterGetResolList - cannot create resolutions list");
            } else {
                std::string row = "Resolution list [ ";
                for (const auto& r : _API.ResolTexts())
                    row += r + " ";
                _Log->Write(LOG_OK, row + "] successfully created");
            }
        }
        // Emptied so that a later request without an answer does not find this reply again.
        _ReplyText.clear();
        // The index can be worked out only now, because it depends on the length of the list just
        // read.
        _Apply(true);
    }
    _ListPending = false;
    _SendStartParams(generation);
}

// Queues the model's settings requests and starts the video after them. _Apply(true) must have run
// before, because the URLs are filled from _StreamSettings.
void CCamera::_SendStartParams(uint64_t generation) {
    std::shared_ptr<CAsioClientBase> request;
    {
        std::lock_guard<std::mutex> lk(_Lock);
        request = _RequestIO;
        if (!request)
            return;
        _API.PrepareAllURLs(_Settings, _StreamSettings);
        request->ClearRequests();
        // Without a list there is no text to fill into the resolution request.
        if (!_API.ResolTexts().empty())
            request->AddRequest(_API.ReqURL(SET, REQ_RESOL), 200);
        request->AddRequest(_API.ReqURL(SET, REQ_COLOR), 50);
        request->AddRequest(_API.ReqURL(SET, 7), 50);
        request->AddRequest(_API.ReqURL(SET, 5), 100);
        request->AddRequest(_API.ReqURL(SET, 6), 100);
    }
    std::weak_ptr<CCamera> weak = shared_from_this();
    // The callback leads to the video start, so the camera gets its new settings before the stream
    // is opened.
    request->SendNextRequest([weak, generation] {
        if (auto self = weak.lock())
            self->_AfterSendStartParams(generation);
    });
}

// Last step of a start. It does nothing if the stream already runs or the run was stopped while
// the settings were being sent.
void CCamera::_AfterSendStartParams(uint64_t generation) {
    if (_Running || generation != _StopCount)
        return;
    std::shared_ptr<CAsioClientBase> video;
    std::string url;
    {
        std::lock_guard<std::mutex> lk(_Lock);
        if (_Destroyed)
            return;
        video = _VideoIO;
        url = _API.ReqURL(QUERY, REQ_VIDEO);
    }
    if (!video) {
        _Log->Write(LOG_ERR, "in ZelIP::CCamera::_AfterSendStartParams - _VideoIO.get() == 0");
        return;
    }
    // Set before streaming begins, so a second late callback returns at the check above.
    _Running = true;
    video->StartStreaming(url);
}

// Ends the stream but keeps the clients and the chosen settings, unlike _ReleaseClients, so
// SetStartParams can start again without SetParams. The count goes up first, which turns callbacks
// that arrive during the waits below into no-ops.
void CCamera::Stop() {
    ++_StopCount;
    _ListPending = false;
    std::shared_ptr<CAsioClientBase> request, video, fourth, command;
    {
        std::lock_guard<std::mutex> lk(_Lock);
        request = _RequestIO;
        video = _VideoIO;
        fourth = _FourthIO;
        command = _CommandIO;
    }
    if (request)
        request->WaitForShutdown();
    if (command && command != request)
        command->WaitForShutdown();
    if (video && video != request)
        video->WaitForShutdown();
    if (fourth && fourth != video)
        fourth->WaitForShutdown();
    _Running = false;
}

// Remembers the answer per flag: -1 is not looked up yet, 0 is absent, 1 is present. The table's
// text is examined once, and the copy made by SetParams starts again from the model's values.
// Needs _Lock.
bool CCamera::_HasPtzRequest(int mode, int kind, int flag) {
    int32_t& known = _API.Availability[flag];
    if (known < 0)
        known = _API.ReqURL(mode, kind).empty() ? 0 : 1;
    return known == 1;
}

// Fills the values into a copy of the URL, so the placeholders in the table remain for the next
// command. A request the model lacks is logged and skipped, and the rest of the command goes on.
void CCamera::_AddPtzRequest(int mode, int kind, const TPtzValues& values, std::vector<std::string>& out) {
    std::string text = _API.ReqURL(mode, kind);
    if (text.empty()) {
        _Log->Write(LOG_ERR, "in ZelIP::CCamera::PTZCommand - _API.ReqURL(" + ptzModeName(mode) + ", " +
                                 ptzKindName(kind) + ") is empty");
        return;
    }
    for (const auto& [key, value] : values)
        _API.SetParamValue(text, key, value);
    out.push_back(std::move(text));
}

void CCamera::PTZCommand(const TPTZCommand& c) {
    std::shared_ptr<CAsioClientBase> command;
    std::vector<std::string> texts;
    {
        // The request table is prepared on other threads: it is read under the camera's lock.
        std::lock_guard<std::mutex> lk(_Lock);
        if (_Destroyed || !_CommandIO)
            return;
        command = _CommandIO;
        const bool pan = ptzSet(c.PanSpeed), tilt = ptzSet(c.TiltSpeed), zoom = ptzSet(c.ZoomSpeed);
        // Speeds go out in the most suitable form the model has: a pan and tilt pair with zoom
        // apart, else one request for the three axes, else one request per axis. For a model with
        // the pair, pan 30, tilt 0 and zoom 5 give two requests, one with 30 and 0 and one with 5.
        if (!_HasPtzRequest(CONTINUE, REQ_PAN_TILT, kContinuePanTilt)) {
            if (!_HasPtzRequest(CONTINUE, REQ_PAN_TILT_ZOOM, kContinuePanTiltZoom)) {
                if (pan)
                    _AddPtzRequest(CONTINUE, REQ_PAN, {{PARAM_PAN_SPEED, c.PanSpeed}}, texts);
                if (tilt)
                    _AddPtzRequest(CONTINUE, REQ_TILT, {{PARAM_TILT_SPEED, c.TiltSpeed}}, texts);
                if (zoom)
                    _AddPtzRequest(CONTINUE, REQ_ZOOM, {{PARAM_ZOOM_SPEED, c.ZoomSpeed}}, texts);
            } else if (pan || tilt || zoom) {
                // One URL carries the three speeds, so an unset axis is sent as 0.
                _AddPtzRequest(CONTINUE, REQ_PAN_TILT_ZOOM,
                               {{PARAM_PAN_SPEED, ptzOr0(c.PanSpeed)},
                                {PARAM_TILT_SPEED, ptzOr0(c.TiltSpeed)},
                                {PARAM_ZOOM_SPEED, ptzOr0(c.ZoomSpeed)}},
                               texts);
            }
        } else {
            // The pair request needs both speeds; a caller that moves along one axis gives 0 for
            // the other.
            if (pan && tilt)
                _AddPtzRequest(CONTINUE, REQ_PAN_TILT,
                               {{PARAM_PAN_SPEED, c.PanSpeed}, {PARAM_TILT_SPEED, c.TiltSpeed}}, texts);
            if (zoom)
                _AddPtzRequest(CONTINUE, REQ_ZOOM, {{PARAM_ZOOM_SPEED, c.ZoomSpeed}}, texts);
        }
        if (ptzSet(c.FocusSpeed))
            _AddPtzRequest(CONTINUE, REQ_FOCUS, {{PARAM_FOCUS_SPEED, c.FocusSpeed}}, texts);
        if (ptzSet(c.IrisSpeed))
            _AddPtzRequest(CONTINUE, REQ_IRIS, {{PARAM_IRIS_SPEED, c.IrisSpeed}}, texts);

        const bool panPos = ptzSet(c.PanPos), tiltPos = ptzSet(c.TiltPos), zoomPos = ptzSet(c.ZoomPos);
        // Positions follow the same three-way choice as speeds, with their own flags, since a
        // model may combine them differently.
        if (!_HasPtzRequest(SET, REQ_PAN_TILT, kSetPanTilt)) {
            if (!_HasPtzRequest(SET, REQ_PAN_TILT_ZOOM, kSetPanTiltZoom)) {
                if (panPos)
                    _AddPtzRequest(SET, REQ_PAN, {{PARAM_PAN_POS, c.PanPos}}, texts);
                if (tiltPos)
                    _AddPtzRequest(SET, REQ_TILT, {{PARAM_TILT_POS, c.TiltPos}}, texts);
                if (zoomPos)
                    _AddPtzRequest(SET, REQ_ZOOM, {{PARAM_ZOOM_POS, c.ZoomPos}}, texts);
            } else if (panPos || tiltPos || zoomPos) {
                _AddPtzRequest(SET, REQ_PAN_TILT_ZOOM,
                               {{PARAM_PAN_POS, ptzOr0(c.PanPos)},
                                {PARAM_TILT_POS, ptzOr0(c.TiltPos)},
                                {PARAM_ZOOM_POS, ptzOr0(c.ZoomPos)}},
                               texts);
            }
        } else {
            if (panPos && tiltPos)
                _AddPtzRequest(SET, REQ_PAN_TILT, {{PARAM_PAN_POS, c.PanPos}, {PARAM_TILT_POS, c.TiltPos}}, texts);
            if (zoomPos)
                _AddPtzRequest(SET, REQ_ZOOM, {{PARAM_ZOOM_POS, c.ZoomPos}}, texts);
        }
        // Queued ahead of the recall below, so a command with both stores the present place before
        // moving away.
        if (ptzSet(c.PresetStore))
            _AddPtzRequest(SAVE, REQ_PTZPRESET, {{PARAM_PRESET_NUM, c.PresetStore}}, texts);
        if (ptzSet(c.PresetGo))
            _AddPtzRequest(GOTO, REQ_PTZPRESET, {{PARAM_PRESET_NUM, c.PresetGo}}, texts);
    }
    // A stop goes out before anything still waiting in the queue.
    if (c.PanSpeed == 0 && c.TiltSpeed == 0)
        command->ClearRequests();
    // Added after the clearing above; the other way round the stop itself would be thrown away.
    for (const auto& text : texts)
        command->AddRequest(text, 0);
    command->SendNextRequest(TFunction());
}

} // namespace ZelIP
