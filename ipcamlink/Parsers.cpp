/*
 * Turns camera text into fields: a URL into its parts, a reply head into status, length, session,
 * transport and login challenge, and a session description into codecs and track names. Head lines
 * are split by lineEnd, used both by HeadEnd, which finds where a head stops while bytes still
 * arrive, and by HeaderFields, on which the lookups by name, the length and the reply parser
 * build. Most single values come from RegexSearch, where an empty result is taken as not found.
 * Each Parse keeps its results in its own object, returns false on failure and may then leave some
 * fields already filled.
 */
#include "ipcamlink/Parsers.h"

#include "ipcamlink/TextCodecs.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

// Zero doubles as the error result, so a caller that must tell a real 0 from bad text has to look
// at the text itself, as ContentLengthValue does.
int32_t DecimalValue(const std::string& digits) {
    // Ten digits are enough for INT32_MAX, and at most 9999999999 then reaches the loop, which a
    // long long holds. Leading zeros count towards the ten.
    if (digits.empty() || digits.size() > 10)
        return 0;
    long long v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
    }
    // For example "2147483647" is returned as it is, while "2147483648" gives 0.
    return v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

// Returns false in each case, so that Parse can log and leave in one statement.
bool CUrlParser::_Fail(const char* why) {
    if (_Log)
        _Log->Write(LOG_ERR, std::string("in CUrlParser::Parse - ") + why);
    return false;
}

// Gives 0 when the URL names no port; no default for the protocol is put in here.
int32_t CUrlParser::Port() const {
    return DecimalValue(_PortText);
}

bool CUrlParser::Parse(const std::string& url) {
    _Host.clear();
    _Dir.clear();
    _File.clear();
    _Query.clear();
    _Prot.clear();
    _BaseDir.clear();
    _Path.clear();
    _PathQuery.clear();
    _Url = url;
    if (url.empty())
        return _Fail("Url is empty");
    _Prot = RegexSearch(url, "([hprst]{4})://", 1);
    if (_Prot.empty())
        return _Fail("_Prot is empty");
    _Host = RegexSearch(url, _Prot + "://([A-Za-z0-9\\._=-]+)(?:\\:\\d{2,5})?", 1);
    if (_Host.empty())
        return _Fail("_Host is empty");
    // The port is optional, so an empty result is no failure. The pattern wants a slash after host
    // and port.
    _PortText = RegexSearch(url, _Prot + "://" + _Host + "(?:\\:(\\d{2,5}))?/", 1);
    _BaseUrl = _Prot + "://" + _Host;
    if (!_PortText.empty())
        _BaseUrl += ":" + _PortText;
    // The class itself holds the slash and matches greedily, so the directory runs to the last
    // slash of the path: "/a/b/c.cgi" gives "a/b". It has no question mark, so the match cannot
    // run on into a query.
    _Dir = RegexSearch(url, _BaseUrl + "\\/([A-Za-z0-9/\\._=-]+)/", 1);
    _BaseDir = _BaseUrl + "/" + _Dir;
    // Keeps a URL without a directory from getting a double slash in the next pattern and in
    // _Path.
    const std::string dirSlash = _Dir.empty() ? std::string() : _Dir + "/";
    _File = RegexSearch(url, _BaseUrl + "/" + dirSlash + "([A-Za-z0-9\\._=-]*)", 1);
    _Path = "/" + dirSlash + _File;
    if (!_File.empty()) {
        // Percent escapes are part of a query: placeholder values are escaped before they enter a URL.
        _Query = RegexSearch(url, _BaseUrl + _Path + "(\\?(?:[A-Za-z0-9\\.,\\&_=-]|%[0-9A-Fa-f]{2})+)", 1);
        _PathQuery = _Path + _Query;
    }
    return true;
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The token characters of a field name (RFC 7230 3.2.6).
bool isTokenChar(unsigned char c) {
    // The range test drops controls, the space, DEL and bytes above 127. It also has to come
    // before strchr, which would find a zero byte as the end of the separator string.
    return c > 32 && c < 127 && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

// Blanks go at both ends, a CR only at the back. Text of nothing but blanks gives an empty string,
// as both indexes meet.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// The sizes are compared first because std::equal takes its length from a alone and would read
// past a shorter b. The casts are needed since tolower is undefined for negative char values.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

namespace {

// The first line end at or after `from` (CR LF, LF or CR alone): its offset, with where the next
// line begins in *next; npos when the bytes hold none.
size_t lineEnd(const uint8_t* data, size_t size, size_t from, size_t* next) {
    for (size_t i = from; i < size; ++i)
        if (data[i] == '\r' || data[i] == '\n') {
            *next = i + 1 + (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n' ? 1 : 0);
            return i;
        }
    // *next is not written here, so a caller that goes on after npos must have set it before, as
    // HeaderFields does.
    return std::string::npos;
}

} // namespace

// Reads line by line from scan.Pos and can be called again with more bytes. The offsets in scan
// count from the start of data, so the bytes seen earlier must still stand at the same places, and
// a new head needs a fresh scan.
size_t HeadEnd(const uint8_t* data, size_t size, bool more, THeadScan& scan) {
    for (;;) {
        size_t next = 0;
        const size_t end = lineEnd(data, size, scan.Pos, &next);
        if (end == std::string::npos) {
            // The bytes up to here hold no line end and need no second look. scan.Line stays,
            // because the test for a blank line needs the start of the unfinished line.
            scan.Pos = size;
            return std::string::npos;
        }
        // A line is blank when its end stands right at its beginning; one that holds only spaces
        // is not.
        const bool blank = end == scan.Line;
        const bool bareCr = data[end] == '\r' && next == end + 1;
        // With "A", CR, LF, CR at hand the last CR may be half of a CR LF, so the search waits;
        // once the LF comes the result is 5. With "A", CR, CR the line before ended in a bare CR,
        // so the second CR ends the head at once with 3. Without that exception a peer that ends
        // lines in CR alone would leave the reader waiting for a byte that may not come.
        if (bareCr && next == size && more && !(blank && scan.Begun && scan.BareCr)) {
            scan.Pos = end; // the LF of a CR LF may still come
            return std::string::npos;
        }
        if (blank && scan.Begun)
            return next;
        scan.Begun = scan.Begun || !blank;
        scan.BareCr = bareCr;
        scan.Line = scan.Pos = next;
    }
}

// Makes one pass, and lines that are no fields are skipped without an error, so the status line
// may stay in the text handed in.
std::vector<THeaderField> HeaderFields(const std::string& head) {
    std::vector<THeaderField> fields;
    const auto* data = reinterpret_cast<const uint8_t*>(head.data());
    bool folding = false; // the line before was a field, which a folded line continues
    bool begun = false;   // blank lines before the head are no end of it
    for (size_t at = 0; at < head.size();) {
        // Stands in for the line end when the last line has none; that line then reaches to the
        // end of the text and the loop stops after it.
        size_t next = head.size();
        size_t end = lineEnd(data, head.size(), at, &next);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(at, end - at);
        at = next;
        if (line.empty()) {
            if (begun)
                break;
            continue;
        }
        begun = true;
        // A folded line leaves the flag as it is, so several in a row join the same field. After a
        // line that was no field they are dropped. A line of blanks only lands here too and adds
        // nothing, rather than ending the head.
        if (isBlank(line.front())) {
            if (folding) {
                const std::string more = trimmed(line);
                std::string& value = fields.back().Value;
                // One space joins two parts that both hold text: "a" and "b" become "a b", while
                // an empty value takes the new part without a leading space.
                value += value.empty() || more.empty() ? more : " " + more;
            }
            continue;
        }
        const size_t colon = line.find(':');
        folding = colon != std::string::npos && colon > 0 &&
                  std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                              [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
        if (folding)
            fields.push_back({line.substr(0, colon), trimmed(line.substr(colon + 1))});
    }
    return fields;
}

std::vector<std::string> HeaderFieldValues(const std::string& head, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& f : HeaderFields(head))
        if (sameName(f.Name, name))
            out.push_back(f.Value);
    return out;
}

std::string HeaderFieldValue(const std::string& head, const std::string& name) {
    for (const auto& f : HeaderFields(head))
        if (sameName(f.Name, name))
            return f.Value;
    return std::string();
}

namespace {

// The items of a field value that is a comma-separated list, without the whitespace around them;
// empty items are dropped (RFC 7230 7).
std::vector<std::string> listItems(const std::string& value) {
    std::vector<std::string> items;
    // The bound includes the size itself so that an empty value or a trailing comma ends in one
    // empty, dropped item; substr accepts that offset. The step past the last comma position then
    // ends the loop.
    for (size_t at = 0; at <= value.size();) {
        const size_t comma = std::min(value.find(',', at), value.size());
        std::string item = trimmed(value.substr(at, comma - at));
        if (!item.empty())
            items.push_back(std::move(item));
        at = comma + 1;
    }
    return items;
}

} // namespace

// Walks through all items of all Content-Length fields and demands that they agree: "10, 10" gives
// 10, "10, 11" gives -1. A field with an empty value has no items and so counts as absent.
int32_t ContentLengthValue(const std::string& head, int32_t none) {
    int32_t length = none;
    // Tells a length that was read from the caller's `none`, which must not be compared with the
    // first item.
    bool named = false;
    for (const auto& value : HeaderFieldValues(head, "Content-Length"))
        for (const auto& item : listItems(value)) {
            const int32_t n = DecimalValue(item);
            // DecimalValue gives 0 both for zero and for bad text, so a 0 counts only when the
            // item is all zeros. "abc" and "2147483648" are refused this way.
            const bool number = n > 0 || item.find_first_not_of('0') == std::string::npos;
            if (!number || (named && n != length))
                return -1;
            length = n;
            named = true;
        }
    return length;
}

bool ConnectionOption(const std::string& head, const std::string& option) {
    for (const auto& value : HeaderFieldValues(head, "Connection"))
        for (const auto& item : listItems(value))
            if (sameName(item, option))
                return true;
    return false;
}

namespace {

// Header names are case-insensitive (RFC 2326 4.2, RFC 7230 3.2): cameras write "Content-length",
// "content-length" or "Cseq" as well.
std::string headerValue(const std::string& resp, const std::string& name) {
    return HeaderFieldValue(resp, name);
}

bool respFail(const std::shared_ptr<CLogFile>& log, const char* why) {
    if (log)
        log->Write(LOG_ERR, std::string("in CRespParser::Parse - ") + why);
    return false;
}

} // namespace

// Takes the whole head, status line included. Type, base, session and transport are read for 200
// alone, the challenge for 401 alone, while the length is read whatever the code, as an error
// reply can have a body too.
bool CRespParser::Parse(const std::shared_ptr<CLogFile>& log, const std::string& resp) {
    // The record holds this reply's fields alone: a field the reply lacks is empty, not the last
    // reply's (a reply without Content-Length has no body, RFC 2326 12.14).
    static_cast<TRespRecord&>(*this) = TRespRecord();
    if (resp.empty())
        return respFail(log, "Resp is empty");
    const std::string codeStr = RegexSearch(resp, "[HPRST]{4}\\/1\\.\\d\\s(\\d{3})", 1);
    if (codeStr.empty())
        return respFail(log, "CodeStr is empty");
    Code = DecimalValue(codeStr);
    ContentLength = ContentLengthValue(resp, 0);
    if (Code == 200) {
        ContentType = headerValue(resp, "Content-Type");
        ContentBase = headerValue(resp, "Content-Base");
        // The session id stands before its parameters (RFC 2326 12.37).
        const std::string session = headerValue(resp, "Session");
        // "1234;timeout=60" gives "1234". Without a semicolon find returns npos and the whole
        // value is kept.
        Session = trimmed(session.substr(0, session.find(';')));
        const std::string transport = headerValue(resp, "Transport");
        if (!transport.empty()) {
            // Tested first, since an interleaved reply can also contain "RTP/AVP/TCP;unicast;" and
            // would otherwise be taken as mode 2. Mode 1 is interleaved, 2 is TCP with ports, 3 is
            // UDP, the same numbers BuildReq writes a Transport line from.
            if (transport.find("interleaved") != std::string::npos) {
                TransportMode = 1;
                // Only the lower channel of the pair is kept: "interleaved=2-3" gives 2.
                const std::string ch = RegexSearch(transport, "interleaved=(\\d{1,3})-", 1);
                if (ch.empty())
                    return respFail(log, "cannot get interleaved channel base in SETUP command response");
                InterleavedBase = DecimalValue(ch);
            } else {
                if (transport.find("RTP/AVP/TCP;unicast;") != std::string::npos)
                    TransportMode = 2;
                else if (transport.find("RTP/AVP/UDP;unicast;") != std::string::npos)
                    TransportMode = 3;
                else
                    return respFail(log, "cannot find supported RTP transport type is SETUP command response");
                const std::string cp = RegexSearch(transport, "client_port=(\\d{2,5})-", 1);
                if (cp.empty())
                    return respFail(log, "cannot get client port base in SETUP command response");
                ClientPortBase = DecimalValue(cp);
                const std::string sp = RegexSearch(transport, "server_port=(\\d{2,5})-", 1);
                if (sp.empty())
                    return respFail(log, "cannot get server port base in SETUP command response");
                ServerPortBase = DecimalValue(sp);
            }
            Ssrc = RegexSearch(transport, "ssrc=([A-Za-z0-9\\#-]+)", 1);
        }
    } else if (Code == 401) {
        if (!_ParseChallenge(resp))
            return respFail(log, "AuthTypeStr is empty");
    }
    const std::string cseq = headerValue(resp, "CSeq");
    if (!cseq.empty())
        CSeq = DecimalValue(cseq);
    return true;
}

namespace {

// A parameter of a challenge: a quoted string (which may hold blanks and commas) or a token.
std::string challengeParam(const std::string& challenge, const std::string& name) {
    // The blank or comma before the name keeps a search for "nonce" from matching inside "cnonce".
    // An empty quoted string falls through to the token search, which cannot start at a quote and
    // gives empty as well.
    const std::string quotedValue = RegexSearch(challenge, "[\\s,]" + name + "\\s*=\\s*\"([^\"]*)\"", 1);
    if (!quotedValue.empty())
        return quotedValue;
    return RegexSearch(challenge, "[\\s,]" + name + "\\s*=\\s*([^\\s,\"]+)", 1);
}

} // namespace

// The challenges of a 401 reply: Digest is taken when offered (it keeps the password off the
// wire), Basic otherwise. Of several Digest challenges the first whose algorithm is known here
// (MD5, SHA-256) is answered: servers list them in their order of preference (RFC 7616 3.7).
bool CRespParser::_ParseChallenge(const std::string& resp) {
    AuthKind = 0;
    Realm.clear();
    Nonce.clear();
    Opaque.clear();
    QopAuth = false;
    Sha256 = false;
    DigestUnsupported = false;
    const std::vector<std::string> challenges = HeaderFieldValues(resp, "WWW-Authenticate");
    // A challenge of the scheme, from the blank after the scheme's name on.
    auto ofScheme = [&](const char* scheme) {
        std::vector<std::string> out;
        const size_t n = std::strlen(scheme);
        for (const auto& c : challenges)
            if (c.size() >= n && sameName(c.substr(0, n), scheme) && (c.size() == n || isBlank(c[n])))
                out.push_back(c.substr(n));
        return out;
    };
    for (const std::string& digest : ofScheme("Digest")) {
        const std::string algorithm = challengeParam(digest, "algorithm");
        // A challenge without an algorithm means MD5. The anchors keep variants such as "MD5-sess"
        // out.
        const bool md5 = algorithm.empty() || !RegexSearch(algorithm, "(?i)^(MD5)$", 1).empty();
        const bool sha256 = !RegexSearch(algorithm, "(?i)^(SHA-256)$", 1).empty();
        if (!md5 && !sha256) {
            // Holds only until a later Digest challenge turns out to be known. If none does, it
            // stays set even when Basic is then taken.
            DigestUnsupported = true;
            continue;
        }
        AuthKind = 2;
        DigestUnsupported = false;
        Sha256 = sha256;
        Realm = challengeParam(digest, "realm");
        Nonce = challengeParam(digest, "nonce");
        Opaque = challengeParam(digest, "opaque");
        const std::string qop = challengeParam(digest, "qop");
        // Looks for "auth" as a whole list item: "auth-int,auth" matches, "auth-int" alone does
        // not.
        QopAuth = !RegexSearch(qop, "(?:^|,)\\s*(auth)\\s*(?:,|$)", 1).empty();
        return true;
    }
    const std::vector<std::string> basic = ofScheme("Basic");
    if (!basic.empty()) {
        AuthKind = 1;
        Realm = challengeParam(basic.front(), "realm");
        return true;
    }
    // With only unknown schemes the reply still parses, with AuthKind left at 0. False, and so a
    // failed parse, means that no WWW-Authenticate field held a value.
    return std::any_of(challenges.begin(), challenges.end(), [](const std::string& c) { return !c.empty(); });
}

// An unlisted code gives an empty string, so the caller has to show the number itself.
std::string GetStatusText(int32_t code) {
    switch (code) {
    case 0: return "INVALID";
    case 200: return "OK";
    case 202: return "ACCEPTED";
    case 204: return "OK NO CONTENT";
    case 400: return "BAD REQUEST";
    case 401: return "UNAUTHORIZED";
    case 403: return "FORBIDDEN";
    case 404: return "NOT FOUND";
    case 454: return "SESSION NOT FOUND";
    case 500: return "SERVER_ERROR";
    case 502: return "BAD GATEWAY";
    case 503: return "SERVICE UNAVAILABLE";
    default: return std::string();
    }
}

// Codec, clock, format parameters and track of one video section; false when it names no payload.
bool CSdpParser::_ParseVideo(const std::string& section) {
    // Cleared for each section, as Parse may try several and values of a rejected one must not
    // linger.
    VideoCodec = VideoClock = 0;
    VideoFmtp.clear();
    const std::string pt = RegexSearch(section, "m=video [\\d\\/]+? RTP/AVP (\\d{1,3})", 1);
    if (pt.empty())
        return false;
    const int32_t payload = DecimalValue(pt);
    // Payload types from 96 up are dynamic and named by an rtpmap line; below that the number
    // itself fixes the format, and 26 is JPEG. Codec 1 is JPEG, 2 H.264, 3 MPEG-4 video, and 0
    // stands for one not known here.
    if (payload < 96) {
        if (payload == 26) {
            VideoCodec = 1;
            VideoClock = 90000;
        }
    } else {
        const std::string name = RegexSearch(section, "a=rtpmap:\\d+ (\\S+)\\/", 1);
        const int codec = name == "H264" ? 2 : name == "JPEG" ? 1 : name == "MP4V-ES" ? 3 : 0;
        if (codec) {
            VideoCodec = codec;
            VideoClock = 90000;
        }
        VideoFmtp = RegexSearch(section, "a=fmtp:\\d+ ([\\S\\s]+?)\\r\\n", 1);
    }
    _VideoTrackID = RegexSearch(section, "a=control:(?:\\S+\\/)*([A-Za-z0-9_=-]+)", 1);
    return true;
}

// Parse does not call this and writes the audio fields only when it finds audio, so a parser used
// for another description needs it first.
void CSdpParser::Reset() {
    VideoCodec = VideoClock = AudioCodec = AudioClock = 0;
    _VideoTrackID.clear();
    VideoFmtp.clear();
    _AudioTrackID.clear();
    Range.clear();
}

namespace {

// The video media sections of a description, each from its "m=video" line to the next "m=" line.
std::vector<std::string> videoSections(const std::string& sdp) {
    std::vector<std::string> out;
    for (size_t at = sdp.find("m=video"); at != std::string::npos; at = sdp.find("m=video", at + 1)) {
        // Takes "m=video" only at the start of a line, not inside another line's text.
        if (at != 0 && sdp[at - 1] != '\n')
            continue;
        const size_t next = sdp.find("\nm=", at);
        // The line feed before the next "m=" stays in the section, because the fmtp search needs
        // the full CR LF of the last line.
        out.push_back(sdp.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
    }
    return out;
}

} // namespace

// The first video stream of the description that can be played (JPEG or H.264) is taken; when none
// can, the first one, whose codec then tells the client that it cannot play it.
bool CSdpParser::Parse(const std::string& sdp) {
    auto fail = [this](const char* why, int type = LOG_ERR) {
        if (_Log)
            _Log->Write(type, std::string("in CSdpParser::Parse - ") + why);
        return false;
    };
    NoVideo = false;
    if (sdp.empty())
        return fail("SDP is empty");
    SdpText = sdp;
    const std::vector<std::string> sections = videoSections(SdpText);
    bool found = false;
    for (size_t i = 0; i < sections.size() && !found; ++i) {
        // A first section without a payload type fails the whole description; a later one is
        // passed over.
        if (_ParseVideo(sections[i]))
            found = VideoCodec == 1 || VideoCodec == 2;
        else if (i == 0)
            return fail("PayloadStr is empty in video SDP-section");
    }
    // The loop has left the fields of the last section behind, so the first one is read again.
    if (!found && !sections.empty())
        _ParseVideo(sections.front());
    if (sections.empty()) {
        // Separates a description with other media only (true) from text without media lines
        // (false). Both fail.
        NoVideo = SdpText.rfind("m=", 0) == 0 || SdpText.find("\nm=") != std::string::npos;
        return fail("PayloadStr is empty in video SDP-section");
    }
    if (_VideoTrackID.empty())
        return fail("_VideoTrackID is empty");
    const std::string apt = RegexSearch(SdpText, "m=audio [\\d\\/] RTP/AVP (\\d{1,3})", 1);
    if (apt.empty()) {
        // Audio is optional: this is logged as information and the false that fail returns is
        // dropped on purpose.
        fail("PayloadStr is empty in audio SDP-section", LOG_INFO);
    } else {
        // Payload type 0 is G.711 mu-law at 8000 Hz. Other types leave the codec as it was but
        // still need a track name below.
        if (DecimalValue(apt) == 0) {
            AudioCodec = 4;
            AudioClock = 8000;
        }
        _AudioTrackID = RegexSearch(SdpText, "m=audio[\\s\\S\\r\\n]+?a=control:(?:\\S+\\/)*([A-Za-z0-9_=-]+)", 1);
        if (_AudioTrackID.empty())
            return fail("_AudioTrackID is empty");
    }
    Range = RegexSearch(SdpText, "a=range:([A-Za-z0-9\\.,_=-]+)", 1);
    return true;
}
