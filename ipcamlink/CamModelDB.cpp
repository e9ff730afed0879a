/*
 * Builds the table of camera models when the base is constructed, joining connection defaults with
 * request templates, lists and ranges. _Build registers the models one after another through
 * AddModel or AddDerivedModel and fills in the returned object, which is the same one the map
 * holds. CCamera looks a model up by id and works on its own copy of the request table, so one
 * camera's prepared URLs do not show up here. A derived entry is a copy taken at that moment,
 * which makes the order of statements within a block matter.
 */
#include "ipcamlink/CamModelDB.h"

#include <array>

namespace ZelIP {

namespace {

const char kAll[] = "Все актуальные серии";
const char kDiscontinued[] = "Снятые с производства";

// Takes triples of TParamKey number, lowest and highest value: {12, -100, 100} gives
// PARAM_PAN_SPEED the range -100 to 100. A later triple with the same key overwrites the earlier
// one.
void ranges(CCamApi& a, std::initializer_list<std::array<int, 3>> keyMinMax) {
    for (const auto& k : keyMinMax) {
        a.ParamMin[k[0]] = k[1];
        a.ParamMax[k[0]] = k[2];
    }
}

// The texts are in the model's own wording, sizes such as 640x480 or codes such as 2 or half. A
// model that gets its list here is not asked for one by CCamera::SetStartParams.
void resolutions(CCamApi& a, std::initializer_list<const char*> texts) {
    for (const char* t : texts)
        a.AddResolution(t);
}

} // namespace

// _PasswordOf is set before _Build runs, since AddModel and AddDerivedModel call it while the
// table is being built. A stored default that changes later does not reach the entries.
CCamModelDB::CCamModelDB(std::function<std::string(uint32_t)> passwordOf) : _PasswordOf(std::move(passwordOf)) {
    _Build();
}

// Makes an entry without registering it. Ports, header offset and request table keep their class
// defaults until the caller sets them.
std::shared_ptr<CCamModel> CCamModelDB::CreateModel(uint32_t id, const std::string& vendor, const std::string& series,
                                                    int32_t transportKind, const std::string& username,
                                                    const std::string& password) const {
    auto m = std::make_shared<CCamModel>();
    m->ModelID = id;
    m->Vendor = vendor;
    m->Series = series;
    m->TransportKind = transportKind;
    m->Username = username;
    m->Password = password;
    return m;
}

// Copies the whole base, credentials and request table included, then overwrites id, vendor and
// series. The base must not be null. The two are independent afterwards: a template changed in one
// stays as it was in the other.
std::shared_ptr<CCamModel> CCamModelDB::CreateDerivedModel(uint32_t id, const std::string& vendor,
                                                           const std::string& series,
                                                           const std::shared_ptr<CCamModel>& base) const {
    auto m = std::make_shared<CCamModel>(*base);
    m->ModelID = id;
    m->Vendor = vendor;
    m->Series = series;
    return m;
}

// Registers the entry before its request table is filled, so the caller completes it through the
// returned pointer. The id has to be new: a second use would replace the map entry but add another
// place to _Order, and Ids() would then be longer than Count().
std::shared_ptr<CCamModel> CCamModelDB::AddModel(uint32_t id, const std::string& vendor, const std::string& series,
                                                 int32_t transportKind, const std::string& username) {
    // Calling an empty std::function throws, so a base built without passwordOf gets empty
    // passwords instead.
    const std::string password = _PasswordOf ? _PasswordOf(id) : std::string();
    auto m = CreateModel(id, vendor, series, transportKind, username, password);
    _Models[id] = m;
    _Order.push_back(id);
    return m;
}

std::shared_ptr<CCamModel> CCamModelDB::AddDerivedModel(uint32_t id, const std::string& vendor,
                                                        const std::string& series,
                                                        const std::shared_ptr<CCamModel>& base) {
    auto m = CreateDerivedModel(id, vendor, series, base);
    // The copy came with the base's password; the lookup by the new id replaces it, even when the
    // answer is empty.
    if (_PasswordOf)
        m->Password = _PasswordOf(id);
    _Models[id] = m;
    _Order.push_back(id);
    return m;
}

// Gives null for an unknown id. The caller shares the stored object, so a change made through the
// pointer is seen by later callers.
std::shared_ptr<CCamModel> CCamModelDB::GetModel(uint32_t id) const {
    const auto it = _Models.find(id);
    return it == _Models.end() ? nullptr : it->second;
}

// The order of the blocks is the order that Ids() reports. CCamera takes an empty ReqURL as the
// sign that a model lacks a PTZ request, so leaving a template out is how an entry says so.
void CCamModelDB::_Build() {
    // Host and ports belong to a camera's settings, not to its model, so the templates keep them
    // as placeholders.
    const std::string H = "http://<HOST>:<PORT_HTTP>";
    const std::string R = "rtsp://<HOST>:<PORT_RTSP>";
    const std::string axisResolList = H + "/axis-cgi/admin/param.cgi?action=list&group=Properties.Image.Resolution";

    // 1 Axis, all current series.
    auto axis = AddModel(0x529CB32F, "Axis", kAll, 2, "root");
    {
        auto& a = axis->API;
        // Keys 12 to 16 are the speeds, 7 to 11 the positions, 0 the channel and 17 the preset
        // number, here 1 to 32.
        ranges(a, {{0, 1, 16}, {12, -100, 100}, {13, -100, 100}, {14, -100, 100}, {15, -100, 100}, {16, -100, 100},
                   {7, -180, 180}, {8, -180, 180}, {9, 1, 9999}, {10, 1, 9999}, {11, 1, 9999}, {17, 1, 32}});
        a.SpeedDecimals = 0;
        a.PositionDecimals = 1;
        a.AddColour("0");
        a.AddColour("1");
        // Codec names are keyed by number and not by place, so the numbers may have gaps: 0 and 2
        // here.
        a.SetVideoCodecName(0, "jpeg");
        a.SetVideoCodecName(2, "h264");
        // No PARSE template goes with this request, so CCamera::_AfterGetResolList searches the
        // reply with its own default pattern.
        a.SetReqURL(QUERY, REQ_RESOL_LIST, axisResolList);
        a.SetReqURL(QUERY, REQ_VIDEO,
                    R + "/axis-media/media.amp?videocodec=<VIDEO_DEC>&resolution=<RESOL>&color=<COLOR>&camera=<CHAN>");
        // With a pan and tilt pair but no three-axis CONTINUE request, PTZCommand sends the zoom
        // speed as a request of its own.
        a.SetReqURL(CONTINUE, REQ_PAN_TILT, H + "/axis-cgi/com/ptz.cgi?continuouspantiltmove=<PAN_SPEED>,<TILT_SPEED>");
        a.SetReqURL(CONTINUE, REQ_ZOOM, H + "/axis-cgi/com/ptz.cgi?continuouszoommove=<ZOOM_SPEED>");
        a.SetReqURL(CONTINUE, REQ_IRIS, H + "/axis-cgi/com/ptz.cgi?continuousirismove=<IRIS_SPEED>");
        a.SetReqURL(CONTINUE, REQ_FOCUS, H + "/axis-cgi/com/ptz.cgi?continuousfocusmove=<FOCUS_SPEED>");
        a.SetReqURL(SET, REQ_PAN_TILT_ZOOM, H + "/axis-cgi/com/ptz.cgi?pan=<PAN_POS>&tilt=<TILT_POS>&zoom=<ZOOM_POS>");
        a.SetReqURL(SAVE, REQ_PTZPRESET, H + "/axis-cgi/com/ptz.cgi?setserverpresetno=<PRESET_NUM>");
        a.SetReqURL(GOTO, REQ_PTZPRESET, H + "/axis-cgi/com/ptz.cgi?gotoserverpresetno=<PRESET_NUM>");
    }
    // 2 Axis, discontinued.
    {
        // Starts from the complete table of the entry above, so ranges, colours, PTZ and preset
        // requests carry over; what differs is set below.
        auto m = AddDerivedModel(0x2F328CEA, "Axis", kDiscontinued, axis);
        // Kind 0 makes CCamera fetch video over HTTP, so the inherited RTSP template has to give
        // way to the HTTP one below.
        m->TransportKind = 0;
        m->HeaderOffset = 50;
        m->API.ClearVideoCodecNames();
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/axis-cgi/mjpg/video.cgi?resolution=<RESOL>&color=<COLOR>&camera=<CHAN>");
    }
    // 3 ViDigi.
    {
        auto m = AddModel(0x821F8BE7, "ViDigi", kAll, 2, "admin");
        m->HeaderOffset = 18;
        m->API.SetReqURL(QUERY, REQ_RESOL_LIST, H + "/GetCameraType.cgi");
        // Not a URL: this is the name that _AfterGetResolList looks for in the reply to the list
        // request. The placeholder lets the name differ by stream.
        m->API.SetReqURL(PARSE, REQ_RESOL_LIST, "Resolution<STREAM>");
        // CH=0 is fixed in the text, so the camera's ChanNum plays no part in this request.
        m->API.SetReqURL(SET, REQ_RESOL, H + "/SetMultimedia.cgi?CH=0&Resolution=<RESOL>");
        m->API.SetReqURL(QUERY, REQ_VIDEO, R + "/");
    }
    // 4 Messoa CMOS.
    {
        auto m = AddModel(0xD389B3FA, "Messoa", "CMOS", 0, "admin");
        m->HeaderOffset = 80;
        ranges(m->API, {{0, 1, 8}});
        m->API.SetReqURL(QUERY, REQ_RESOL_LIST, axisResolList);
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/axis-cgi/mjpg/video.cgi?resolution=<RESOL>&color=<COLOR>&camera=<CHAN>");
    }
    // 5 Messoa CCD.
    {
        auto m = AddModel(0x9012DD3B, "Messoa", "CCD", 0, "admin");
        m->HeaderOffset = 50;
        // These are the camera's own codes. The chosen one goes out in the SET request below,
        // while the video URL carries no resolution at all.
        resolutions(m->API, {"2", "3", "5"});
        m->API.SetReqURL(SET, REQ_RESOL,
                         H + "/cgi-bin/admin/param.cgi?type=Set&Image.Compression.Resolution=<RESOL>&Image.Compression.Rate=1");
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/cgi-bin/mjpg/getstream.cgi");
    }
    // 6 Arecont, 7 GANZ.
    {
        auto m = AddModel(0xB6271FD7, "Arecont", kAll, 0, "");
        m->HeaderOffset = 0;
        resolutions(m->API, {"half", "full"});
        m->API.SetReqURL(QUERY, REQ_VIDEO,
                         H + "/mjpeg?res=<RESOL>&x0=0&y0=0&x1=<REQ_ROI_WIDTH>&y1=<REQ_ROI_HEIGHT>&doublescan=1");
        // Copied after the last change to m, so this entry has the full table; a call on m placed
        // below this line would not reach it.
        AddDerivedModel(0x133B34F9, "GANZ", kAll, m);
    }
    // 8 Mobotix.
    {
        auto m = AddModel(0x20C34D90, "Mobotix", kAll, 0, "admin");
        m->HeaderOffset = 50;
        m->API.SetVideoCodecName(0, "full");
        m->API.SetVideoCodecName(3, "MxPEG");
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/control/faststream.jpg?stream=<VIDEO_DEC>&fps=0");
    }
    // 9 Brickcom.
    {
        auto m = AddModel(0xC896E77F, "Brickcom", kAll, 0, "admin");
        m->HeaderOffset = 50;
        // SetParams hands this flag to both HTTP clients it makes for a kind 0 model.
        m->UsePost = true;
        m->API.SetReqURL(QUERY, REQ_RESOL_LIST, H + "/cgi-bin/capability.cgi?action=getResolutions");
        // Width and height go in as two numbers, so a 1280x720 resolution is split for this
        // request. The c2 fields and the video URL below both name channel 2 and have to be
        // changed together.
        m->API.SetReqURL(SET, REQ_RESOL,
                         H + "/cgi-bin/channels.cgi?action=updateAll&c2VideoFormatCodecType=MJPEG"
                             "&c2VideoFormatConstantBitrate=0&c2VideoFormatFrameRate=30"
                             "&c2VideoFormatResolutionWidth=<RESOL_WIDTH>&c2VideoFormatResolutionHeight=<RESOL_HEIGHT>");
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/channel2");
    }
    // 10 to 13 Evidence APIX-Box and its relatives.
    {
        // Kind 1 gets no command client in CCamera, so PTZCommand returns at once for this entry
        // and its three copies.
        auto m = AddModel(0x80012FE7, "Evidence", "APIX-Box/M1", 1, "admin");
        m->API.SetVideoCodecName(0, "jpeg");
        m->API.SetVideoCodecName(2, "h264");
        m->API.SetReqURL(QUERY, REQ_VIDEO, R + "/<VIDEO_DEC>");
        AddDerivedModel(0xAA023E11, "Evidence", "APIX-Box/M2", m);
        AddDerivedModel(0x9123F7AC, "EverFocus", kAll, m);
        AddDerivedModel(0x1AE93247, "Vidau", kAll, m);
    }
    // 14 Evidence APIX-Dome/M2.
    {
        auto m = AddModel(0x100EBB77, "Evidence", "APIX-Dome/M2", 2, "Admin");
        // Streams are named by text here rather than by number; the second one gives the path /v2.
        m->API.AddStream("");
        m->API.AddStream("v2");
        m->API.SetReqURL(QUERY, REQ_RESOL_LIST, H + "/GetCameraType.cgi");
        m->API.SetReqURL(SET, REQ_RESOL, H + "/SetMultimedia.cgi?CH=0&Resolution=<RESOL>");
        m->API.SetReqURL(PARSE, REQ_RESOL_LIST, "Resolution<STREAM>");
        m->API.SetReqURL(QUERY, REQ_VIDEO, R + "/<STREAM>");
    }
    // 15 to 18 Beward.
    {
        auto m = AddModel(0x913E11DC, "Beward", "N Series", 0, "admin");
        m->HeaderOffset = 50;
        m->API.SetReqURL(QUERY, REQ_RESOL_LIST, H + "/cgi-bin/view/param?action=list&group=Properties.Image.Resolution");
        m->API.SetReqURL(SET, REQ_RESOL, H + "/cgi-bin/admin/param?action=update&Image.I0.MJPEG.Resolution=<RESOL>");
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/video.mjpg");
    }
    {
        auto m = AddModel(0x34DE912B, "Beward", "BD Series", 1, "admin");
        // Same codec names and URL shape as entry 0x80012FE7, but built separately, so a change
        // there does not reach this one.
        m->API.SetVideoCodecName(0, "jpeg");
        m->API.SetVideoCodecName(2, "h264");
        m->API.SetReqURL(QUERY, REQ_VIDEO, R + "/<VIDEO_DEC>");
    }
    // The map also holds the new object, so it outlives the temporary pointer used for the chained
    // call.
    AddModel(0x71100EB0, "Beward", "B10xx, B2.9xx", 1, "admin")->API.SetReqURL(QUERY, REQ_VIDEO, R + "/");
    AddModel(0xE00DBAA1, "Beward", "B1014", 1, "admin")->API.SetReqURL(QUERY, REQ_VIDEO, R + "/av<CHAN>_<STREAM>");
    // 19, 20 D-Link.
    {
        auto m = AddModel(0xBE7F81AC, "D-Link", "DCS-2xxx and above", 0, "admin");
        m->HeaderOffset = 60;
        // Key 1 is the stream, so profileid runs from 1 to 4.
        ranges(m->API, {{1, 1, 4}});
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/video/mjpg.cgi?profileid=<STREAM>");
    }
    {
        auto m = AddModel(0x1B0F7735, "D-Link", "DCS-9xx", 0, "admin");
        m->HeaderOffset = 11;
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/mjpeg.cgi");
    }
    // 21 MicroDigital: channels and streams count from 0.
    {
        auto m = AddModel(0x573E92DA, "MicroDigital", kAll, 2, "root");
        // Just the upper ends are written here; ranges() would set a lower end as well.
        m->API.ParamMax[0] = 4;
        m->API.ParamMax[1] = 4;
        resolutions(m->API, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
        m->API.SetReqURL(SET, REQ_RESOL,
                         H + "/cgi-bin/admin/fwcamset.cgi?FwModId=0&PortId=<CHAN>&ImgSize=<RESOL>&FwCgiVer=0x0001");
        m->API.SetReqURL(SET, REQ_COLOR,
                         H + "/cgi-bin/admin/FwModId=0&fwcamset.cgi?PortId=<CHAN>&ColorMode=<COLOR>&FwCgiVer=0x0001");
        m->API.SetReqURL(QUERY, REQ_VIDEO, R + "/cam<CHAN>_<STREAM>");
    }
    // 22 Hikvision.
    {
        auto m = AddModel(0xE90BA231, "Hikvision", kAll, 1, "admin");
        // Channels 1 to 4 give the paths ch1 to ch4.
        ranges(m->API, {{0, 1, 4}});
        m->API.SetReqURL(QUERY, REQ_VIDEO, R + "/h264/ch<CHAN>");
    }
    // 23, 24 Samsung.
    AddModel(0xBC567E23, "Samsung", "iPOLiS", 1, "admin")->API.SetReqURL(QUERY, REQ_VIDEO, R + "/profile<STREAM>/media.smp");
    {
        auto m = AddModel(0x93123D2E, "Samsung", "Techwin", 0, "admin");
        m->HeaderOffset = 50;
        m->API.SetReqURL(QUERY, REQ_RESOL_LIST, H + "/public/stw.cgi?function=profile&resolution");
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/public/video.cgi?ch=<STREAM>&resolution=<RESOL>");
    }
    // 25 Compro.
    {
        auto m = AddModel(0x834E92B1, "Compro", kAll, 2, "admin");
        ranges(m->API, {{1, 1, 2}});
        // This entry has no list request, so the sizes a user can choose from are the ones named
        // here.
        resolutions(m->API, {"160x120", "320x240", "640x480", "1280x1024"});
        m->API.SetReqURL(SET, REQ_RESOL,
                         H + "/cgi-bin/admin/param.cgi?Action=Update&Group=Video&Stream=S2&Resolution=<RESOL>"
                             "&Compression=9&FPS=30&DynamicFPS=100");
        m->API.SetReqURL(QUERY, REQ_VIDEO, R + "/medias<STREAM>");
    }
    // 26 Maverick.
    {
        auto m = AddModel(0xAA03F23E, "Maverick", kAll, 0, "admin");
        m->HeaderOffset = 50;
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/videostream.cgi");
    }
    // 27 LTV LUIS.
    {
        auto m = AddModel(0xBE9923CA, "LTV LUIS", kAll, 1, "ADMIN");
        // The texts become the last part of the path: /live/main and /live/second.
        m->API.AddStream("main");
        m->API.AddStream("second");
        m->API.SetReqURL(QUERY, REQ_VIDEO, R + "/live/<STREAM>");
    }
    // 28 Etrovision.
    {
        auto m = AddModel(0x87BE5231, "Etrovision", kAll, 1, "root");
        ranges(m->API, {{1, 1, 2}});
        m->API.SetReqURL(QUERY, REQ_VIDEO, R + "/rtpvideo<STREAM>.sdp");
    }
    // 29 Panasonic.
    {
        auto m = AddModel(0x92F23AA1, "Panasonic", kAll, 2, "admin");
        auto& a = m->API;
        // Zoom speed has a far narrower range than pan and tilt, -4 to 4 against -256 to 256, so
        // the limits cannot be shared between the axes.
        ranges(a, {{1, 1, 2}, {12, -256, 256}, {13, -256, 256}, {14, -4, 4}, {17, 1, 64}});
        a.SpeedDecimals = 0;
        a.PositionDecimals = 1;
        a.InvertTilt = true;
        a.SetReqURL(QUERY, REQ_VIDEO, R + "/MediaInput/h264/stream_<STREAM>");
        // Pan, tilt and zoom share one request, so PTZCommand writes 0 for a speed the caller left
        // unset: zoom 2 alone goes out with pan 0 and tilt 0.
        a.SetReqURL(CONTINUE, REQ_PAN_TILT_ZOOM,
                    H + "/cgi-bin/directctrl?rpan=<PAN_SPEED>&rtilt=<TILT_SPEED>&rzoom=<ZOOM_SPEED>");
        a.SetReqURL(SAVE, REQ_PTZPRESET, H + "/cgi-bin/camposiset=<PRESET_NUM>");
        a.SetReqURL(GOTO, REQ_PTZPRESET, H + "/cgi-bin/camctrl=<PRESET_NUM>");
    }
    // 30 MOXA.
    {
        auto m = AddModel(0xC832F01B, "MOXA", "MJPEG stream", 0, "admin");
        m->HeaderOffset = 50;
        ranges(m->API, {{0, 1, 2}});
        m->API.SetReqURL(QUERY, REQ_VIDEO, H + "/moxa-cgi/mjpeg.cgi?channel=<CHAN>");
    }
}

} // namespace ZelIP
