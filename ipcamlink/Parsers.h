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

// The fields of a head: a reply head, an RTSP reply or a part head of a multipart stream, up to the
// blank line that ends it. A line is a field when a token stands before its first colon; a line
// that begins with a blank continues the field before it (obsolete line folding); any other line
// (a status line, a multipart boundary) is no field.
std::vector<THeaderField> HeaderFields(const std::string& head);
// The values of every field of that name (names compared without case), in order.
std::vector<std::string> HeaderFieldValues(const std::string& head, const std::string& name);
// The value of the first field of that name, or empty.
std::string HeaderFieldValue(const std::string& head, const std::string& name);

struct TRespRecord {
    int32_t Code = 0;
    int32_t AuthKind = 0;
    std::string ContentBase;
    std::string ContentType;
    int32_t ContentLength = 0; // of the body; 0 without the field, -1 when its value is no number of int32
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
