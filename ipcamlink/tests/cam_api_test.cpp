/*
 * Checks CCamApi without a camera: how it turns a caller's numbers into URL text, reads resolution
 * lists and fills request templates. Each test makes its own CCamApi objects, so ranges, lists and
 * templates set in one cannot reach another.
 */
#include "ipcamlink/CamApi.h"

#include <gtest/gtest.h>

namespace {

TCamRegParams settings(int chan, int stream) {
    TCamRegParams r;
    r.IPAddress = "10.0.0.7";
    r.ChanNum = chan;
    r.StreamNum = stream;
    return r;
}

TStartParams streamSettings(uint8_t colour = 1, int resol = 0) {
    TStartParams p{};
    p.Color = colour;
    p.ResolNum = resol;
    p.Param3 = 30;
    return p;
}

} // namespace

TEST(CamApi, PtzValuesFollowRangesAndDecimals) {
    CCamApi a;
    a.ParamMin[PARAM_PAN_SPEED] = -100;
    a.ParamMax[PARAM_PAN_SPEED] = 100;
    a.ParamMin[PARAM_PAN_POS] = -180;
    a.ParamMax[PARAM_PAN_POS] = 180;
    a.ParamMin[PARAM_ZOOM_POS] = 1;
    struct Case {
        int key, value;
        const char* text;
    };
    // Full scale is 10000: in a range of -100 to 100, 5000 gives 50, and 33 gives 0.33, which a
    // speed writes as 0. A position keeps one decimal: -1234 with a limit of 180 is -22.212, kept
    // as -22.2, which a float shows in nine digits as -22.2000008. The preset number passes
    // unscaled.
    for (const Case& c : {Case{PARAM_PAN_SPEED, 5000, "50"}, Case{PARAM_PAN_SPEED, -10000, "-100"},
                          Case{PARAM_PAN_SPEED, 33, "0"}, Case{PARAM_PAN_POS, 2500, "45"},
                          Case{PARAM_PAN_POS, -1234, "-22.2000008"}, Case{PARAM_PRESET_NUM, 7, "7"}}) {
        std::string url = c.key == PARAM_PRESET_NUM ? "x=<PRESET_NUM>" : c.key == PARAM_PAN_POS ? "x=<PAN_POS>"
                                                                                                 : "x=<PAN_SPEED>";
        ASSERT_TRUE(a.SetParamValue(url, c.key, c.value));
        EXPECT_EQ(url, std::string("x=") + c.text);
    }
    std::string zoom = "z=<ZOOM_POS>";
    // A refused value must leave the placeholder in place, so the text is checked as well as the
    // result.
    EXPECT_FALSE(a.SetParamValue(zoom, PARAM_ZOOM_POS, -5));
    EXPECT_EQ(zoom, "z=<ZOOM_POS>");
    a.InvertTilt = true;
    a.ParamMin[PARAM_TILT_SPEED] = -100;
    a.ParamMax[PARAM_TILT_SPEED] = 100;
    std::string tilt = "t=<TILT_SPEED>";
    ASSERT_TRUE(a.SetParamValue(tilt, PARAM_TILT_SPEED, 5000));
    // InvertTilt turns the 50 that this range would give into -50.
    EXPECT_EQ(tilt, "t=-50");
}

TEST(CamApi, ResolutionListsFromCameraAnswers) {
    CCamApi a;
    ASSERT_TRUE(a.SetResolList("1280x1024,640x480,160x120,320x240"));
    // The entries come out in the reverse of the camera's order and without 160x120; widths and
    // heights share the index of the texts.
    EXPECT_EQ(a.ResolTexts(), (std::vector<std::string>{"320x240", "640x480", "1280x1024"}));
    EXPECT_EQ(a.ResolWidths(), (std::vector<uint16_t>{320, 640, 1280}));
    EXPECT_EQ(a.ResolHeights(), (std::vector<uint16_t>{240, 480, 1024}));
    CCamApi named;
    ASSERT_TRUE(named.SetResolList("half full"));
    // A second answer is added to the first, so both names appear twice.
    ASSERT_TRUE(named.SetResolList("half full"));
    EXPECT_EQ(named.ResolTexts(), (std::vector<std::string>{"full", "half", "full", "half"}));
    EXPECT_FALSE(named.SetResolList(""));
    EXPECT_FALSE(named.SetResolList(",;"));
}

TEST(CamApi, SubstitutionOfChannelsStreamsAndValues) {
    CCamApi a;
    a.ParamMin[PARAM_CHAN] = 1;
    a.AddStream("");
    a.AddStream("v2");
    a.SetReqURL(QUERY, REQ_VIDEO, "rtsp://<HOST>:<PORT_RTSP>/c<CHAN>/<STREAM>");
    a.SetReqURL(QUERY, REQ_RESOL_LIST, "http://<HOST>/list?user=<USERNAME>&pw=<PASSWORD>&c=<COLOR>");
    EXPECT_EQ(a.ReqURL(QUERY, REQ_VIDEO), ""); // not prepared yet
    TCamRegParams s = settings(3, 2);
    s.Username = "ad min";
    s.Password = "p&w=<PASSWORD>";
    a.PrepareAllURLs(s, streamSettings());
    // The channel counts up from the minimum: 3 - 1 + 1 gives c3 here, while b below sets no
    // minimum and gets x2. Stream 2 is the second one added.
    EXPECT_EQ(a.ReqURL(QUERY, REQ_VIDEO), "rtsp://10.0.0.7:554/c3/v2");
    // Values enter the URL percent-encoded and cannot bring a placeholder back in.
    EXPECT_EQ(a.ReqURL(QUERY, REQ_RESOL_LIST), "http://10.0.0.7/list?user=ad%20min&pw=p%26w%3D%3CPASSWORD%3E&c=1");
    EXPECT_TRUE(a.IsParamUsed(PARAM_CHAN));
    EXPECT_FALSE(a.IsParamUsed(PARAM_RESOL));
    CCamApi b;
    b.AddColour("0");
    b.AddColour("1");
    b.SetReqURL(QUERY, REQ_VIDEO, "x<CHAN>c<COLOR><NONE>");
    b.PrepareAllURLs(settings(3, 1), streamSettings(1));
    EXPECT_EQ(b.ReqURL(QUERY, REQ_VIDEO), "x2c1<NONE>");
}
