/*
 * Builds the text of HTTP and RTSP requests for a camera, login line included. A challenge parsed
 * from a 401 reply is copied into the request parameters by AdoptChallenge, and BuildReq then
 * answers it in the requests that follow. The builder keeps the RTSP sequence number and the
 * Digest nonce count between calls, so one object should serve a whole connection. On failure the
 * result is an empty string.
 */
#include "ipcamlink/ReqBuilder.h"

#include "ipcamlink/TextCodecs.h"

#include <cstdio>
#include <random>

namespace {
// Indexed by request kind. The order matters beyond the lookup: BuildReq takes kinds up to
// REQ_POST as HTTP and those from REQ_PLAY on as needing a session.
const char* const kMethods[REQ_KIND_COUNT] = {"GET",  "POST",          "OPTIONS",       "DESCRIBE", "SETUP",
                                              "PLAY", "GET_PARAMETER", "SET_PARAMETER", "TEARDOWN"};
}

// User name and password are left alone, so the parameters can be used for the repeated request at
// once.
void AdoptChallenge(TReqParams& p, const TRespRecord& challenge) {
    p.AuthKind = challenge.AuthKind;
    p.Realm = challenge.Realm;
    p.Nonce = challenge.Nonce;
    p.Opaque = challenge.Opaque;
    p.QopAuth = challenge.QopAuth;
    p.Sha256 = challenge.Sha256;
}

void ForgetChallenge(TReqParams& p) {
    p.AuthKind = AUTH_NONE;
    p.Realm.clear();
    p.Nonce.clear();
    p.Opaque.clear();
    p.QopAuth = false;
    p.Sha256 = false;
}

const char* ReqMethodName(int32_t kind) {
    return kind >= 0 && kind < REQ_KIND_COUNT ? kMethods[kind] : "";
}

std::string CReqBuilder::_Fail(const char* why) {
    if (_Log)
        _Log->Write(LOG_ERR, std::string("in CReqBuilder::BuildReq - ") + why);
    return std::string();
}

// Hashes user, realm and password into ha1, method and target into ha2, and joins both with the
// nonce. The uri hashed must be the one written in the line, or the server computes another
// response.
std::string CReqBuilder::_DigestLine(const TReqParams& p, const std::string& method, const std::string& uri) {
    const auto hash = p.Sha256 ? Sha256Hex : Md5Hex;
    const std::string ha1 = hash(p.Username + ":" + p.Realm + ":" + p.Password);
    const std::string ha2 = hash(method + ":" + uri);
    std::string line = "Authorization: Digest username=\"" + p.Username + "\", realm=\"" + p.Realm + "\",nonce=\"" +
                       p.Nonce + "\", uri=\"" + uri + "\"";
    if (p.QopAuth) {
        // A server expects the count to rise with each request under one nonce and to start at 1
        // for a new one: "00000001", "00000002", then "00000001" again after a change.
        if (p.Nonce != _LastNonce) {
            _LastNonce = p.Nonce;
            _NonceCount = 0;
        }
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", ++_NonceCount);
        std::random_device rd;
        char cnonce[17];
        // Two 32-bit values make 16 hex digits, which with the closing zero fill the buffer
        // exactly.
        std::snprintf(cnonce, sizeof cnonce, "%08x%08x", rd(), rd());
        const std::string response = hash(ha1 + ":" + p.Nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
        line += std::string(", algorithm=") + (p.Sha256 ? "SHA-256" : "MD5") + ", qop=auth, nc=" + nc +
                ", cnonce=\"" + cnonce + "\", response=\"" + response + "\"";
    } else {
        if (p.Sha256)
            line += ", algorithm=SHA-256";
        // The older form for servers that offer no qop "auth", without count or client nonce.
        line += ", response=\"" + hash(ha1 + ":" + p.Nonce + ":" + ha2) + "\"";
    }
    // The server's opaque value has to go back unchanged.
    if (!p.Opaque.empty())
        line += ", opaque=\"" + p.Opaque + "\"";
    return line + "\r\n";
}

std::string CReqBuilder::BuildReq(const TReqParams& p) {
    if (p.ReqKind < 0 || p.ReqKind >= REQ_KIND_COUNT)
        return _Fail("Unsupported request kind");
    if (!_UrlParser.Parse(p.URL))
        return _Fail("Cannot parse URL");
    const std::string method = kMethods[p.ReqKind];
    if (p.ReqKind <= REQ_POST) {
        _Req = method + " " + _UrlParser.PathWithQuery() + " HTTP/1.0\r\nUser-Agent: ZEL QX\r\nHost: " +
               _UrlParser.Host() + "\r\n";
        if (p.ConnectionClose)
            _Req += "Connection: close\r\n";
    } else {
        // Counted before the checks below, so a request refused there still uses up a number.
        ++_CSeq;
        _Req = method + " " + _UrlParser.Base() + _UrlParser.PathWithQuery() +
               " RTSP/1.0\r\nUser-Agent: ZEL QX\r\nCSeq: " + std::to_string(_CSeq) + "\r\n";
        if (p.ReqKind == REQ_DESCRIBE)
            _Req += "Accept: application/sdp\r\n";
        if (p.ReqKind >= REQ_PLAY) {
            if (p.Session.empty())
                return _Fail("SessionID is empty");
            _Req += "Session: " + p.Session + "\r\n";
        }
        if (p.ReqKind == REQ_SETUP) {
            if (p.RTPTranspMode == 0)
                return _Fail("Unsupported RTP transport mode");
            // Mode 3 asks for UDP, 1 and 2 for TCP. Mode 1 with PortBase 0 gives
            // "RTP/AVP/TCP;unicast;interleaved=0-1", mode 3 with 5000 gives
            // "RTP/AVP/UDP;unicast;client_port=5000-5001".
            _Req += "Transport: RTP/AVP/";
            _Req += p.RTPTranspMode == 3 ? "UDP;unicast;" : "TCP;unicast;";
            _Req += p.RTPTranspMode == 1 ? "interleaved=" : "client_port=";
            _Req += std::to_string(p.PortBase) + "-" + std::to_string(p.PortBase + 1) + "\r\n";
        }
    }
    if (p.AuthKind == AUTH_BASIC) {
        const std::string cred = p.Username + ":" + p.Password;
        _Req += "Authorization: Basic " + Base64Encode(cred.data(), cred.size()) + "\r\n";
    } else if (p.AuthKind == AUTH_DIGEST) {
        if (p.Realm.empty())
            return _Fail("Realm is empty");
        if (p.Nonce.empty())
            return _Fail("Nonce is empty");
        // An HTTP request's digest covers its request target; an RTSP request's its absolute URL.
        _Req += _DigestLine(p, method, p.ReqKind <= REQ_POST ? _UrlParser.PathWithQuery() : p.URL);
    }
    // The empty line that ends the head, so header lines must be added before it.
    _Req += "\r\n";
    return _Req;
}
