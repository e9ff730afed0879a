#include "ipcamlink/AsioHttpClient.h"

#include "ipcamlink/Decoders.h"
#include "ipcamlink/Guard.h"
#include "ipcamlink/TextCodecs.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace asio = boost::asio;

namespace {
constexpr uint32_t kSampleQueueSize = 3145728;
constexpr int32_t kHeaderOffsetMax = 2037;
// Bytes before a part head (a multipart preamble, blank lines) read past at most.
constexpr int32_t kPreambleMax = 65536;
// The body of a one-shot answer kept at most.
constexpr int32_t kAnswerMax = 65536;

// The picture kind a Content-Type value names: JPEG, H.264, or -1.
int32_t pictureKind(std::string type) {
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    if (type.find("jpeg") != std::string::npos)
        return IMGFORMAT_JPEG;
    if (type.find("h264") != std::string::npos)
        return IMGFORMAT_H264;
    return -1;
}

} // namespace

CAsioHttpClient::CAsioHttpClient(std::shared_ptr<CLogFile> log, std::shared_ptr<CAsioStatus> status)
    : CAsioTcpClient(log, std::move(status)),
      _UrlParser(log),
      _ReqBuilder(log),
      _RestartTimer(_Pool->Service()) {}

bool CAsioHttpClient::SetParams(const CAsioClientParamsBase& params) {
    const auto* p = dynamic_cast<const CAsioHttpClientParams*>(&params);
    if (!p)
        return false;
    _Req.Username = p->Username;
    _Req.Password = p->Password;
    _UsePost = p->UsePost;
    _HeaderOffset = std::clamp(p->HeaderOffset, 0, kHeaderOffsetMax);
    return true;
}

std::string CAsioHttpClient::_LogUrl() const {
    std::string url = _Req.URL;
    MaskSecret(url, _Req.Password);
    MaskSecret(url, _Req.Username);
    return url;
}

void CAsioHttpClient::_Guard(const char* where, const std::function<void()>& body) {
    if (!GuardedCall(_Log, where, body)) {
        _Failed = true;
        _Status->SetStatus(ST_UNEXPECTED);
        Disconnect();
    }
}

bool CAsioHttpClient::SendRequest(const std::string& url, std::string* answer, TFunction completion) {
    if (_Streaming)
        return false;
    if (!_UrlParser.Parse(url)) {
        _Status->SetStatus(ST_REQUEST_ERROR);
        return false;
    }
    _Host = _UrlParser.Host();
    _Port = _UrlParser.Port() ? _UrlParser.Port() : 80;
    _Req.ReqKind = _UsePost ? REQ_POST : REQ_GET;
    _Req.URL = url;
    _Req.ConnectionClose = true;
    _AuthRetry = false;
    _Answer = answer;
    _Completion = std::move(completion);
    auto self = _SelfHttp();
    std::weak_ptr<CAsioHttpClient> weak = self;
    // A request that ends without an answer lets the request chain go on.
    Connect(WeakCall(self, &CAsioHttpClient::_SendHttpReq), [weak] {
        if (auto s = weak.lock()) {
            s->_Completion = nullptr;
            s->_RequestFailed();
        }
    });
    return true;
}

bool CAsioHttpClient::StartStreaming(const std::string& url) {
    if (_OnNetworkThread() || _Pool->IsStopped())
        return _StartStreamingOnNetwork(url, true);
    if (_Streaming)
        return false;
    CUrlParser check(_Log);
    if (!check.Parse(url)) {
        _Status->SetStatus(ST_REQUEST_ERROR);
        return false;
    }
    WaitForShutdown();
    auto self = _SelfHttp();
    asio::post(_Pool->Service(), [self, url] { self->_StartStreamingOnNetwork(url, false); });
    return true;
}

bool CAsioHttpClient::_StartStreamingOnNetwork(const std::string& url, bool shutDown) {
    if (_Streaming)
        return false;
    if (!_UrlParser.Parse(url)) {
        _Status->SetStatus(ST_REQUEST_ERROR);
        return false;
    }
    _Host = _UrlParser.Host();
    _Port = _UrlParser.Port() ? _UrlParser.Port() : 80;
    _Req.ReqKind = REQ_GET;
    _Req.URL = url;
    _Req.ConnectionClose = false;
    _AuthRetry = false;
    if (shutDown)
        WaitForShutdown();
    _Status->StartPictureClock();
    auto self = _SelfHttp();
    std::weak_ptr<CAsioHttpClient> weak = self;
    _Streaming = true;
    Connect(WeakCall(self, &CAsioHttpClient::_SendHttpReq), [weak, url] {
        if (auto s = weak.lock()) {
            s->_Streaming = false;
            s->_ScheduleRestart(url);
        }
    });
    return true;
}

void CAsioHttpClient::_ScheduleRestart(const std::string& url) {
    const int delay = _NextRestartDelayMs();
    _RestartTimer.expires_after(std::chrono::milliseconds(delay));
    auto self = _SelfHttp();
    const uint64_t generation = _RestartGeneration;
    _RestartTimer.async_wait([self, url, generation](const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted || self->_Streaming || generation != self->_RestartGeneration)
            return;
        self->_StartStreamingOnNetwork(url, true);
    });
}

void CAsioHttpClient::Stop() {
    ++_RestartGeneration;
    _RestartTimer.cancel();
    Disconnect();
    _Streaming = false;
}

void CAsioHttpClient::_SendHttpReq() {
    _Guard("CAsioHttpClient::_SendHttpReq", [&] {
        // Credentials go out only in the scheme a challenge of this camera named (kept in _Req).
        const std::string text = _ReqBuilder.BuildReq(_Req);
        if (text.empty())
            return;
        _SetReplyDeadline();
        std::weak_ptr<CAsioHttpClient> weak = _SelfHttp();
        Send(text, [weak] {
            if (auto s = weak.lock())
                s->_ReadHead(&CAsioHttpClient::_AfterSendHttpReq);
        });
    });
}

// A head is read up to the blank line that ends it, however short, so a reply on a connection the
// camera keeps open is read as soon as it is there.
void CAsioHttpClient::_ReadHead(void (CAsioHttpClient::*handler)()) {
    Mark();
    GetBytesBeforeCRLF(&_RespHead, WeakCall(_SelfHttp(), handler));
}

void CAsioHttpClient::_AfterSendHttpReq() {
    _Guard("CAsioHttpClient::_AfterSendHttpReq", [&] {
        if (_TimedOut || _Failed)
            return;
        const std::string& resp = _RespHead;
        // A head longer than HEAD_MAX is cut, and a cut head is no reply; a camera that closes the
        // connection after a head without its blank line has said all it will.
        if (!HeaderFound() && !(_EndOfStream && !resp.empty())) {
            if (_EndOfStream) {
                _StreamBroken();
                return;
            }
            _Status->SetStatus(ST_RESPONSE_ERROR);
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_AfterSendHttpReq - reply head longer than " +
                                         std::to_string(HEAD_MAX) + " bytes");
            _Streaming = false;
            Disconnect();
            return;
        }
        if (!_RespParser.Parse(_Log, resp)) {
            _Status->SetStatus(ST_RESPONSE_ERROR);
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_AfterSendHttpReq - _RespParser.Parse(_RespData,..) "
                                     "returned false. _RespData=\"" + resp + "\"");
        } else if (_RespParser.ContentLength < 0) {
            // Lengths that disagree make the reply invalid (RFC 7230 3.3.2): where it ends is unknown.
            _Status->SetStatus(ST_RESPONSE_ERROR);
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_AfterSendHttpReq - unreadable or conflicting "
                                     "Content-Length in the reply");
            _Streaming = false;
            Disconnect();
            return;
        }
        const int32_t code = _RespParser.Code;
        if (code == 200 || code == 202 || code == 204) {
            if (_Log)
                _Log->Write(LOG_OK, "\"" + _LogUrl() + "\" request successfully sent.");
            _AuthRetry = false;
            if (_Streaming) {
                _Status->SetStatus(ST_CONNECTED);
                _ReplyType = HeaderFieldValue(resp, "Content-Type");
                _StreamCodec = -1; // named by the first part
                _PreambleBytes = 0;
                _ReadPartHead();
            } else {
                _ReadAnswerBody(resp);
            }
            return;
        }
        if (code == 401 && !_AuthRetry && _RespParser.AuthKind != AUTH_NONE) {
            AdoptChallenge(_Req, _RespParser);
            _AuthRetry = true;
            // The camera closes the connection with its challenge, or its body is longer than is
            // read past: the request goes again on a new connection.
            if (_EndOfStream || !_KeepsConnection(resp) || _BodyLength(resp, 0) > BODY_MAX) {
                _Reconnect();
                return;
            }
            // The challenge's body goes before the request is sent again on the same connection.
            std::weak_ptr<CAsioHttpClient> weak = _SelfHttp();
            _SkipBody(_BodyLength(resp, 0), [weak] {
                if (auto s = weak.lock())
                    s->_SendHttpReq();
            });
            return;
        }
        const bool unsupported = code == 401 && _RespParser.DigestUnsupported && _RespParser.AuthKind == AUTH_NONE;
        if (code == 401)
            ForgetChallenge(_Req);
        // A stream whose credentials were refused is tried again only after a long pause.
        _CredentialRefused = _Streaming && code == 401 && !unsupported;
        _Streaming = false;
        _Status->SetStatus(unsupported ? ST_NOT_SUPPORTED : code == 401 ? ST_ACCESS_DENIED : ST_CANNOT_CONNECT);
        if (_Log)
            _Log->Write(LOG_ERR, "\"" + _LogUrl() + "\" request returned response code " + std::to_string(code) +
                                     " \"" + GetStatusText(code) + "\"");
        Disconnect(); // nothing more comes on this connection
    });
}

// Whether the camera keeps the connection open after this reply, with a body whose end is known
// (RFC 7230 6.3): it says so, or it answers HTTP/1.1 and does not say it closes. An HTTP/1.0 reply
// ends its connection otherwise.
bool CAsioHttpClient::_KeepsConnection(const std::string& head) {
    const bool open = ConnectionOption(head, "keep-alive") ||
                      (head.rfind("HTTP/1.1", 0) == 0 && !ConnectionOption(head, "close"));
    return open && _BodyLength(head, -1) >= 0;
}

// The body length a head names; `otherwise` when it names none, -1 when it is unreadable.
int32_t CAsioHttpClient::_BodyLength(const std::string& head, int32_t otherwise) {
    return ContentLengthValue(head, otherwise);
}

void CAsioHttpClient::_SkipBody(int32_t left, TFunction then) {
    if (left <= 0) {
        then();
        return;
    }
    const int32_t piece = std::min(left, RESP_DATA_SIZE);
    Mark();
    GetBytes(_RespData, piece, _Step("CAsioHttpClient::_SkipBody", [left, piece, then](CAsioHttpClient& s) {
                 if (s._EndOfStream)
                     s._Reconnect();
                 else
                     s._SkipBody(left - piece, then);
             }));
}

// A completion that runs `body` on this client under the guard, unless the client is gone, timed
// out or failed by then.
TFunction CAsioHttpClient::_Step(const char* where, std::function<void(CAsioHttpClient&)> body) {
    std::weak_ptr<CAsioHttpClient> weak = _SelfHttp();
    return [weak, where, body] {
        auto s = weak.lock();
        if (!s)
            return;
        s->_Guard(where, [&] {
            if (!s->_TimedOut && !s->_Failed)
                body(*s);
        });
    };
}

// The answer of a one-shot request: its head and its body, read by its Content-Length or, without
// one, up to the camera's close (the request asked for it).
void CAsioHttpClient::_ReadAnswerBody(const std::string& head) {
    const int32_t length = std::min(_BodyLength(head, kAnswerMax), kAnswerMax);
    auto body = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(std::max(length, 0)) + 1, 0);
    TFunction done = _Step("CAsioHttpClient::_ReadAnswerBody", [head, body](CAsioHttpClient& s) {
        TFunction c = s._Completion;
        s._Completion = nullptr;
        if (s._Answer)
            *s._Answer = head + reinterpret_cast<const char*>(body->data());
        s._RequestSucceeded();
        s.Disconnect();
        if (c)
            c();
    });
    if (length <= 0) {
        done();
        return;
    }
    Mark();
    GetBytes(body->data(), length, done);
}

void CAsioHttpClient::_ReadPartHead() {
    auto self = _SelfHttp();
    asio::post(_Pool->Service(), [self] { self->_ReadHead(&CAsioHttpClient::_HandleContentHeader); });
}

// The sample queue and, when the camera decodes, the decoder of the stream's picture kind.
void CAsioHttpClient::_BeginPictures(int32_t codec) {
    _ClearReplyDeadline();
    auto queue = std::make_shared<CRingSampleQueue>();
    queue->SetSize(kSampleQueueSize);
    _SetSampleQueue(queue);
    if (!_Content)
        _Content.reset(new uint8_t[CONTENT_DATA_SIZE]);
    std::shared_ptr<CDecoderBase> decoder;
    _StreamCodec = codec;
    if (_Decode) {
        if (codec == IMGFORMAT_JPEG)
            decoder = std::make_shared<CDecoderJPEG>(queue, _Log, _Status);
        else
            decoder = std::make_shared<CDecoderH264>(queue, _Log, _Status);
    }
    _SetVideoDecoder(decoder);
    _SourceMode = decoder ? -1 : 0;
    if (decoder)
        decoder->Start();
    _RestartRateCount();
    _Status->SetStatus(ST_VIDEO_STARTED);
    _StartPictureWatch();
}

// Text before a part head (a multipart preamble) is read past, up to kPreambleMax bytes.
bool CAsioHttpClient::_BeforePart(const std::string& head) {
    _PreambleBytes += static_cast<int32_t>(head.size());
    return _PreambleBytes <= kPreambleMax;
}

// The part's picture length into _ContentLength; false, with its row, when the part cannot be read.
bool CAsioHttpClient::_PartLength(const std::string& head) {
    _ContentLength = ContentLengthValue(head, 0);
    if (_ContentLength < 0) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - unreadable or conflicting "
                                 "Content-Length in the part header");
        return false;
    }
    if (_ContentLength == 0) {
        if (_Log) {
            _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - _ContentLength == 0");
            _Log->Write(LOG_INFO, "_HeaderOffset=" + std::to_string(_HeaderOffset) +
                                      ", RESP_DATA_SIZE=" + std::to_string(RESP_DATA_SIZE) +
                                      ", PacketData content: ");
            _Log->WriteBytes(head.data(), head.size());
        }
        return false;
    }
    if (static_cast<uint32_t>(_ContentLength) > static_cast<uint32_t>(CONTENT_DATA_SIZE)) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - _ContentLength > CONTENT_DATA_SIZE");
        return false;
    }
    return true;
}

void CAsioHttpClient::_HandleContentHeader() {
    _Guard("CAsioHttpClient::_HandleContentHeader", [&] {
        if (_TimedOut || _Failed)
            return;
        if (_EndOfStream) {
            _StreamBroken();
            return;
        }
        auto decoder = VideoDecoder();
        if (_Decode && decoder && !decoder->IsProcessOk()) {
            _Failed = true;
            _Status->SetStatus(ST_UNEXPECTED);
            if (_Log)
                _Log->Write(LOG_INFO, "Restarting HTTP-connection due _VideoDecoder->IsProcessOk() is false...");
            Disconnect();
            return;
        }
        const std::string& head = _RespHead;
        if (!HeaderFound()) {
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - part header longer than " +
                                         std::to_string(HEAD_MAX) + " bytes");
            _NoPart();
            return;
        }
        const std::string type = HeaderFieldValue(head, "Content-Type");
        const std::string length = HeaderFieldValue(head, "Content-Length");
        if (type.empty() && length.empty()) {
            if (_BeforePart(head)) {
                _ReadPartHead();
                return;
            }
            if (_StreamCodec < 0) {
                _UnknownKind();
                return;
            }
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - no part header in " +
                                         std::to_string(kPreambleMax) + " bytes");
            _NoPart();
            return;
        }
        _PreambleBytes = 0;
        if (_StreamCodec < 0) {
            // The first part names the picture kind (or else the reply head does).
            const int32_t kind = pictureKind(type.empty() ? _ReplyType : type);
            if (kind < 0) {
                _UnknownKind();
                return;
            }
            _BeginPictures(kind);
        }
        if (!_PartLength(head)) {
            _NoPart();
            return;
        }
        if (_StreamCodec != IMGFORMAT_JPEG) {
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - _StreamCodec != IMGFORMAT_JPEG. "
                                     "Other HTTP codec streams are not implemented yet");
            _NoPart();
            return;
        }
        // The picture is the part's body, right after its head.
        Mark();
        GetBytes(_Content.get(), _ContentLength, WeakCall(_SelfHttp(), &CAsioHttpClient::_HandleContent));
    });
}

void CAsioHttpClient::_HandleContent() {
    _Guard("CAsioHttpClient::_HandleContent", [&] {
        if (_TimedOut || _Failed)
            return;
        if (_EndOfStream) {
            _StreamBroken();
            return;
        }
        auto queue = _SampleQueueHandle();
        if (queue && queue->PushSample(_Content.get(), static_cast<uint32_t>(_ContentLength))) {
            auto decoder = _Decode ? VideoDecoder() : nullptr;
            if (decoder)
                decoder->SampleQueued();
            else
                _Status->PictureDelivered();
        }
        _ReadPartHead();
    });
}

void CAsioHttpClient::_UnknownKind() {
    if (_Log)
        _Log->Write(LOG_ERR, "in CAsioHttpClient::_AfterSendHttpReq - cannot detect supported "
                             "\"Content-type\" in HTTP-response");
    _Status->SetStatus(ST_UNEXPECTED);
    _Streaming = false;
    Disconnect(); // nothing on this connection can be read; the restart follows
}

// What follows the multipart head is no picture part (or the camera closed after it): nothing more
// can be read in step, so the connection ends at once and the restart follows.
void CAsioHttpClient::_NoPart() {
    if (_EndOfStream) {
        _StreamBroken();
        return;
    }
    _Status->SetStatus(ST_RESPONSE_ERROR);
    Disconnect();
}

void CAsioHttpClient::_StreamBroken() {
    _Status->SetStatus(ST_BROKEN);
    if (_Log)
        _Log->Write(LOG_ERR, "in CAsioHttpClient - the camera closed the stream");
    Disconnect();
}
