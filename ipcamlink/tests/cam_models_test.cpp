// The camera model base: for each model, the exact URLs and request texts a camera sends.
#include "ipcamlink/CamModelDB.h"
#include "ipcamlink/ReqBuilder.h"

#include <gtest/gtest.h>

using ZelIP::CCamModelDB;

namespace {

// One row of the table: the settings to apply, then the texts expected from them. Channel and
// stream count from 1, as a caller gives them. The field url holds whatever ReqURL returns for the
// mode and kind, which for PARSE is a name to look for in a reply and not an address. A null
// request means that only url is compared.
struct ModelCase {
    uint32_t id;
    int chan, stream;
    const char* resolAnswer; // the camera's resolution list, or null
    int mode, kind;
    const char* url;
    const char* request; // the HTTP request text (GET, or POST for a model that posts), or null
};

// Rows differ in what they pin down. With "640x480,320x240" as the answer, 0x2F328CEA asks for
// 320x240, the last entry, since lists are kept in reverse; without an answer 0x529CB32F keeps
// <RESOL> in its URL. Channel numbering depends on the model: channel 2 becomes camera=2 for
// 0x529CB32F but PortId=1 for 0x573E92DA. Pan, tilt and preset placeholders stay, because
// PrepareAllURLs has no values for them. In the request texts the port is left out of both the
// request line and the Host header.
const ModelCase kCases[] = {
    {0x529CB32F, 2, 1, nullptr, QUERY, REQ_VIDEO,
     "rtsp://10.0.0.7:554/axis-media/media.amp?videocodec=jpeg&resolution=<RESOL>&color=1&camera=2", nullptr},
    {0x529CB32F, 2, 1, nullptr, QUERY, REQ_RESOL_LIST,
     "http://10.0.0.7:80/axis-cgi/admin/param.cgi?action=list&group=Properties.Image.Resolution",
     "GET /axis-cgi/admin/param.cgi?action=list&group=Properties.Image.Resolution HTTP/1.0\r\n"
     "User-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0x2F328CEA, 2, 1, "640x480,320x240", QUERY, REQ_VIDEO,
     "http://10.0.0.7:80/axis-cgi/mjpg/video.cgi?resolution=320x240&color=1&camera=2",
     "GET /axis-cgi/mjpg/video.cgi?resolution=320x240&color=1&camera=2 HTTP/1.0\r\nUser-Agent: ZEL QX\r\n"
     "Host: 10.0.0.7\r\n\r\n"},
    {0x2F328CEA, 1, 1, nullptr, CONTINUE, REQ_PAN_TILT,
     "http://10.0.0.7:80/axis-cgi/com/ptz.cgi?continuouspantiltmove=<PAN_SPEED>,<TILT_SPEED>", nullptr},
    {0x821F8BE7, 1, 2, nullptr, PARSE, REQ_RESOL_LIST, "Resolution1", nullptr},
    {0xD389B3FA, 2, 1, "640x480", QUERY, REQ_VIDEO,
     "http://10.0.0.7:80/axis-cgi/mjpg/video.cgi?resolution=640x480&color=1&camera=2",
     "GET /axis-cgi/mjpg/video.cgi?resolution=640x480&color=1&camera=2 HTTP/1.0\r\nUser-Agent: ZEL QX\r\n"
     "Host: 10.0.0.7\r\n\r\n"},
    {0x9012DD3B, 1, 1, nullptr, SET, REQ_RESOL,
     "http://10.0.0.7:80/cgi-bin/admin/param.cgi?type=Set&Image.Compression.Resolution=2&Image.Compression.Rate=1",
     "GET /cgi-bin/admin/param.cgi?type=Set&Image.Compression.Resolution=2&Image.Compression.Rate=1 HTTP/1.0\r\n"
     "User-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0x133B34F9, 1, 1, nullptr, QUERY, REQ_VIDEO,
     "http://10.0.0.7:80/mjpeg?res=half&x0=0&y0=0&x1=0&y1=0&doublescan=1",
     "GET /mjpeg?res=half&x0=0&y0=0&x1=0&y1=0&doublescan=1 HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0x20C34D90, 1, 1, nullptr, QUERY, REQ_VIDEO, "http://10.0.0.7:80/control/faststream.jpg?stream=full&fps=0",
     "GET /control/faststream.jpg?stream=full&fps=0 HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0xC896E77F, 1, 1, nullptr, QUERY, REQ_RESOL_LIST,
     "http://10.0.0.7:80/cgi-bin/capability.cgi?action=getResolutions",
     "POST /cgi-bin/capability.cgi?action=getResolutions HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0xC896E77F, 1, 1, "1280x720,640x360", SET, REQ_RESOL,
     "http://10.0.0.7:80/cgi-bin/channels.cgi?action=updateAll&c2VideoFormatCodecType=MJPEG"
     "&c2VideoFormatConstantBitrate=0&c2VideoFormatFrameRate=30&c2VideoFormatResolutionWidth=640"
     "&c2VideoFormatResolutionHeight=360",
     nullptr},
    {0xAA023E11, 1, 1, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/jpeg", nullptr},
    {0x100EBB77, 1, 1, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/", nullptr},
    {0x100EBB77, 1, 2, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/v2", nullptr},
    {0x913E11DC, 1, 1, nullptr, QUERY, REQ_VIDEO, "http://10.0.0.7:80/video.mjpg",
     "GET /video.mjpg HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0xE00DBAA1, 3, 2, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/av2_1", nullptr},
    {0xBE7F81AC, 1, 2, nullptr, QUERY, REQ_VIDEO, "http://10.0.0.7:80/video/mjpg.cgi?profileid=2",
     "GET /video/mjpg.cgi?profileid=2 HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0x1B0F7735, 1, 1, nullptr, QUERY, REQ_VIDEO, "http://10.0.0.7:80/mjpeg.cgi",
     "GET /mjpeg.cgi HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0x573E92DA, 1, 1, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/cam0_0", nullptr},
    {0x573E92DA, 2, 1, nullptr, SET, REQ_COLOR,
     "http://10.0.0.7:80/cgi-bin/admin/FwModId=0&fwcamset.cgi?PortId=1&ColorMode=1&FwCgiVer=0x0001", nullptr},
    {0xE90BA231, 2, 1, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/h264/ch2", nullptr},
    {0xBC567E23, 1, 1, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/profile0/media.smp", nullptr},
    {0x93123D2E, 1, 1, "800x600", QUERY, REQ_VIDEO, "http://10.0.0.7:80/public/video.cgi?ch=0&resolution=800x600",
     "GET /public/video.cgi?ch=0&resolution=800x600 HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0x834E92B1, 1, 1, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/medias1", nullptr},
    {0xAA03F23E, 1, 1, nullptr, QUERY, REQ_VIDEO, "http://10.0.0.7:80/videostream.cgi",
     "GET /videostream.cgi HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
    {0xBE9923CA, 1, 2, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/live/second", nullptr},
    {0x87BE5231, 1, 1, nullptr, QUERY, REQ_VIDEO, "rtsp://10.0.0.7:554/rtpvideo1.sdp", nullptr},
    {0x92F23AA1, 1, 1, nullptr, GOTO, REQ_PTZPRESET, "http://10.0.0.7:80/cgi-bin/camctrl=<PRESET_NUM>", nullptr},
    {0xC832F01B, 2, 1, nullptr, QUERY, REQ_VIDEO, "http://10.0.0.7:80/moxa-cgi/mjpeg.cgi?channel=2",
     "GET /moxa-cgi/mjpeg.cgi?channel=2 HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n"},
};

} // namespace

TEST(CamModels, RequestTextsOfEachModel) {
    const CCamModelDB db;
    for (const auto& c : kCases) {
        // The hex setting of the stream persists, so it is switched back before mode and kind,
        // which are plain decimal numbers.
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " mode " << std::dec << c.mode << " kind " << c.kind);
        auto model = db.GetModel(c.id);
        // An unknown id ends the whole test here, before the null pointer is used, and the rows
        // after it are not checked.
        ASSERT_NE(model, nullptr);
        // A copy, because SetResolList adds to the list and PrepareAllURLs fills in the settings.
        // Several rows use the same model, such as 0xC896E77F with and without an answer, and each
        // has to start from the model as stored.
        CCamApi api = model->API;
        if (c.resolAnswer) {
            // Comes before PrepareAllURLs, which takes the resolution for the URL from this list.
            ASSERT_TRUE(api.SetResolList(c.resolAnswer));
        }
        TCamRegParams s;
        s.IPAddress = "10.0.0.7";
        s.ChanNum = c.chan;
        s.StreamNum = c.stream;
        // Zeroing leaves ResolNum at 0, which selects the first entry of the stored list:
        // "1280x720,640x360" is kept with 640x360 in front, so that row expects width 640 and
        // height 360.
        TStartParams start{};
        start.Color = 1;
        start.Param3 = 30;
        api.PrepareAllURLs(s, start);
        const std::string url = api.ReqURL(c.mode, c.kind);
        EXPECT_EQ(url, c.url);
        if (c.request) {
            CReqBuilder builder(nullptr);
            TReqParams p;
            // The method comes from the model and not from the row, so a wrong UsePost shows up as
            // a different first word in the request text.
            p.ReqKind = model->UsePost ? REQ_POST : REQ_GET;
            p.URL = url;
            EXPECT_EQ(builder.BuildReq(p), c.request);
        }
    }
}

TEST(CamModels, BaseHoldsThirtyModelsAndDerivedOnesDifferOnlyInName) {
    const CCamModelDB db;
    EXPECT_EQ(db.Count(), 30u);
    EXPECT_EQ(db.GetModel(0x12345678), nullptr);
    // Ids above 0x7FFFFFFF turn negative when held as a signed 32-bit number. This one becomes
    // -2111861785, and the cast back has to find the same model.
    EXPECT_EQ(db.GetModel(static_cast<uint32_t>(static_cast<int32_t>(0x821F8BE7)))->Vendor, "ViDigi");
    const auto base = db.GetModel(0x80012FE7);
    // The three ids are compared with 0x80012FE7 by transport kind and video URL. Both copies get
    // the same settings, so a difference in the URL can only come from the models themselves.
    // Other requests are not compared.
    for (uint32_t id : {0xAA023E11u, 0x9123F7ACu, 0x1AE93247u}) {
        const auto m = db.GetModel(id);
        EXPECT_EQ(m->TransportKind, base->TransportKind);
        TCamRegParams s;
        s.IPAddress = "1.2.3.4";
        CCamApi a = m->API, b = base->API;
        a.PrepareAllURLs(s, TStartParams{});
        b.PrepareAllURLs(s, TStartParams{});
        EXPECT_EQ(a.ReqURL(QUERY, REQ_VIDEO), b.ReqURL(QUERY, REQ_VIDEO));
    }
    // This model's video URL in the table is an http one, which goes with transport kind 0 and its
    // own part-header offset.
    const auto axisOld = db.GetModel(0x2F328CEA);
    EXPECT_EQ(axisOld->TransportKind, 0);
    EXPECT_EQ(axisOld->HeaderOffset, 50);
    EXPECT_TRUE(db.GetModel(0xC896E77F)->UsePost);
}

TEST(CamModels, DefaultPasswordsComeFromSettings) {
    const CCamModelDB without;
    EXPECT_EQ(without.GetModel(0xE90BA231)->Password, "");
    // The callback is asked by model id and supplies only the password; the user name checked
    // below comes from the model base itself.
    const CCamModelDB with([](uint32_t id) { return id == 0xE90BA231 ? std::string("stored") : std::string(); });
    EXPECT_EQ(with.GetModel(0xE90BA231)->Password, "stored");
    EXPECT_EQ(with.GetModel(0xE90BA231)->Username, "admin");
}
