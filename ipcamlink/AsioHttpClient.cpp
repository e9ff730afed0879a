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
constexpr int32_t kLengthSearchEnd = 2037;
constexpr int32_t kJpegSearchEnd = 2045;
constexpr int32_t kKindOverlap = 256;
constexpr int32_t kPreambleMax = 65536;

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
    _HeaderOffset = std::clamp(p->HeaderOffset, 0, kLengthSearchEnd);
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
    auto self = std::static_pointer_cast<CAsioHttpClient>(shared_from_this());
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
    auto self = std::static_pointer_cast<CAsioHttpClient>(shared_from_this());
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
    _SampleDelivered = false;
    auto self = std::static_pointer_cast<CAsioHttpClient>(shared_from_this());
    std::weak_ptr<CAsioHttpClient> weak = self;
    _Completion = WeakCall(self, &CAsioHttpClient::_HandleContentHeader);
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
    auto self = std::static_pointer_cast<CAsioHttpClient>(shared_from_this());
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
        std::memset(_RespData, 0, sizeof _RespData);
        _SetReplyDeadline();
        std::weak_ptr<CAsioHttpClient> weak = std::static_pointer_cast<CAsioHttpClient>(shared_from_this());
        Send(text, [weak] {
            if (auto s = weak.lock())
                s->GetBytes(s->_RespData, RESP_DATA_SIZE, WeakCall(s, &CAsioHttpClient::_AfterSendHttpReq));
        });
    });
}

void CAsioHttpClient::_AfterSendHttpReq() {
    _Guard("CAsioHttpClient::_AfterSendHttpReq", [&] {
        if (_TimedOut || _Failed)
            return;
        const auto* end = static_cast<const uint8_t*>(std::memchr(_RespData, 0, RESP_DATA_SIZE));
        const std::string resp(reinterpret_cast<const char*>(_RespData),
                               end ? static_cast<size_t>(end - _RespData) : static_cast<size_t>(RESP_DATA_SIZE));
        if (!_RespParser.Parse(_Log, resp)) {
            _Status->SetStatus(ST_RESPONSE_ERROR);
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_AfterSendHttpReq - _RespParser.Parse(_RespData,..) "
                                     "returned false. _RespData=\"" + resp + "\"");
        }
        const int32_t code = _RespParser.Code;
        if (code == 200 || code == 202 || code == 204) {
            // A one-shot completion is used once (and the disconnect below drops it); the stream's
            // part reader stays for every part.
            TFunction c = _Completion;
            if (!_Streaming)
                _Completion = nullptr;
            if (_Log)
                _Log->Write(LOG_OK, "\"" + _LogUrl() + "\" request successfully sent.");
            if (_Streaming) {
                _Status->SetStatus(ST_CONNECTED);
                _AuthRetry = false;
                // The first part header follows the response header, however long that is.
                const size_t headerEnd = resp.find("\r\n\r\n");
                _PreambleBytes = 0;
                _FindPictureKind(headerEnd == std::string::npos ? _HeaderOffset : static_cast<int32_t>(headerEnd), true);
                return;
            } else {
                if (_Answer)
                    *_Answer = resp;
                _RequestSucceeded();
                Disconnect();
            }
            _AuthRetry = false;
            if (c)
                c();
            return;
        }
        if (code == 401 && !_AuthRetry && _RespParser.AuthKind != AUTH_NONE) {
            AdoptChallenge(_Req, _RespParser);
            _AuthRetry = true;
            if (_EndOfStream)
                _Reconnect(); // the camera closed the connection with its challenge
            else
                _SendHttpReq();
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

namespace {

// Where `word` (lower case) first stands in the block, whatever its case there; -1 when nowhere.
int32_t findNoCase(const uint8_t* block, int32_t size, const char* word) {
    const auto* end = block + size;
    const auto* at = std::search(block, end, word, word + std::strlen(word), [](uint8_t a, char b) {
        return std::tolower(a) == static_cast<unsigned char>(b);
    });
    return at == end ? -1 : static_cast<int32_t>(at - block);
}

} // namespace

// The picture kind is named in the part headers (or in the response head). A camera may write a
// preamble before its first part: it is read on, block by block, up to the first part header, but
// no further than kPreambleMax bytes.
void CAsioHttpClient::_FindPictureKind(int32_t partStart, bool firstBlock) {
    int32_t at = findNoCase(_RespData, RESP_DATA_SIZE, "jpeg");
    int32_t codec = IMGFORMAT_JPEG;
    if (at < 0) {
        at = findNoCase(_RespData, RESP_DATA_SIZE, "h264");
        codec = IMGFORMAT_H264;
    }
    if (at >= 0) {
        if (firstBlock) {
            _PartSearchStart = partStart;
            _BeginPictures(codec);
            _HandleContentHeader();
            return;
        }
        // The part begins at its boundary line, or else at the line that names the kind.
        const std::string before(reinterpret_cast<const char*>(_RespData), static_cast<size_t>(at));
        size_t start = before.rfind("\n--");
        start = start != std::string::npos ? start + 1 : before.rfind('\n');
        start = start == std::string::npos ? 0 : start + (before[start] == '\n' ? 1 : 0);
        const int32_t kept = RESP_DATA_SIZE - static_cast<int32_t>(start);
        std::memmove(_RespData, _RespData + start, static_cast<size_t>(kept));
        _BeginPictures(codec);
        _ReadNextBlock(kept);
        return;
    }
    _PreambleBytes += RESP_DATA_SIZE - (firstBlock ? partStart : kKindOverlap);
    if (_PreambleBytes > kPreambleMax || _EndOfStream) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioHttpClient::_AfterSendHttpReq - cannot detect supported "
                                 "\"Content-type\" in HTTP-response");
        _Status->SetStatus(ST_UNEXPECTED);
        _Streaming = false;
        Disconnect(); // nothing on this connection can be read; the restart follows
        return;
    }
    // The end of the block stays, in case the kind is cut by its edge.
    std::memmove(_RespData, _RespData + RESP_DATA_SIZE - kKindOverlap, kKindOverlap);
    std::memset(_RespData + kKindOverlap, 0, sizeof _RespData - kKindOverlap);
    auto self = std::static_pointer_cast<CAsioHttpClient>(shared_from_this());
    std::weak_ptr<CAsioHttpClient> weak = self;
    Mark();
    GetBytes(_RespData + kKindOverlap, RESP_DATA_SIZE - kKindOverlap, [weak] {
        auto s = weak.lock();
        if (!s)
            return;
        s->_Guard("CAsioHttpClient::_FindPictureKind", [&] {
            if (!s->_TimedOut && !s->_Failed)
                s->_FindPictureKind(0, false);
        });
    });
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
        _ContentLength = 0;
        std::memset(_LengthDigits, 0, sizeof _LengthDigits);
        int32_t pos = _PartSearchStart;
        for (int32_t i = _PartSearchStart; i <= kLengthSearchEnd; ++i) {
            if (findNoCase(_RespData + i, 4, "gth:") != 0)
                continue;
            int32_t j = i + 5;
            int n = 0;
            while (j < RESP_DATA_SIZE && _RespData[j] != '\r') {
                if (n < 7)
                    _LengthDigits[n++] = static_cast<char>(_RespData[j]);
                ++j;
            }
            _ContentLength = DecimalValue(_LengthDigits);
            pos = j;
            break;
        }
        if (_ContentLength == 0) {
            if (_Log) {
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - _ContentLength == 0");
                _Log->Write(LOG_INFO, "_HeaderOffset=" + std::to_string(_HeaderOffset) +
                                          ", RESP_DATA_SIZE=" + std::to_string(RESP_DATA_SIZE) +
                                          ", PacketData content: ");
                _Log->WriteBytes(_RespData, RESP_DATA_SIZE);
            }
            _NoPart();
            return;
        }
        if (static_cast<uint32_t>(_ContentLength) > static_cast<uint32_t>(CONTENT_DATA_SIZE)) {
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - _ContentLength > CONTENT_DATA_SIZE");
            _NoPart();
            return;
        }
        pos += 4;
        if (_StreamCodec != IMGFORMAT_JPEG) {
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - _StreamCodec != IMGFORMAT_JPEG. "
                                     "Other HTTP codec streams are not implemented yet");
            _NoPart();
            return;
        }
        int32_t q = -1;
        for (int32_t i = std::max(pos, 0); i <= kJpegSearchEnd; ++i) {
            if (_RespData[i] == 0xFF && _RespData[i + 1] == 0xD8) {
                q = i;
                break;
            }
        }
        if (q < 0) {
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioHttpClient::_HandleContentHeader - Cannot find jpeg start bytes "
                                     "\"0xFFD8\"");
            _NoPart();
            return;
        }
        const int32_t k = RESP_DATA_SIZE - q;
        auto self = std::static_pointer_cast<CAsioHttpClient>(shared_from_this());
        if (k >= _ContentLength) {
            // The whole picture lies in this block; the bytes after it begin the next part.
            std::memcpy(_Content.get(), _RespData + q, static_cast<size_t>(_ContentLength));
            const int32_t rest = k - _ContentLength;
            _JpegBytesInBlock = _ContentLength;
            _BlockPos = rest;
            std::memmove(_RespData, _RespData + q + _ContentLength, static_cast<size_t>(rest));
            _HandleContent();
            return;
        }
        _JpegBytesInBlock = k;
        _BlockPos = 0;
        std::memcpy(_Content.get(), _RespData + q, static_cast<size_t>(k));
        Mark();
        GetBytes(_Content.get() + k, _ContentLength - k, WeakCall(self, &CAsioHttpClient::_HandleContent));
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
        const bool queued = queue && queue->PushSample(_Content.get(), static_cast<uint32_t>(_ContentLength));
        if (queued && _Decode) {
            if (auto decoder = VideoDecoder())
                decoder->SampleQueued();
        }
        _Status->SetCurrent(ST_NORMAL);
        if (queued)
            _SampleDelivered = true;
        const int32_t kept = _BlockPos;
        _BlockPos = 0;
        _ReadNextBlock(kept);
    });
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

void CAsioHttpClient::_ReadNextBlock(int32_t kept) {
    _PartSearchStart = 0; // the block begins right after the previous picture
    std::memset(_RespData + kept, 0, sizeof _RespData - static_cast<size_t>(kept));
    Mark();
    auto self = std::static_pointer_cast<CAsioHttpClient>(shared_from_this());
    GetBytes(_RespData + kept, RESP_DATA_SIZE - kept, WeakCall(self, &CAsioHttpClient::_HandleContentHeader));
}
