#include "ipcamlink/ReqBuilder.h"

#include "ipcamlink/TextCodecs.h"

namespace {
const char* const kMethods[REQ_KIND_COUNT] = {"GET",  "POST",          "OPTIONS",       "DESCRIBE", "SETUP",
                                              "PLAY", "GET_PARAMETER", "SET_PARAMETER", "TEARDOWN"};
}

const char* ReqMethodName(int32_t kind) {
    return kind >= 0 && kind < REQ_KIND_COUNT ? kMethods[kind] : "";
}

std::string CReqBuilder::_Fail(const char* why) {
    if (_Log)
        _Log->Write(LOG_ERR, std::string("in CReqBuilder::BuildReq - ") + why);
    return std::string();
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
        const std::string ha2 = Md5Hex(method + ":" + p.URL);
        const std::string ha1 = Md5Hex(p.Username + ":" + p.Realm + ":" + p.Password);
        const std::string response = Md5Hex(ha1 + ":" + p.Nonce + ":" + ha2);
        _Req += "Authorization: Digest username=\"" + p.Username + "\", realm=\"" + p.Realm + "\",nonce=\"" +
                p.Nonce + "\", uri=\"" + p.URL + "\", response=\"" + response + "\"\r\n";
    }
    _Req += "\r\n";
    return _Req;
}
