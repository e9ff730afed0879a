#pragma once
// CReqBuilder: every request text that goes to a camera, HTTP or RTSP, with its authorisation.
#include "ipcamlink/LogFile.h"
#include "ipcamlink/Parsers.h"

#include <cstdint>
#include <memory>
#include <string>

enum TReqKind { REQ_GET = 0, REQ_POST, REQ_OPTIONS, REQ_DESCRIBE, REQ_SETUP, REQ_PLAY, REQ_GET_PARAMETER,
                REQ_SET_PARAMETER, REQ_TEARDOWN, REQ_KIND_COUNT };

enum TAuthKind { AUTH_NONE = 0, AUTH_BASIC = 1, AUTH_DIGEST = 2 };

struct TReqParams {
    int32_t ReqKind = REQ_OPTIONS;
    int32_t AuthKind = AUTH_NONE;
    std::string URL;
    std::string Username;
    std::string Password;
    std::string Session;
    std::string Realm;
    std::string Nonce;
    std::string Opaque;
    bool QopAuth = false; // the challenge offers qop "auth": the response carries nc and cnonce
    bool Sha256 = false;  // the Digest hashes are SHA-256 (RFC 7616), else MD5
    int32_t RTPTranspMode = 1;
    int32_t PortBase = 0;
    bool ConnectionClose = false;
};

// Takes a server's challenge into the request parameters: the scheme it names and, for Digest, its
// realm, nonce, opaque and qop. Credentials then go out in that scheme only.
void AdoptChallenge(TReqParams& p, const TRespRecord& challenge);
// Drops an adopted challenge after the credentials were refused: the next try starts without them
// and answers the server's fresh challenge once, so a wrong password costs one refusal a try.
void ForgetChallenge(TReqParams& p);

// Method text of a request kind; empty for a kind outside the table.
const char* ReqMethodName(int32_t kind);

class CReqBuilder {
public:
    explicit CReqBuilder(std::shared_ptr<CLogFile> log) : _UrlParser(log), _Log(std::move(log)) {}
    std::string BuildReq(const TReqParams& p);

private:
    std::string _Fail(const char* why);
    std::string _DigestLine(const TReqParams& p, const std::string& method, const std::string& uri);

    CUrlParser _UrlParser;
    std::string _Req;
    int32_t _CSeq = 0;
    std::string _LastNonce; // nc counts the requests made with one nonce
    uint32_t _NonceCount = 0;
    std::shared_ptr<CLogFile> _Log;
};
