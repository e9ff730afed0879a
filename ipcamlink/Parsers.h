#pragma once
// Camera text parsers: URLs, response headers and session descriptions.
#include "ipcamlink/LogFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CUrlParser {
public:
    explicit CUrlParser(std::shared_ptr<CLogFile> log = nullptr) : _Log(std::move(log)) {}
    bool Parse(const std::string& url);
    const std::string& Host() const { return _Host; }
    int32_t Port() const;
    const std::string& Base() const { return _BaseUrl; }
    const std::string& PathWithQuery() const { return _PathQuery; }
    const std::string& Prot() const { return _Prot; }
    const std::string& PortText() const { return _PortText; }
    const std::string& Directory() const { return _Dir; }
    const std::string& File() const { return _File; }
    const std::string& Query() const { return _Query; }

private:
    bool _Fail(const char* why);

    std::string _Url, _Host, _PortText, _Dir, _File, _Query, _Prot, _BaseUrl, _BaseDir, _Path, _PathQuery;
    std::shared_ptr<CLogFile> _Log;
};

// One field of a message head (RFC 7230 3.2, RFC 2326 4.2): its name as written and its value, the
// whitespace around it dropped and folded lines joined.
struct THeaderField {
    std::string Name;
    std::string Value;
};

// The longest head read: a reply head, an RTSP reply or a part head of a multipart stream. One
// long challenge or cookie line runs to some KB; a head that does not end within this many bytes
// is refused.
inline constexpr int32_t HEAD_MAX = 65536;
// The longest reply body read before a reply that follows it on the same connection.
inline constexpr int32_t BODY_MAX = 65536;

// How far the search for the end of a head has got in the bytes at hand, so that it goes on where
// it stopped when more bytes come.
struct THeadScan {
    size_t Line = 0;     // where the line being read begins
    size_t Pos = 0;      // where the search for its line end goes on
    bool Begun = false;  // a line with text has been read: the next blank line ends the head
    bool BareCr = false; // the line before ended in CR alone
};

// Where the head at the start of `data` ends: the offset just past the blank line that ends it, or
// npos while the bytes at hand hold no end. Lines end in CR LF, LF or CR alone (RFC 2326 4, RFC
// 7230 3.5); blank lines before the first line with text belong to the head. A CR that the bytes
// at hand end in waits for the byte after it when an LF may belong to it: while `more` bytes may
// come and the line before did not end in CR alone.
size_t HeadEnd(const uint8_t* data, size_t size, bool more, THeadScan& scan);

// The fields of a head up to the blank line that ends it, its lines ended as HeadEnd reads them.
// A line is a field when a token stands before its first colon; a line that begins with a blank
// continues the field before it (obsolete line folding); any other line (a status line, a
// multipart boundary) is no field.
std::vector<THeaderField> HeaderFields(const std::string& head);
// The values of every field of that name (names compared without case), in order.
std::vector<std::string> HeaderFieldValues(const std::string& head, const std::string& name);
// The value of the first field of that name, or empty.
std::string HeaderFieldValue(const std::string& head, const std::string& name);
// The body length the Content-Length fields of a head name: `none` without one; -1 when a value is
// no number of int32, or when the values differ (RFC 7230 3.3.2: such a message is invalid; the
// same value repeated, in fields or in a list, is one length).
int32_t ContentLengthValue(const std::string& head, int32_t none);
// Whether the head's Connection fields name the option (compared without case), e.g. "close".
bool ConnectionOption(const std::string& head, const std::string& option);

struct TRespRecord {
    int32_t Code = 0;
    int32_t AuthKind = 0;
    std::string ContentBase;
    std::string ContentType;
    int32_t ContentLength = 0; // of the body; 0 without the field, -1 when unreadable (ContentLengthValue)
    std::string Realm;
    std::string Nonce;
    std::string Opaque;
    bool QopAuth = false; // the Digest challenge offers qop "auth"
    bool Sha256 = false;  // the Digest challenge asks for algorithm SHA-256 (RFC 7616)
    bool DigestUnsupported = false; // Digest was asked for, but only with algorithms not known here
    int32_t CSeq = 0;
    std::string Session;
    int32_t TransportMode = 0;
    int32_t ClientPortBase = 0;
    int32_t ServerPortBase = 0;
    int32_t InterleavedBase = 0;
    std::string Ssrc;
};

class CRespParser : public TRespRecord {
public:
    bool Parse(const std::shared_ptr<CLogFile>& log, const std::string& resp);

private:
    bool _ParseChallenge(const std::string& resp);
};

std::string GetStatusText(int32_t code);

class CSdpParser {
public:
    explicit CSdpParser(std::shared_ptr<CLogFile> log = nullptr) : _Log(std::move(log)) { Reset(); }
    void Reset();
    bool Parse(const std::string& sdp);

    std::string SdpText;
    int32_t VideoCodec = 0;
    int32_t VideoClock = 0;
    std::string _VideoTrackID;
    std::string VideoFmtp;
    int32_t AudioCodec = 0;
    int32_t AudioClock = 0;
    std::string _AudioTrackID;
    std::string Range;
    bool NoVideo = false; // the last description has media, none of them video

private:
    bool _ParseVideo(const std::string& section);

    std::shared_ptr<CLogFile> _Log;
};

// Decimal value of a text of digits; 0 for anything else or a value beyond int32.
int32_t DecimalValue(const std::string& digits);
