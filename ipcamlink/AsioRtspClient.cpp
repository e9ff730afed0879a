#include "ipcamlink/AsioRtspClient.h"

#include "ipcamlink/Decoders.h"
#include "ipcamlink/Guard.h"
#include "ipcamlink/HiResTimer.h"
#include "ipcamlink/TextCodecs.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace asio = boost::asio;

namespace {

constexpr double kKeepAliveSeconds = 30.0;

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

double secondsSince(int64_t stamp) {
    return static_cast<double>(PerfCounter() - stamp) / static_cast<double>(std::max<int64_t>(PerfFrequency(), 1));
}

} // namespace

CAsioRtspClient::CAsioRtspClient(std::shared_ptr<CLogFile> log, std::shared_ptr<CAsioStatus> status)
    : CAsioTcpClient(log, std::move(status)),
      _UrlParser(log),
      _SdpParser(log),
      _ReqBuilder(log),
      _RestartTimer(_Pool->Service()) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    _RecvStats.OwnSsrc = 0x80000000u + static_cast<uint32_t>(std::rand() % 32768);
}

std::shared_ptr<CAsioRtspClient> CAsioRtspClient::_Self() {
    return std::static_pointer_cast<CAsioRtspClient>(shared_from_this());
}

bool CAsioRtspClient::SetParams(const CAsioClientParamsBase& params) {
    const auto* p = dynamic_cast<const CAsioRtspClientParams*>(&params);
    if (!p)
        return false;
    _ReqParams.Username = p->Username;
    _ReqParams.Password = p->Password;
    _AudioWanted = p->AudioWanted;
    _KeepAliveNeeded = p->KeepAliveNeededForRTSP;
    _ReqParams.RTPTranspMode = p->RTPTranspMode;
    _RTPTranspMode = p->RTPTranspMode;
    _ReqParams.PortBase = p->PortBaseRTP;
    _H264Quality = p->H264Quality;
    return true;
}

// Credentials never reach a log, raw or percent-encoded.
std::string CAsioRtspClient::_LogText(std::string text) const {
    MaskSecret(text, _ReqParams.Password);
    MaskSecret(text, _ReqParams.Username);
    return text;
}

void CAsioRtspClient::_Guard(const char* where, bool setStatus, const std::function<void()>& body, bool dump) {
    if (!GuardedCall(_Log, where, body)) {
        _Failed = true;
        if (setStatus)
            _Status->SetStatus(ST_UNEXPECTED);
        if (dump)
            _DumpFrameData();
        Disconnect();
    }
}

void CAsioRtspClient::_DumpFrameData() {
    if (!_Log)
        return;
    static const uint8_t kCrLf[2] = {'\r', '\n'};
    _Log->Write(LOG_INFO, "_Frame contains: ");
    _Log->WriteBytes(_Frame, sizeof _Frame);
    _Log->WriteBytes(kCrLf, 2);
    _Log->Write(LOG_INFO, "Previous _RTPPacketSize=" + std::to_string(_RTPPacketSize) + ". _RTPPacketData contains: ");
    _Log->WriteBytes(_RTPPacketData, static_cast<size_t>(std::clamp(_RTPPacketSize, 0, kMaxPacket + 4)));
    _Log->WriteBytes(kCrLf, 2);
    BankDump();
}

CRespParser& CAsioRtspClient::_Resp(int32_t kind, bool audio) {
    if (audio)
        return _AudioSetupResp;
    return _RespParser[static_cast<size_t>(std::clamp(kind - REQ_OPTIONS, 0, 7))];
}

bool CAsioRtspClient::StartStreaming(const std::string& url) {
    CUrlParser check(_Log);
    if (!check.Parse(url)) {
        _Status->SetStatus(ST_REQUEST_ERROR);
        return false;
    }
    if (_OnNetworkThread() || _Pool->IsStopped())
        return _StartOnNetwork(url);
    auto self = _Self();
    asio::post(_Pool->Service(), [self, url] { self->_StartOnNetwork(url); });
    return true;
}

bool CAsioRtspClient::_StartOnNetwork(const std::string& url) {
    if (!_UrlParser.Parse(url)) {
        _Status->SetStatus(ST_REQUEST_ERROR);
        return false;
    }
    _Host = _UrlParser.Host();
    _Port = _UrlParser.Port() > 0 ? _UrlParser.Port() : 554;
    _Url = url;
    _AuthRetry = false;
    WaitForShutdown();
    _Status->StartPictureClock();
    _ReqParamsQueue.clear();
    if (_Log)
        _Log->Write(LOG_OK, "Starting RTSP streaming with URL " + quoted(_LogText(url)) + "...");
    auto self = _Self();
    std::weak_ptr<CAsioRtspClient> weak = self;
    const uint64_t generation = ++_RestartGeneration;
    _Open = true;
    Connect(
        [weak] {
            if (auto s = weak.lock())
                s->_SendStep(REQ_OPTIONS);
        },
        [weak, generation] {
            if (auto s = weak.lock()) {
                s->_Open = false;
                if (generation == s->_RestartGeneration)
                    s->_ScheduleRestart();
            }
        });
    return true;
}

// Every disconnect starts the session again; tries are spaced out while the camera stays away.
void CAsioRtspClient::_ScheduleRestart() {
    const int delay = _NextRestartDelayMs();
    _RestartTimer.expires_after(std::chrono::milliseconds(delay));
    auto self = _Self();
    const uint64_t generation = _RestartGeneration;
    const std::string url = _Url;
    _RestartTimer.async_wait([self, url, generation](const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted || generation != self->_RestartGeneration)
            return;
        self->_StartOnNetwork(url);
    });
}

void CAsioRtspClient::Stop() {
    ++_RestartGeneration;
    _RestartTimer.cancel();
    if (!_Open) {
        Disconnect();
        return;
    }
    _Open = false;
    _Guard("CAsioRtspClient::_SendTEARDOWNReq", false, [&] {
        if (_Log)
            _Log->Write(LOG_INFO, "TEARDOWN sending...");
        _ReqParams.ReqKind = REQ_TEARDOWN;
        _ReqParams.URL = _Url;
        _ReqParams.Session = _Resp(REQ_SETUP).Session;
        _ReqParamsQueue.push_back(_ReqParams);
        const std::string text = _ReqBuilder.BuildReq(_ReqParams);
        if (text.empty()) {
            Disconnect();
            return;
        }
        std::weak_ptr<CAsioRtspClient> weak = _Self();
        Send(text, [weak] {
            auto s = weak.lock();
            if (!s || s->_TimedOut || s->_Failed)
                return;
            if (s->_Log)
                s->_Log->Write(LOG_OK, "TEARDOWN request successfully sent.");
            s->_EndOfStream = true;
            s->Disconnect();
        });
    });
}

void CAsioRtspClient::_SendStep(int32_t kind, bool audio) {
    const std::string where = std::string("CAsioRtspClient::_Send") + (audio ? "SETUPAudio" : kind == REQ_SETUP ? "SETUPVideo" : ReqMethodName(kind)) + "Req";
    _Guard(where.c_str(), false, [&] {
        if (kind == REQ_OPTIONS)
            _Status->SetStatus(ST_CONNECTED);
        if (kind == REQ_SETUP && !audio && !_SDPParsed) {
            std::string sdp(_SDPData.begin(), _SDPData.end());
            sdp.resize(std::min(sdp.size(), sdp.find('\0')));
            _SDPParsed = _SdpParser.Parse(sdp);
            if (!_SDPParsed) {
                // A description with media but none of it video names nothing this library plays.
                _Status->SetStatus(_SdpParser.NoVideo ? ST_NOT_SUPPORTED : ST_RESPONSE_ERROR);
                if (_Log)
                    _Log->Write(LOG_ERR, "in CAsioRtspClient::_SendSETUPVideoReq - _SdpParser.Parse((char *)_SDPData) "
                                         "returned false. _SDPData=" + quoted(sdp));
                Disconnect();
                return;
            }
        }
        if (_Log)
            _Log->Write(LOG_INFO, std::string(ReqMethodName(kind)) + " sending...");
        _ReqParams.ReqKind = kind;
        _ReqParams.URL = _Url;
        if (kind == REQ_SETUP) {
            const std::string& track = audio ? _SdpParser._AudioTrackID : _SdpParser._VideoTrackID;
            const std::string& base = _Resp(REQ_DESCRIBE).ContentBase;
            const std::string& query = _UrlParser.Query(); // with its "?"
            if (base.empty()) {
                std::string path = _UrlParser.PathWithQuery();
                path = path.substr(0, path.find('?'));
                if (!path.empty() && path.back() == '/')
                    path.pop_back();
                _ReqParams.URL = _UrlParser.Base() + path + "/" + track + query;
            } else {
                _ReqParams.URL = base + (base.back() == '/' ? "" : "/") + track + query;
            }
            if (!audio)
                _ReqParams.PortBase = _Resp(REQ_DESCRIBE).ClientPortBase;
        }
        if (kind == REQ_PLAY)
            _ReqParams.Session = _Resp(REQ_SETUP).Session;
        else if (kind == REQ_SETUP && audio)
            _ReqParams.Session = _Resp(REQ_SETUP).Session;
        else
            _ReqParams.Session.clear();
        // Credentials go out only in the scheme a challenge of this server named (kept in _ReqParams).
        const std::string text = _ReqBuilder.BuildReq(_ReqParams);
        if (text.empty())
            return;
        if (kind == REQ_PLAY) {
            BankReset();
            _EarlyFrames.clear();
            _EarlyBytes = 0;
        }
        _RespData.clear();
        _SetReplyDeadline();
        std::weak_ptr<CAsioRtspClient> weak = _Self();
        Send(text, [weak, kind, audio] {
            if (auto s = weak.lock())
                s->_ReadStepReply(kind, audio);
        });
    });
}

// The reply to a step. A camera may already send interleaved frames before it (RFC 2326 10.12,
// mostly right before the PLAY reply): the reply is read from its first byte, and the stream's own
// frames before the PLAY reply (its key frame among them) are kept for the depacketiser.
void CAsioRtspClient::_ReadStepReply(int32_t kind, bool audio) {
    std::weak_ptr<CAsioRtspClient> weak = _Self();
    Mark();
    GetBytes(_Frame, 4, [weak, kind, audio] {
        auto s = _ReplyReader(weak, kind);
        if (!s)
            return;
        if (s->_Frame[0] == '$') {
            const int32_t channel = s->_Frame[1];
            const int32_t length = (s->_Frame[2] << 8) | s->_Frame[3];
            const bool stream = channel == s->_RTPChannel || channel == s->_RTPChannel + 1;
            if (kind == REQ_PLAY && stream && length > 0 && length <= kMaxPacket &&
                s->_EarlyBytes + static_cast<size_t>(length) <= kEarlyBytesMax) {
                std::weak_ptr<CAsioRtspClient> w = s;
                s->GetBytes(s->_RTPPacketData, length, [w, channel, length] {
                    if (auto t = _ReplyReader(w, REQ_PLAY)) {
                        t->_KeepBeforeReply(channel, length);
                        t->_ReadStepReply(REQ_PLAY, false);
                    }
                });
                return;
            }
            s->_SkipBeforeReply(length, kind, audio);
            return;
        }
        s->Rewind();
        std::weak_ptr<CAsioRtspClient> w = s;
        s->GetBytesBeforeCRLF(&s->_RespData, [w, kind, audio] {
            if (auto t = w.lock())
                t->_AfterStep(kind, audio);
        });
    });
}

// Drops `left` bytes of an interleaved frame that came before a reply, then reads on.
void CAsioRtspClient::_SkipBeforeReply(int32_t left, int32_t kind, bool audio) {
    if (left <= 0) {
        _ReadStepReply(kind, audio);
        return;
    }
    const int32_t piece = std::min(left, kMaxPacket);
    std::weak_ptr<CAsioRtspClient> weak = _Self();
    GetBytes(_RTPPacketData, piece, [weak, left, piece, kind, audio] {
        if (auto s = _ReplyReader(weak, kind))
            s->_SkipBeforeReply(left - piece, kind, audio);
    });
}

void CAsioRtspClient::_KeepBeforeReply(int32_t channel, int32_t length) {
    _EarlyFrames.emplace_back(channel, std::vector<uint8_t>(_RTPPacketData, _RTPPacketData + length));
    _EarlyBytes += static_cast<size_t>(length);
}

// The client behind a completion while a step's reply is read, or null when the read is over: the
// client gone, timed out or failed, or the camera closed the connection (reported at once).
std::shared_ptr<CAsioRtspClient> CAsioRtspClient::_ReplyReader(const std::weak_ptr<CAsioRtspClient>& weak,
                                                               int32_t kind) {
    auto s = weak.lock();
    if (!s || s->_TimedOut || s->_Failed)
        return nullptr;
    if (s->_EndOfStream) {
        s->_PeerClosed("_Read" + std::string(ReqMethodName(kind)) + "Reply");
        return nullptr;
    }
    return s;
}

// The camera closed the connection while the session was being set up: reported and freed at once
// (the restart follows), not left to the time-out.
void CAsioRtspClient::_PeerClosed(const std::string& where) {
    _Status->SetStatus(ST_BROKEN);
    if (_Log)
        _Log->Write(LOG_ERR, "in CAsioRtspClient::" + where + " - the camera closed the connection");
    Disconnect();
}

void CAsioRtspClient::_AfterStep(int32_t kind, bool audio) {
    const std::string where = std::string("CAsioRtspClient::_After") + (audio ? "SETUPAudio" : kind == REQ_SETUP ? "SETUPVideo" : ReqMethodName(kind)) + "Req";
    const bool setStatus = kind == REQ_SETUP || kind == REQ_PLAY;
    _Guard(where.c_str(), setStatus, [&] {
        if (_TimedOut || _Failed)
            return;
        const std::string& resp = _RespData;
        CRespParser& parser = _Resp(kind, audio);
        // A reply cut short by the camera closing the connection.
        if (!HeaderFound() && _EndOfStream) {
            _PeerClosed(where.substr(std::string("CAsioRtspClient::").size()));
            return;
        }
        // A head that did not end within HEAD_MAX bytes is cut, and a cut reply is no reply.
        if (!HeaderFound() || !parser.Parse(_Log, resp)) {
            _Status->SetStatus(ST_RESPONSE_ERROR);
            if (_Log)
                _Log->Write(LOG_ERR, "in " + where + " - _RespParser.Parse(_RespData,..) returned false. _RespData=" +
                                         quoted(_LogText(resp)));
            Disconnect(); // nothing more can be read in step on this connection
            return;
        }
        const char* method = ReqMethodName(kind);
        if (parser.Code == 200) {
            if (_Log)
                _Log->Write(LOG_OK, std::string(method) + " request successfully sent.");
            _AuthRetry = false;
            _ReadBody(where, setStatus, parser.ContentLength,
                      [kind, audio](CAsioRtspClient& s) { s._StepDone(kind, audio); });
            return;
        }
        if (parser.Code == 401 && !_AuthRetry && parser.AuthKind != AUTH_NONE) {
            AdoptChallenge(_ReqParams, parser);
            _AuthRetry = true;
            if (_EndOfStream || ConnectionOption(resp, "close")) {
                // The camera closes the connection with its challenge: the session begins again on
                // a new one, answering it.
                _Reconnect();
                return;
            }
            // The challenge's body goes before the request is sent again on the same connection.
            _ReadBody(where, setStatus, parser.ContentLength,
                      [kind, audio](CAsioRtspClient& s) { s._SendStep(kind, audio); });
            return;
        }
        if (_Log)
            _Log->Write(LOG_ERR, "in " + where + " - " + method + " request returned response code " +
                                     std::to_string(parser.Code) + " " + quoted(GetStatusText(parser.Code)));
        if (parser.Code == 401) {
            _AccessDenied(where, parser.DigestUnsupported && parser.AuthKind == AUTH_NONE);
            return;
        }
        _Status->SetStatus(ST_CANNOT_CONNECT);
        Disconnect(); // the session cannot go on; the next try follows the back-off
    });
}

// The camera closed the connection in the middle of the stream: reported and freed at once (the
// restart follows), not left to the time-out.
bool CAsioRtspClient::_StreamEnded() {
    if (!_EndOfStream)
        return false;
    if (_Open) {
        _Status->SetStatus(ST_BROKEN);
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioRtspClient - the camera closed the stream");
        Disconnect();
    }
    return true;
}

// Credentials in the server's own scheme were refused (or the server asks for a Digest algorithm
// not known here): reported at once, and the connection freed.
void CAsioRtspClient::_AccessDenied(const std::string& where, bool unsupported) {
    ForgetChallenge(_ReqParams);
    _CredentialRefused = !unsupported; // the next try waits long (see _NextRestartDelayMs)
    _Status->SetStatus(unsupported ? ST_NOT_SUPPORTED : ST_ACCESS_DENIED);
    if (_Log)
        _Log->Write(LOG_ERR, "in " + where + (unsupported ? " - authentication scheme not supported" : " - access denied"));
    Disconnect();
}

// A reply's body, read whole by its Content-Length (a reply without one has none) into _Body before
// `then` runs, so that the next reply is read from its own first byte. A body longer than the
// client takes, or a length that is no number, is refused and the connection dropped: where the
// next reply starts cannot be known within bounds.
void CAsioRtspClient::_ReadBody(const std::string& where, bool setStatus, int32_t length,
                                std::function<void(CAsioRtspClient&)> then) {
    _Body.clear();
    if (length < 0 || length > kBodyMax) {
        _Status->SetStatus(ST_RESPONSE_ERROR);
        if (_Log)
            _Log->Write(LOG_ERR, "in " + where + " - reply body of " +
                                     (length < 0 ? std::string("unreadable length")
                                                 : std::to_string(length) + " bytes") +
                                     " refused; at most " + std::to_string(kBodyMax) + " bytes are read");
        Disconnect();
        return;
    }
    if (length == 0) {
        then(*this);
        return;
    }
    _Body.assign(static_cast<size_t>(length), 0);
    std::weak_ptr<CAsioRtspClient> weak = _Self();
    GetBytes(_Body.data(), length, [weak, where, setStatus, then] {
        auto s = weak.lock();
        if (!s || s->_TimedOut || s->_Failed)
            return;
        s->_Guard(where.c_str(), setStatus, [&] {
            if (s->_EndOfStream) // the body cut short by the camera closing the connection
                s->_PeerClosed(where.substr(where.find("::") + 2));
            else
                then(*s);
        });
    });
}

// A step answered 200, its body read: the session goes on.
void CAsioRtspClient::_StepDone(int32_t kind, bool audio) {
    switch (kind) {
    case REQ_OPTIONS:
        _SDPParsed = false;
        _SendStep(REQ_DESCRIBE);
        break;
    case REQ_DESCRIBE:
        _SDPData.swap(_Body);
        _SendStep(REQ_SETUP);
        break;
    case REQ_SETUP:
        if (audio)
            _SendStep(REQ_PLAY);
        else
            _AfterSETUPVideoReq();
        break;
    case REQ_PLAY:
        _AfterPLAYReq();
        break;
    default:
        break;
    }
}

void CAsioRtspClient::_AfterSETUPVideoReq() {
    if (!_SDPParsed)
        return;
    _RTPChannel = _Resp(REQ_SETUP).InterleavedBase;
    if (_SdpParser.VideoClock > 0)
        _RecvStats.ClockRate = static_cast<uint32_t>(_SdpParser.VideoClock);
    const int32_t format = _SdpParser.VideoCodec;
    if (format != 1 && format != 2) {
        // The description offers no video stream that can be played.
        _Status->SetStatus(ST_NOT_SUPPORTED);
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioRtspClient::_AfterSETUPVideoReq - Unknown RTP video format");
        Disconnect();
        return;
    }
    _MakeDepacketiser(format);
    auto parser = std::dynamic_pointer_cast<CRtpParserBase>(_SampleQueueHandle());
    if (format == 2)
        static_cast<CRtpParserH264&>(*parser).ParseSDPFormatString(_SdpParser.VideoFmtp);
    _RTPFormat = format;
    if (_Log)
        _Log->Write(LOG_OK, "Video RTSP-stream is set up.");
    if (_AudioWanted && !_SdpParser._AudioTrackID.empty())
        _SendStep(REQ_SETUP, true);
    else
        _SendStep(REQ_PLAY);
}

// The depacketiser of the stream's format (the one at hand, reset, when the format stays) and, when
// the camera decodes, a decoder over it: a restart has shut the previous decoder down.
void CAsioRtspClient::_MakeDepacketiser(int32_t format) {
    auto parser = std::dynamic_pointer_cast<CRtpParserBase>(_SampleQueueHandle());
    if (format == _RTPFormat && parser) {
        parser->ResetParser();
    } else {
        if (format == 2)
            parser = std::make_shared<CRtpParserH264>(_Log);
        else
            parser = std::make_shared<CRtpParserJPEG>(_Log);
        _SetSampleQueue(parser);
        _SetVideoDecoder(nullptr);
    }
    std::shared_ptr<CDecoderBase> decoder = VideoDecoder();
    if (_Decode && !decoder) {
        if (format == 2) {
            auto h = std::make_shared<CDecoderH264>(parser, _Log, _Status);
            h->H264Quality = _H264Quality;
            decoder = h;
        } else {
            decoder = std::make_shared<CDecoderJPEG>(parser, _Log, _Status);
        }
        _SetVideoDecoder(decoder);
        decoder->Start();
    }
    _SourceMode = decoder ? -1 : (format == 2 ? 1 : 0);
}

void CAsioRtspClient::_AfterPLAYReq() {
    if (_EndOfStream) {
        if (_Log) {
            _Log->Write(LOG_ERR, "in CAsioRtspClient::_AfterPLAYReq - \"End of file\" after PLAY command.");
            _Log->Write(LOG_INFO, "Probably RTSP-server started UDP stream in spite of its response with "
                                  "\"tcp-intearleved\" method activated");
        }
        // Reported and freed at once; the restart follows.
        _Status->SetStatus(ST_BROKEN);
        Disconnect();
        return;
    }
    _StartReceiveStream();
}

void CAsioRtspClient::_StartReceiveStream() {
    _ClearReplyDeadline();
    _RestartRateCount();
    _KeepAliveStamp = _RtcpStamp = PerfCounter();
    _OversizePackets = 0;
    _NewRtcpInterval();
    _PendingPacket = false;
    _CorruptData = false;
    _InjectionRepaired = false;
    _InStreamSendBusy = false;
    if (_RTPTranspMode != 1) {
        _Status->SetStatus(ST_NOT_SUPPORTED);
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioRtspClient::_StartReceiveStream - _RTPTranspMode=" +
                                     std::to_string(_RTPTranspMode) + " mode is not supported");
        return;
    }
    if (_Log)
        _Log->Write(LOG_OK, "Receiving RTSP-stream started.");
    _Status->SetStatus(ST_VIDEO_STARTED);
    _StartPictureWatch();
    for (const auto& [channel, frame] : _EarlyFrames)
        _DeliverPacket(channel, frame.data(), static_cast<int32_t>(frame.size()));
    _EarlyFrames.clear();
    _EarlyBytes = 0;
    _ReadFrameHeader();
}

// A request whose response comes back inside the media stream.
void CAsioRtspClient::_SendInStream(int32_t kind) {
    if (_Log)
        _Log->Write(LOG_INFO, std::string(ReqMethodName(kind)) + " sending...");
    _ReqParams.ReqKind = kind;
    _ReqParams.URL = _Url;
    _ReqParams.Session = _Resp(REQ_SETUP).Session;
    _ReqParamsQueue.push_back(_ReqParams);
    const std::string text = _ReqBuilder.BuildReq(_ReqParams);
    if (text.empty())
        return;
    _InStreamSendBusy = true;
    std::weak_ptr<CAsioRtspClient> weak = _Self();
    Send(text, [weak] {
        if (auto s = weak.lock())
            s->_InStreamSendBusy = false;
    });
}

// ---- interleaved reception ----

void CAsioRtspClient::_ReadFrameHeader() {
    auto self = _Self();
    asio::post(_Pool->Service(), [self] {
        self->GetBytes(self->_Frame, 4, WeakCall(self, &CAsioRtspClient::_HandleUnknown4Bytes));
    });
}

void CAsioRtspClient::_ReadRtpPacketData() {
    auto self = _Self();
    asio::post(_Pool->Service(), [self] {
        self->GetBytes(self->_RTPPacketData, self->_RTPPacketSize,
                       WeakCall(self, &CAsioRtspClient::_AfterPacketBody));
    });
}

void CAsioRtspClient::_ReadRtspResponse() {
    _RespData.clear();
    auto self = _Self();
    asio::post(_Pool->Service(), [self] {
        self->GetBytesBeforeCRLF(&self->_RespData, WeakCall(self, &CAsioRtspClient::_HandleRtspResponse));
    });
}

void CAsioRtspClient::_SeekFrameStart() {
    auto self = _Self();
    asio::post(_Pool->Service(), [self] {
        self->FindSpecTwoBytesPos('$', static_cast<uint8_t>(self->_RTPChannel),
                                  WeakCall(self, &CAsioRtspClient::_ReadFrameHeader));
    });
}

bool CAsioRtspClient::_IsFrameHeaderValid(const uint8_t* f) const {
    const int32_t length = (f[2] << 8) | f[3];
    // The length field allows 65535: a longer packet than the buffer holds is a frame all the same
    // (skipped whole), not corrupt data to search through.
    return f[0] == 0x24 && f[1] >= _RTPChannel && f[1] <= _RTPChannel + 3 && length != 0;
}

void CAsioRtspClient::_HandleUnknown4Bytes() {
    _Guard("CAsioRtspClient::_HandleUnknown4Bytes", true, [&] {
        if (_TimedOut || _Failed || _StreamEnded())
            return;
        auto decoder = VideoDecoder();
        if (_Decode && decoder && !decoder->IsProcessOk()) {
            _Failed = true;
            _Status->SetStatus(ST_UNEXPECTED);
            if (_Log)
                _Log->Write(LOG_INFO, "Restarting RTSP-connection due _VideoDecoder->IsProcessOk() is false...");
            Disconnect();
            return;
        }
        auto self = _Self();
        if (_IsFrameHeaderValid(_Frame)) {
            if (_CorruptData) {
                _CorruptData = false;
                if (_Log)
                    _Log->Write(LOG_INFO, "Recovered after corrupted data successfully.");
            }
            asio::post(_Pool->Service(), WeakCall(self, &CAsioRtspClient::_HandleTcpFrameHeader));
            // One write at a time: a keep-alive or report waits while the previous one is going out.
            if (_InStreamSendBusy) {
            } else if (_KeepAliveNeeded && secondsSince(_KeepAliveStamp) > kKeepAliveSeconds) {
                _KeepAliveStamp = PerfCounter();
                _SendInStream(REQ_GET_PARAMETER);
            } else if (secondsSince(_RtcpStamp) > _RtcpInterval) {
                _RtcpStamp = PerfCounter();
                _SendRtcpRR();
                _NewRtcpInterval();
            }
            return;
        }
        if (std::memcmp(_Frame, "RTSP", 4) == 0) {
            _ReadRtspResponse();
            return;
        }
        asio::post(_Pool->Service(), WeakCall(self, &CAsioRtspClient::_HandleCorrupt4Bytes));
    }, true);
}

void CAsioRtspClient::_HandleTcpFrameHeader() {
    _Guard("CAsioRtspClient::_HandleTcpFrameHeader", true, [&] {
        if (_TimedOut || _Failed || _StreamEnded())
            return;
        Mark();
        if (_PendingPacket)
            _DeliverHeldPacket(); // the 4 bytes behind it have passed as a frame header
        _PendingChannel = _Frame[1];
        _RTPPacketSize = (_Frame[2] << 8) | _Frame[3];
        if (_RTPPacketSize == 0) {
            if (_Log)
                _Log->Write(LOG_INFO, "in CAsioRtspClient::_HandleTcpFrameHeader - _RTPPacketSize == 0 encountered");
            _ReadFrameHeader();
            return;
        }
        if (_RTPPacketSize > kMaxPacket) {
            const int32_t size = _RTPPacketSize;
            _RTPPacketSize = 0;
            if (_OversizePackets++ == 0 && _Log)
                _Log->Write(LOG_ERR, "in CAsioRtspClient::_HandleTcpFrameHeader - interleaved packet of " +
                                         std::to_string(size) + " bytes is longer than " + std::to_string(kMaxPacket) +
                                         "; such packets are skipped and counted");
            _SkipOversize(size);
            return;
        }
        _ReadRtpPacketData();
    }, true);
}

// A sample is a picture for the caller only once decoded (the decoder sets the picture clock), or
// as it stands when the camera does not decode.
void CAsioRtspClient::_DeliverPacket(int32_t channel, const uint8_t* data, int32_t size) {
    if (channel == _RTPChannel) {
        UpdateRecvStats(_RecvStats, data, size);
        auto parser = std::dynamic_pointer_cast<CRtpParserBase>(_SampleQueueHandle());
        if (parser && parser->ParseDataToQueue(data, size)) {
            auto decoder = _Decode ? VideoDecoder() : nullptr;
            if (decoder)
                decoder->SampleQueued();
            else
                _Status->PictureDelivered();
        }
    } else if (channel == _RTPChannel + 1) {
        HandleRtcpPacket(_RecvStats, data, size);
    }
}

void CAsioRtspClient::_DeliverHeldPacket() {
    _PendingPacket = false;
    if (_InjectionRepaired) {
        _InjectionRepaired = false;
        if (_Log)
            _Log->Write(LOG_INFO, "Recovered after incorrect RTSP-response injection in RTP packet successfully.");
    }
    _DeliverPacket(_PendingChannel, _RTPPacketData, _RTPPacketSize);
}

void CAsioRtspClient::_SkipOversize(int32_t left) {
    if (left <= 0) {
        _ReadFrameHeader();
        return;
    }
    const int32_t piece = std::min(left, kMaxPacket);
    std::weak_ptr<CAsioRtspClient> weak = _Self();
    GetBytes(_RTPPacketData, piece, [weak, left, piece] {
        auto s = weak.lock();
        if (!s)
            return;
        s->_Guard("CAsioRtspClient::_SkipOversize", true, [&] {
            if (s->_TimedOut || s->_Failed || s->_StreamEnded())
                return;
            s->_SkipOversize(left - piece);
        });
    });
}

std::string CAsioRtspClient::_NoPictureNote() {
    return " (" + std::to_string(_OversizePackets) + " oversize packets skipped)";
}

// The packet's bytes are in. It is held while the 4 bytes behind it are tested as a frame header,
// so that a reply the camera put inside its length can be cut out again; but only when those bytes
// have been received already: a picture's last packet goes on at once, not when the camera sends
// the next picture.
void CAsioRtspClient::_AfterPacketBody() {
    _Guard("CAsioRtspClient::_AfterPacketBody", true, [&] {
        if (_TimedOut || _Failed || _StreamEnded())
            return;
        if (BytesReceived(4)) {
            GetBytes(_RTPPacketData + _RTPPacketSize, 4,
                     WeakCall(_Self(), &CAsioRtspClient::_HandleRtpPacketData));
            return;
        }
        _DeliverHeldPacket();
        Mark();
        _ReadFrameHeader();
    }, true);
}

void CAsioRtspClient::_HandleRtpPacketData() {
    _Guard("CAsioRtspClient::_HandleRtpPacketData", true, [&] {
        if (_TimedOut || _Failed || _StreamEnded())
            return;
        _PendingPacket = true;
        std::memcpy(_Frame, _RTPPacketData + _RTPPacketSize, 4);
        asio::post(_Pool->Service(), WeakCall(_Self(), &CAsioRtspClient::_HandleUnknown4Bytes));
    }, true);
}

void CAsioRtspClient::_HandleCorrupt4Bytes() {
    _Guard("CAsioRtspClient::_HandleCorrupt4Bytes", true, [&] {
        if (_TimedOut || _Failed || _StreamEnded())
            return;
        if (_Log)
            _Log->Write(LOG_INFO, "Corrupted _Frame received from server. _Frame{mgn=" + std::to_string(_Frame[0]) +
                                      ",ch=" + std::to_string(_Frame[1]) +
                                      ",size=" + std::to_string((_Frame[2] << 8) | _Frame[3]) + "}");
        if (_PendingPacket) {
            if (_RepairInjection())
                return;
            _CorruptData = true;
            if (_Log) {
                _Log->Write(LOG_INFO, "Failed to detect RTSP-response injection in RTP-data.");
                _Log->Write(LOG_INFO, "Trying to find start bytes of correct _Frame...");
            }
            Rewind();
        } else if (!_CorruptData) {
            if (_Log)
                _Log->Write(LOG_INFO, "Trying to find start bytes of correct _Frame...");
            Rewind();
        } else if (_Log) {
            _Log->Write(LOG_INFO, "Found data, similar to correct _Frame, but it's not. Searching more...");
        }
        _PendingPacket = false;
        _CorruptData = true;
        _SeekFrameStart();
    }, true);
}

// The camera put an RTSP response inside the declared length of the held packet: the response is
// cut out and parsed, and the packet is completed from the stream.
bool CAsioRtspClient::_RepairInjection() {
    if (_Log)
        _Log->Write(LOG_INFO, "Trying to detect RTSP-response injection in previous received RTP data...");
    const int32_t total = _RTPPacketSize + 4;
    int32_t p = -1;
    for (int32_t i = 0; i <= _RTPPacketSize - 17 && p < 0; ++i)
        if (std::memcmp(_RTPPacketData + i, "RTSP", 4) == 0)
            p = i;
    if (p < 0)
        return false;
    // The response's head ends as any head does; the packet's bytes are all there is of it.
    THeadScan scan;
    const size_t headEnd = HeadEnd(_RTPPacketData + p, static_cast<size_t>(total - p), false, scan);
    if (headEnd == std::string::npos)
        return false;
    const int32_t end = p + static_cast<int32_t>(headEnd);
    if (_Log)
        _Log->Write(LOG_INFO, "RTSP-response injection in RTP-data detected. Trying to recover...");
    const int32_t tail = total - end;
    if (tail <= 0) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioRtspClient::_HandleCorrupt4Bytes - RtpDataTailSize=" + std::to_string(tail) +
                                     ", _RTPPacketSize=" + std::to_string(_RTPPacketSize) +
                                     ", PosRTSP=" + std::to_string(p) + ", PosCRLF=" + std::to_string(end - 4));
        return false;
    }
    _RespData.assign(reinterpret_cast<const char*>(_RTPPacketData + p + 4), static_cast<size_t>(end - p - 4));
    _HeaderFound = true;
    _ParseRtspResponse();
    std::memmove(_RTPPacketData + p, _RTPPacketData + end, static_cast<size_t>(tail));
    _InjectionRepaired = true;
    // The response took the place of packet bytes (it is longer than the 4 bytes read behind the
    // packet): the rest of the packet is read, then the bytes behind it as after any packet.
    GetBytes(_RTPPacketData + p + tail, _RTPPacketSize - (p + tail),
             WeakCall(_Self(), &CAsioRtspClient::_AfterPacketBody));
    return true;
}

void CAsioRtspClient::_HandleRtspResponse() {
    _Guard("CAsioRtspClient::_HandleRtspResponse", true, [&] {
        if (_TimedOut || _Failed || _StreamEnded())
            return;
        int32_t bodyLength = 0;
        if (HeaderFound() && _ParseRtspResponse(&bodyLength)) {
            _ReadBody("CAsioRtspClient::_HandleRtspResponse", true, bodyLength,
                      [](CAsioRtspClient& s) { s._ReadFrameHeader(); });
            return;
        }
        if (_Log)
            _Log->Write(LOG_INFO, "in CAsioRtspClient::_HandleRtspResponse - Incorrect response received from server");
        Rewind();
        _SeekFrameStart();
    }, true);
}

bool CAsioRtspClient::_ParseRtspResponse(int32_t* bodyLength) {
    _KeepAliveStamp = PerfCounter();
    if (_ReqParamsQueue.empty()) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioRtspClient::_ParseRtspResponse - _ReqParamsQueue is empty");
        return false;
    }
    const std::string resp = "RTSP" + _RespData;
    const TReqParams req = _ReqParamsQueue.front();
    _ReqParamsQueue.pop_front();
    CRespParser& parser = _Resp(req.ReqKind);
    if (!parser.Parse(_Log, resp)) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioRtspClient::_ParseRtspResponse - cannot parse response " + quoted(resp));
        return false;
    }
    if (bodyLength)
        *bodyLength = parser.ContentLength;
    const char* method = ReqMethodName(req.ReqKind);
    if (_Log) {
        if (parser.Code == 200)
            _Log->Write(LOG_OK, std::string(method) + " request successfully sent.");
        else
            _Log->Write(LOG_ERR, "in CAsioRtspClient::_ParseRtspResponse - " + std::string(method) +
                                     " request returned response code " + std::to_string(parser.Code) + " " +
                                     quoted(GetStatusText(parser.Code)));
    }
    return true;
}

void CAsioRtspClient::_NewRtcpInterval() {
    _RtcpInterval = (static_cast<double>(std::rand() % 32768) / 32767.0 + 0.5) * 5.0;
}

void CAsioRtspClient::_SendRtcpRR() {
    const int32_t size = BuildRtcpReport(_RecvStats, _RtcpFrame + 4);
    _RtcpFrame[0] = 0x24;
    _RtcpFrame[1] = static_cast<uint8_t>(_RTPChannel + 1);
    _RtcpFrame[2] = static_cast<uint8_t>(size >> 8);
    _RtcpFrame[3] = static_cast<uint8_t>(size);
    std::weak_ptr<CAsioRtspClient> weak = _Self();
    _InStreamSendBusy = true;
    Send(_RtcpFrame, static_cast<size_t>(size + 4), [weak] {
        auto s = weak.lock();
        if (s)
            s->_InStreamSendBusy = false;
        if (s && !s->_TimedOut && !s->_Failed && s->_Log)
            s->_Log->Write(LOG_OK, "RTCP RR packet sent");
    });
}
