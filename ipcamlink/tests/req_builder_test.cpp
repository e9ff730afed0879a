/*
 * Checks the request text that CReqBuilder::BuildReq makes from a TReqParams, for HTTP and RTSP,
 * with and without authorisation. The builder carries state from one call to the next: the CSeq
 * number and the count of uses of a nonce. The order of calls within a test therefore matters, and
 * each test starts with its own builder. The digest tests work out the expected response with
 * Md5Hex.
 */
#include "ipcamlink/ReqBuilder.h"
#include "ipcamlink/TextCodecs.h"

#include <gtest/gtest.h>

#include <regex>

TEST(ReqBuilder, HttpAndRtspRequestTexts) {
    CReqBuilder b(nullptr);
    TReqParams p;
    p.ReqKind = REQ_GET;
    p.URL = "http://10.0.0.7/axis-cgi/mjpg/video.cgi?resolution=640x480&color=1&camera=1";
    // HTTP puts only the path and query on the request line; the host moves to its own header.
    EXPECT_EQ(b.BuildReq(p), "GET /axis-cgi/mjpg/video.cgi?resolution=640x480&color=1&camera=1 HTTP/1.0\r\n"
                             "User-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n\r\n");
    p.ConnectionClose = true;
    p.ReqKind = REQ_POST;
    p.AuthKind = AUTH_BASIC;
    p.URL = "http://10.0.0.7:8080/";
    EXPECT_EQ(b.BuildReq(p), "POST  HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\nConnection: close\r\n"
                             "Authorization: Basic Og==\r\n\r\n");

    TReqParams r;
    r.ReqKind = REQ_OPTIONS;
    r.URL = "rtsp://10.0.0.7:554/axis-media/media.amp";
    // The two HTTP requests before this one took no number, so the first RTSP request gets 1.
    EXPECT_NE(b.BuildReq(r).find("CSeq: 1\r\n"), std::string::npos);
    r.ReqKind = REQ_DESCRIBE;
    r.URL = "rtsp://10.0.0.7:554/axis-media/media.amp?videocodec=h264&resolution=640x480";
    // Unlike HTTP, RTSP keeps the whole URL, port and query included, on the request line.
    EXPECT_EQ(b.BuildReq(r), "DESCRIBE rtsp://10.0.0.7:554/axis-media/media.amp?videocodec=h264&resolution=640x480 "
                             "RTSP/1.0\r\nUser-Agent: ZEL QX\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n");
    r.ReqKind = REQ_SETUP;
    r.RTPTranspMode = 0;
    EXPECT_EQ(b.BuildReq(r), ""); // uses up number 3
    r.RTPTranspMode = 2;
    r.PortBase = 20500;
    const std::string setup = b.BuildReq(r);
    EXPECT_NE(setup.find("CSeq: 4\r\n"), std::string::npos);
    // PortBase is the first of two consecutive ports: 20500 gives 20500-20501.
    EXPECT_NE(setup.find("Transport: RTP/AVP/TCP;unicast;client_port=20500-20501\r\n"), std::string::npos);
    r.ReqKind = REQ_PLAY;
    // With the fields set so far, PLAY yields an empty string, not a partial request.
    EXPECT_EQ(b.BuildReq(r), "");
}

TEST(ReqBuilder, DigestAuthorisationLine) {
    CReqBuilder b(nullptr);
    TReqParams p;
    p.ReqKind = REQ_GET;
    p.AuthKind = AUTH_DIGEST;
    p.URL = "http://10.0.0.7/video.mjpg";
    p.Username = "admin";
    p.Password = "secret";
    EXPECT_EQ(b.BuildReq(p), ""); // no realm
    p.Realm = "cam";
    EXPECT_EQ(b.BuildReq(p), ""); // no nonce
    p.Nonce = "n0nce";
    const std::string ha1 = Md5Hex("admin:cam:secret");
    // An HTTP digest covers the request target, as the server sees it on the request line.
    const std::string ha2 = Md5Hex("GET:/video.mjpg");
    // Without qop the response covers just HA1, the nonce and HA2, joined by colons.
    const std::string resp = Md5Hex(ha1 + ":n0nce:" + ha2);
    EXPECT_EQ(b.BuildReq(p), "GET /video.mjpg HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: 10.0.0.7\r\n"
                             "Authorization: Digest username=\"admin\", realm=\"cam\",nonce=\"n0nce\", "
                             "uri=\"/video.mjpg\", response=\"" + resp + "\"\r\n\r\n");
    // With this kind no Authorization line appears, although user, realm and nonce are still set.
    p.AuthKind = 3;
    EXPECT_EQ(b.BuildReq(p).find("Authorization"), std::string::npos);
}

// With qop "auth" the response covers nc and cnonce; nc counts the requests made with one nonce.
TEST(ReqBuilder, DigestWithQopAuth) {
    CReqBuilder b(nullptr);
    TReqParams p;
    p.ReqKind = REQ_DESCRIBE;
    p.AuthKind = AUTH_DIGEST;
    p.URL = "rtsp://10.0.0.7:554/h264";
    p.Username = "admin";
    p.Password = "secret";
    p.Realm = "IP Camera";
    p.Nonce = "abc";
    p.Opaque = "xyz";
    p.QopAuth = true;
    // The same parameters are built twice, so only the builder's own count can move nc from 1 to
    // 2.
    for (const char* nc : {"00000001", "00000002"}) {
        const std::string req = b.BuildReq(p);
        std::smatch m;
        // The builder picks the cnonce itself, so the test reads it back from the request to work
        // out the response. It is an ASSERT because the checks below need the captures.
        ASSERT_TRUE(std::regex_search(req, m, std::regex("nc=([0-9a-f]{8}), cnonce=\"([^\"]+)\", response=\"([0-9a-f]{32})\"")))
            << req;
        EXPECT_EQ(m[1], nc);
        const std::string ha1 = Md5Hex("admin:IP Camera:secret");
        // For RTSP the digest covers the full URL, as it stands on the request line, where the
        // HTTP test above hashes the path alone.
        const std::string ha2 = Md5Hex("DESCRIBE:rtsp://10.0.0.7:554/h264");
        EXPECT_EQ(m[3], Md5Hex(ha1 + ":abc:" + nc + ":" + std::string(m[2]) + ":auth:" + ha2));
        EXPECT_NE(req.find("realm=\"IP Camera\""), std::string::npos);
        EXPECT_NE(req.find("qop=auth"), std::string::npos);
        EXPECT_NE(req.find("opaque=\"xyz\""), std::string::npos);
    }
    // A new nonce starts the count at 1 again, even though the same builder has already counted
    // two requests.
    p.Nonce = "fresh";
    EXPECT_NE(b.BuildReq(p).find("nc=00000001"), std::string::npos);
}
