/*
 * Feeds literal URLs, RTSP and HTTP reply heads and SDP descriptions to the library's parsers and
 * compares each field that comes out; no socket is involved. Table rows carry their input into the
 * failure message, through SCOPED_TRACE or the streamed text, so a failing row can be told from
 * its neighbours. Two tests parse several replies into one CRespParser, which also checks that
 * nothing of an earlier reply survives into the next. HeadEnd finds where a head stops,
 * HeaderFieldValue reads a field from it, and ContentLengthValue is checked side by side with what
 * CRespParser makes of the same text.
 */
#include "ipcamlink/Parsers.h"

#include <gtest/gtest.h>

TEST(UrlParser, SplitsUrls) {
    // Rows with ok false fill the other columns only for form: the loop goes on to the next row
    // before it would compare them.
    struct Case {
        const char* url;
        bool ok;
        const char *host, *port, *dir, *file, *base, *pathQuery;
    };
    // Base carries a port only where PortText has one, and PathWithQuery is empty when there is
    // neither directory nor file. Escapes stay as written (%26 is not turned into &), and a scheme
    // in capitals is refused.
    const Case cases[] = {
        {"rtsp://10.1.1.1:554/axis-media/media.amp?videocodec=h264&camera=1", true, "10.1.1.1", "554", "axis-media",
         "media.amp", "rtsp://10.1.1.1:554", "/axis-media/media.amp?videocodec=h264&camera=1"},
        {"http://1.2.3.4/a/b/c.cgi", true, "1.2.3.4", "", "a/b", "c.cgi", "http://1.2.3.4", "/a/b/c.cgi"},
        {"http://1.2.3.4:8080", true, "1.2.3.4", "", "", "", "http://1.2.3.4", ""},
        {"rtsp://1.2.3.4:554/", true, "1.2.3.4", "554", "", "", "rtsp://1.2.3.4:554", ""},
        {"http://1.2.3.4:0/x.cgi", true, "1.2.3.4", "", "", "", "http://1.2.3.4", ""},
        {"http://1.2.3.4/x.cgi?a=1:2", true, "1.2.3.4", "", "", "x.cgi", "http://1.2.3.4", "/x.cgi?a=1"},
        {"http://1.2.3.4/x.cgi?p=a%26b", true, "1.2.3.4", "", "", "x.cgi", "http://1.2.3.4", "/x.cgi?p=a%26b"},
        {"HTTP://1.2.3.4/x", false, "", "", "", "", "", ""},
        {"", false, "", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CUrlParser p;
        // A wrong verdict ends the whole test, so the rows after it are not tried; a wrong field
        // below only marks its row as failed.
        ASSERT_EQ(p.Parse(c.url), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(p.Host(), c.host);
        EXPECT_EQ(p.PortText(), c.port);
        EXPECT_EQ(p.Directory(), c.dir);
        EXPECT_EQ(p.File(), c.file);
        EXPECT_EQ(p.Base(), c.base);
        EXPECT_EQ(p.PathWithQuery(), c.pathQuery);
    }
}

TEST(RespParser, StatusHeadersAndChallenges) {
    // One parser takes all replies of this test in turn, so their order matters: several checks
    // below hold only if Parse clears what the reply before it set.
    CRespParser r;
    ASSERT_TRUE(r.Parse(nullptr, "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\n\r\n"));
    EXPECT_EQ(r.Code, 200);
    EXPECT_EQ(r.ContentType, "image/jpeg");
    EXPECT_EQ(r.ContentLength, 1234);
    // Each reply's fields are its own: one without Content-Length has no body and no type.
    ASSERT_TRUE(r.Parse(nullptr, "HTTP/1.0 200 OK\r\nSession: 12345678;timeout=60\r\n\r\n"));
    EXPECT_EQ(r.ContentLength, 0);
    EXPECT_EQ(r.ContentType, "");
    // The id ends at the semicolon; the timeout parameter is not part of it.
    EXPECT_EQ(r.Session, "12345678");
    // Any reply's body is named, a 401's too; a length that is no number of int32 reads as -1.
    const struct {
        const char* length;
        // 2147483647 is the largest int32, so one more already gives -1. The text -5 gives -1 too,
        // not -5: a minus sign is no digit.
        int32_t value;
    } lengths[] = {{"0", 0},           {"00", 0},  {"17", 17},  {"2147483647", 2147483647},
                   {"2147483648", -1}, {"-5", -1}, {"12ab", -1}};
    for (const auto& l : lengths) {
        SCOPED_TRACE(l.length);
        // Parse succeeds even when the length is unreadable, so a caller has to look for -1 in
        // ContentLength itself.
        ASSERT_TRUE(r.Parse(nullptr,
                            std::string("RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                                        "Content-Length: ") +
                                l.length + "\r\n\r\n"));
        EXPECT_EQ(r.ContentLength, l.value);
    }
    // Session ids take the safe characters too.
    ASSERT_TRUE(r.Parse(nullptr, "RTSP/1.0 200 OK\r\nSession: a$B_c.d+e-f;timeout=60\r\n\r\n"));
    EXPECT_EQ(r.Session, "a$B_c.d+e-f");
    ASSERT_TRUE(r.Parse(nullptr, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"My Cam\", "
                                 "nonce=\"abc123\"\r\n\r\n"));
    // AuthKind is 2 for Digest and 1 for Basic; DigestAlgorithms below shows 0 when no challenge
    // can be answered.
    EXPECT_EQ(r.AuthKind, 2);
    EXPECT_EQ(r.Realm, "My Cam"); // a quoted realm keeps its blanks
    EXPECT_EQ(r.Nonce, "abc123");
    EXPECT_FALSE(r.QopAuth);
    // Of a Basic and a Digest challenge Digest is taken, with its qop list, opaque and a realm with a comma.
    ASSERT_TRUE(r.Parse(nullptr, "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                                 "WWW-Authenticate: Digest realm=\"Cam, Inc\", qop=\"auth-int,auth\", "
                                 "nonce=\"n/1=\", opaque=\"op\", algorithm=MD5\r\n\r\n"));
    EXPECT_EQ(r.AuthKind, 2);
    EXPECT_EQ(r.Realm, "Cam, Inc");
    // The slash and the equals sign inside the quotes belong to the nonce; only the first equals
    // sign parts name from value.
    EXPECT_EQ(r.Nonce, "n/1=");
    EXPECT_EQ(r.Opaque, "op");
    // The server offers auth second, after auth-int; its place in the list does not matter.
    EXPECT_TRUE(r.QopAuth);
    ASSERT_TRUE(r.Parse(nullptr, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"IP Camera\"\r\n\r\n"));
    // The reply before this one left 2 here, so the kind is chosen afresh for each reply.
    EXPECT_EQ(r.AuthKind, 1);
    EXPECT_EQ(r.Realm, "IP Camera");
    // A 401 that names no challenge at all is refused, unlike one whose only challenge uses an
    // unknown hash, which parses with AuthKind 0.
    EXPECT_FALSE(r.Parse(nullptr, "HTTP/1.0 401 Unauthorized\r\n\r\n"));
    EXPECT_FALSE(r.Parse(nullptr, "garbage"));
    EXPECT_FALSE(r.Parse(nullptr, ""));
    EXPECT_EQ(GetStatusText(401), "UNAUTHORIZED");
    // Code 0 has a text of its own, while a code without an entry, such as 299, gives an empty
    // string.
    EXPECT_EQ(GetStatusText(0), "INVALID");
    EXPECT_EQ(GetStatusText(299), "");
}

// Fields are read by the grammar, not by position: any whitespace after the colon or none, trailing
// whitespace, folded lines, names in any case; lines that are no field (status line, boundary) and
// whatever follows the blank line are no fields.
TEST(HeaderFields, ReadByTheGrammar) {
    // A folded line joins its field with a single blank in place of the line end and indent:
    // "RTP/AVP/TCP;" CR LF TAB "unicast" reads as "RTP/AVP/TCP; unicast". Names must match whole,
    // so X-Content-Length does not answer for Content-Length.
    const struct {
        const char* head;
        const char* name;
        const char* value;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nContent-Length:  2805\r\n\r\n", "Content-Length", "2805"},
        {"RTSP/1.0 200 OK\r\nContent-Length:2805\r\n\r\n", "content-length", "2805"},
        {"RTSP/1.0 200 OK\r\nContent-Length:\t2805 \t\r\n\r\n", "CONTENT-LENGTH", "2805"},
        {"RTSP/1.0 200 OK\r\nContent-Length:\r\n  2805\r\nCSeq: 2\r\n\r\n", "Content-Length", "2805"},
        {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;\r\n\tunicast;interleaved=0-1\r\n\r\n", "Transport",
         "RTP/AVP/TCP; unicast;interleaved=0-1"},
        {"\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length:  9\r\n\r\n", "Content-Length", "9"},
        {"--myboundary\nContent-Length: 9\n\n", "Content-Length", "9"},
        {"HTTP/1.0 200 OK\r\nX-Name: a: b\r\n\r\n", "X-Name", "a: b"},
        {"HTTP/1.0 200 OK\r\nX-Content-Length: 7\r\n\r\n", "Content-Length", ""},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nContent-Length: 7\r\n", "Content-Length", ""},
        {"HTTP/1.0 200 OK\r\nBad Name: 7\r\n\r\n", "Bad Name", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        // A field that is not there reads as an empty string, not as an error.
        EXPECT_EQ(HeaderFieldValue(c.head, c.name), c.value);
    }
    // Fields of one name come back in the order of the head, whatever the case of their names.
    const auto values = HeaderFieldValues("RTSP/1.0 401 x\r\nA: 1\r\na:2\r\nB: 3\r\n\r\n", "a");
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
}

// A head ends at its first blank line, whatever ends its lines: CR LF, LF or CR alone (RFC 2326 4,
// RFC 7230 3.5), mixed, in one piece or byte by byte.
TEST(HeadEnd, AnyLegalLineEnd) {
    const struct {
        const char* head; // the bytes up to the end found; empty: no end yet
        const char* rest;
        // Whether more bytes may follow. It decides heads that stop at CR LF CR: with more to come
        // the end is held back, without it the CR closes the head.
        bool more;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", "v=0\r\n\r\n", true},
        {"RTSP/1.0 200 OK\nCSeq: 1\n\n", "v=0\n", true},
        {"RTSP/1.0 200 OK\rCSeq: 1\r\r", "v=0\r", true},
        {"RTSP/1.0 200 OK\rCSeq: 1\r\r", "", true},
        {"HTTP/1.0 200 OK\nA: 1\r\n\r\n", "x", true},
        {"\r\n\r\n--b\r\nContent-Length: 9\r\n\r\n", "\xFF\xD8", true},
        {"HTTP/1.0 200 OK\r\nA: 1\r\n\r", "", false},
        {"", "HTTP/1.0 200 OK\r\nA: 1\r\n\r", true}, // the LF of the last CR may still come
        {"", "HTTP/1.0 200 OK\r\nA: 1\r\n", true},
        {"", "\r\n\n\r", true},
    };
    for (const auto& c : cases) {
        const std::string head = c.head, bytes = head + c.rest;
        SCOPED_TRACE(bytes);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        // The end is the offset just past the blank line, where the body begins. Blank lines
        // before the first line of text do not count as an end, as the row starting with CR LF CR
        // LF shows.
        const size_t expected = head.empty() ? std::string::npos : head.size();
        THeadScan whole;
        EXPECT_EQ(HeadEnd(data, bytes.size(), c.more, whole), expected);
        // The piecewise run needs a fresh scan state, kept through all its calls; sharing the one
        // above would start it with the finished scan's state.
        THeadScan piecewise;
        size_t end = std::string::npos;
        // Each call sees the bytes from the start again, one more each time. A shorter piece
        // always has more to come; only the full length takes the row's flag. The CR LF CR row has
        // 24 bytes and more false: at 23 more is still true, at 24 it is false and the end is 24.
        for (size_t n = 1; n <= bytes.size() && end == std::string::npos; ++n)
            end = HeadEnd(data, n, c.more || n < bytes.size(), piecewise);
        EXPECT_EQ(end, expected);
    }
    // Finding the end of a CR-only head is not enough: the field reader must split and unfold its
    // lines too.
    const std::string crOnly = "RTSP/1.0 200 OK\rContent-Length: 12\rTransport: a;\r b\r\r";
    EXPECT_EQ(HeaderFieldValue(crOnly, "Transport"), "a; b");
    EXPECT_EQ(HeaderFieldValue(crOnly, "Content-Length"), "12");
}

// Repeated lengths are one length; lengths that differ make the message invalid (RFC 7230 3.3.2).
TEST(HeaderFields, ContentLengthAndConnectionOptions) {
    const struct {
        const char* fields;
        int32_t length;
    } cases[] = {
        {"", -7},
        {"Content-Length: 5\r\n", 5},
        {"Content-Length: 5\r\ncontent-length: 5\r\n", 5},
        {"Content-Length: 5, 5\r\n", 5},
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: 50\r\nContent-Length: 0\r\n", -1},
        {"Content-Length: 5, 6\r\n", -1},
        {"Content-Length: 5x\r\n", -1},
        {"Content-Length: 99999999999\r\n", -1},
    };
    for (const auto& c : cases) {
        const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n" + std::string(c.fields) + "\r\n";
        SCOPED_TRACE(head);
        // The second argument comes back when the field is missing. -7 is used because it can be
        // taken neither for a real length nor for the -1 of an invalid one.
        EXPECT_EQ(ContentLengthValue(head, -7), c.length);
        CRespParser r;
        ASSERT_TRUE(r.Parse(nullptr, head));
        // CRespParser reports a missing length as 0, so the row expecting -7 expects 0 here; the
        // other rows must agree exactly.
        EXPECT_EQ(r.ContentLength, c.length == -7 ? 0 : c.length);
    }
    EXPECT_TRUE(ConnectionOption("HTTP/1.1 401 x\r\nConnection: Keep-Alive, CLOSE\r\n\r\n", "close"));
    // An option is compared as a whole list entry, so "closed" does not count as close.
    EXPECT_FALSE(ConnectionOption("HTTP/1.1 401 x\r\nConnection: closed\r\n\r\n", "close"));
}

// The reply fields a session depends on, spelt as cameras spell them.
TEST(RespParser, FieldsWithAnyWhitespace) {
    CRespParser r;
    ASSERT_TRUE(r.Parse(nullptr, "RTSP/1.0 200 OK\r\nCSeq:3\r\nContent-Base:  rtsp://1.2.3.4/m/ \r\n"
                                 "Content-Length:\r\n 2805\r\nSession:\t\tABC;timeout=60\r\n"
                                 "Transport:RTP/AVP/TCP;unicast;\r\n interleaved=2-3\r\n\r\n"));
    EXPECT_EQ(r.CSeq, 3);
    EXPECT_EQ(r.ContentBase, "rtsp://1.2.3.4/m/");
    EXPECT_EQ(r.ContentLength, 2805);
    EXPECT_EQ(r.Session, "ABC");
    EXPECT_EQ(r.TransportMode, 1);
    // The first channel of the pair 2-3. The parameter sits on a folded line, so a blank precedes
    // its name.
    EXPECT_EQ(r.InterleavedBase, 2);
    ASSERT_TRUE(r.Parse(nullptr, "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate:Digest realm=\"Z\",\r\n"
                                 "  nonce=\"n1\"\r\n\r\n"));
    EXPECT_EQ(r.AuthKind, 2);
    EXPECT_EQ(r.Realm, "Z");
    EXPECT_EQ(r.Nonce, "n1");
}

TEST(SdpParser, VideoAndAudioSections) {
    CSdpParser s;
    ASSERT_TRUE(s.Parse("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
                        "a=control:rtsp://1.2.3.4/media/trackID=1\r\n"));
    EXPECT_EQ(s.VideoCodec, 2);
    EXPECT_EQ(s.VideoClock, 90000);
    // Of an absolute control URL only the last path segment is kept.
    EXPECT_EQ(s._VideoTrackID, "trackID=1");
    // The payload number 96 in front of the parameters is dropped.
    EXPECT_EQ(s.VideoFmtp, "packetization-mode=1");
    CSdpParser lower;
    ASSERT_TRUE(lower.Parse("m=video 0 RTP/AVP 96\r\na=rtpmap:96 h264/90000\r\na=control:t1\r\n"));
    // The encoding name is matched by case. Parse still returns true, so success alone does not
    // mean the codec is known.
    EXPECT_EQ(lower.VideoCodec, 0);
    // A video section with neither rtpmap nor control makes Parse fail.
    EXPECT_FALSE(lower.Parse("m=video 0 RTP/AVP 96\r\n"));
}

// A description may list a video stream the library cannot play before one it can.
TEST(SdpParser, FirstPlayableVideoStreamIsTaken) {
    const std::string h265 = "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\na=fmtp:97 sprop-vps=QAE=\r\n"
                             "a=control:trackID=0\r\n";
    const std::string h264 = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
                             "a=control:trackID=1\r\n";
    const std::string audio = "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";
    CSdpParser s;
    ASSERT_TRUE(s.Parse("v=0\r\n" + h265 + h264 + audio));
    // Codec, track and fmtp must all come from the H264 section; trackID=0 or sprop-vps here would
    // mean that the skipped H265 section had leaked in.
    EXPECT_EQ(s.VideoCodec, 2);
    EXPECT_EQ(s._VideoTrackID, "trackID=1");
    EXPECT_EQ(s.VideoFmtp, "packetization-mode=1");
    EXPECT_EQ(s._AudioTrackID, "trackID=2");
    // With nothing playable the first stream stands, and its codec says so.
    CSdpParser none;
    ASSERT_TRUE(none.Parse("v=0\r\n" + h265 + audio));
    EXPECT_EQ(none.VideoCodec, 0);
    EXPECT_EQ(none._VideoTrackID, "trackID=0");
}

// Digest challenges name their hash (RFC 7616); the first one known here is answered.
TEST(RespParser, DigestAlgorithms) {
    struct Case {
        // The text after the first "WWW-Authenticate: ", which may go on with a second such line.
        const char* challenges;
        int authKind;
        bool sha256;
        bool unsupported;
    };
    // A challenge without an algorithm means MD5. The server's order decides: SHA-256 before a
    // plain challenge gives SHA-256, while SHA-512-256 is passed over for the MD5 after it.
    const Case cases[] = {
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", 2, true, false},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=sha-256, qop=\"auth\"", 2, true, false},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", 2,
         true, false},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256\r\nWWW-Authenticate: Digest realm=\"r\", "
         "nonce=\"n\", algorithm=MD5",
         2, false, false},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", 0, false, true},
    };
    for (const auto& c : cases) {
        CRespParser r;
        ASSERT_TRUE(r.Parse(nullptr, std::string("RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: ") + c.challenges +
                                         "\r\n\r\n"))
            << c.challenges;
        EXPECT_EQ(r.AuthKind, c.authKind) << c.challenges;
        EXPECT_EQ(r.Sha256, c.sha256) << c.challenges;
        // Set only when no challenge is left to answer; an unknown hash beside a usable one does
        // not set it.
        EXPECT_EQ(r.DigestUnsupported, c.unsupported) << c.challenges;
    }
}
