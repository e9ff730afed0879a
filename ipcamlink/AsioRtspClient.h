#pragma once
// CAsioRtspClient: the video client of a camera that streams over RTSP. It walks OPTIONS, DESCRIBE,
// SETUP and PLAY on one TCP connection and then reads the RTP and RTCP packets interleaved on it,
// handing video packets to the depacketiser and sending keep-alives and receiver reports.
#include "ipcamlink/AsioTcpClient.h"
#include "ipcamlink/Parsers.h"
#include "ipcamlink/ReqBuilder.h"
#include "ipcamlink/RtpParsers.h"
#include "ipcamlink/RtpRecvStats.h"

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <utility>
#include <vector>

class CAsioRtspClient : public CAsioTcpClient {
public:
    CAsioRtspClient(std::shared_ptr<CLogFile> log, std::shared_ptr<CAsioStatus> status);

    bool SetParams(const CAsioClientParamsBase& params) override;
    bool StartStreaming(const std::string& url) override;
    void Stop() override;

private:
    // The longest reply body read: descriptions of cameras with several streams (video, audio,
    // metadata) run to a few KB, the pages that come with refusals to less.
    static constexpr int32_t kBodyMax = BODY_MAX;
    static constexpr int32_t kMaxPacket = 8191;
    // Frames that a camera sends before the PLAY reply, kept for the depacketiser (at most).
    static constexpr size_t kEarlyBytesMax = 1 << 20;

    std::shared_ptr<CAsioRtspClient> _Self();
    bool _StartOnNetwork(const std::string& url);
    void _ScheduleRestart();
    // A failure in a handler: ERR row, failed mark, status 38 when asked, for the stream handlers a
    // dump of the frame data, then disconnect (which starts the session again).
    void _Guard(const char* where, bool setStatus, const std::function<void()>& body, bool dump = false);
    void _DumpFrameData();
    std::string _LogText(std::string text) const;

    // The session chain; `kind` is the request kind, which also picks its response record.
    void _SendStep(int32_t kind, bool audio = false);
    void _ReadStepReply(int32_t kind, bool audio);
    void _SkipBeforeReply(int32_t left, int32_t kind, bool audio);
    void _KeepBeforeReply(int32_t channel, int32_t length);
    static std::shared_ptr<CAsioRtspClient> _ReplyReader(const std::weak_ptr<CAsioRtspClient>& weak, int32_t kind);
    void _PeerClosed(const std::string& where);
    void _AfterStep(int32_t kind, bool audio);
    void _ReadBody(const std::string& where, bool setStatus, int32_t length,
                   std::function<void(CAsioRtspClient&)> then);
    void _StepDone(int32_t kind, bool audio);
    void _AfterSETUPVideoReq();
    void _AfterPLAYReq();
    void _StartReceiveStream();
    void _SendInStream(int32_t kind);
    CRespParser& _Resp(int32_t kind, bool audio = false);
    void _AccessDenied(const std::string& where, bool unsupported);
    bool _StreamEnded();
    void _MakeDepacketiser(int32_t format);

    // Interleaved reception.
    void _ReadFrameHeader();
    void _ReadRtpPacketData();
    void _ReadRtspResponse();
    void _SeekFrameStart();
    bool _IsFrameHeaderValid(const uint8_t* f) const;
    void _HandleUnknown4Bytes();
    void _HandleTcpFrameHeader();
    void _AfterPacketBody();
    void _HandleRtpPacketData();
    void _HandleCorrupt4Bytes();
    void _HandleRtspResponse();
    // A video or RTCP packet of the stream, whole.
    void _DeliverPacket(int32_t channel, const uint8_t* data, int32_t size);
    void _DeliverHeldPacket();
    void _SkipOversize(int32_t left);
    std::string _NoPictureNote() override;
    bool _RepairInjection();
    // Parses the reply to the oldest request in flight; `bodyLength`, when given, takes its body's length.
    bool _ParseRtspResponse(int32_t* bodyLength = nullptr);
    void _SendRtcpRR();
    void _NewRtcpInterval();

    CUrlParser _UrlParser;
    std::array<CRespParser, 8> _RespParser;
    CRespParser _AudioSetupResp;
    CSdpParser _SdpParser;
    CReqBuilder _ReqBuilder;
    TReqParams _ReqParams;
    int32_t _RTPFormat = 0;
    bool _AudioWanted = false;
    bool _KeepAliveNeeded = true;
    bool _AuthRetry = false; // the request in flight answers a challenge
    int32_t _RTPTranspMode = 1;
    int32_t _H264Quality = 7;
    int32_t _RTPChannel = -1;
    std::deque<TReqParams> _ReqParamsQueue;
    std::string _RespData;      // the head of the reply read last
    std::vector<uint8_t> _Body; // of the reply read last
    std::vector<uint8_t> _SDPData;
    bool _SDPParsed = false;
    std::string _Url;
    bool _Open = false;

    uint8_t _Frame[4] = {};
    int32_t _PendingChannel = 0;
    uint8_t _RTPPacketData[kMaxPacket + 4] = {};
    int32_t _RTPPacketSize = 0;
    bool _PendingPacket = false;
    bool _CorruptData = false;
    bool _InjectionRepaired = false;
    bool _InStreamSendBusy = false;
    int64_t _KeepAliveStamp = 0;
    int64_t _RtcpStamp = 0;
    double _RtcpInterval = 5.0;
    uint8_t _RtcpFrame[4 + 252] = {};
    TRtpRecvStats _RecvStats;
    int32_t _OversizePackets = 0; // of this session
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> _EarlyFrames;
    size_t _EarlyBytes = 0;

    boost::asio::steady_timer _RestartTimer;
    uint64_t _RestartGeneration = 0;
};
