#pragma once
// CAsioHttpClient: one-shot HTTP/1.0 requests, and the multipart JPEG picture stream read part by
// part by its content length.
#include "ipcamlink/AsioTcpClient.h"
#include "ipcamlink/Parsers.h"
#include "ipcamlink/ReqBuilder.h"

#include <atomic>
#include <memory>

inline constexpr int32_t RESP_DATA_SIZE = 2048;
inline constexpr int32_t CONTENT_DATA_SIZE = 0x180000;
inline constexpr int32_t IMGFORMAT_JPEG = 0;
inline constexpr int32_t IMGFORMAT_H264 = 1;

class CAsioHttpClient : public CAsioTcpClient {
public:
    CAsioHttpClient(std::shared_ptr<CLogFile> log, std::shared_ptr<CAsioStatus> status);

    bool SetParams(const CAsioClientParamsBase& params) override;
    bool SendRequest(const std::string& url, std::string* answer, TFunction completion) override;
    bool StartStreaming(const std::string& url) override;
    void Stop() override;

private:
    std::shared_ptr<CAsioHttpClient> _SelfHttp() {
        return std::static_pointer_cast<CAsioHttpClient>(shared_from_this());
    }
    bool _StartStreamingOnNetwork(const std::string& url, bool shutDown);
    void _SendHttpReq();
    void _ReadHead(void (CAsioHttpClient::*handler)());
    void _AfterSendHttpReq();
    static bool _KeepsConnection(const std::string& head);
    static int32_t _BodyLength(const std::string& head, int32_t otherwise);
    void _SkipBody(int32_t left, TFunction then);
    void _ReadAnswerBody(const std::string& head);
    void _ReadPartHead();
    bool _BeforePart(const std::string& head);
    bool _PartLength(const std::string& head);
    void _BeginPictures(int32_t codec);
    void _HandleContentHeader();
    void _HandleContent();
    void _ScheduleRestart(const std::string& url);
    // The URL as it may appear in the log: the camera's credentials masked.
    std::string _LogUrl() const;
    void _Guard(const char* where, const std::function<void()>& body);
    TFunction _Step(const char* where, std::function<void(CAsioHttpClient&)> body);
    // The camera closed the stream: reported and the connection freed at once (a restart follows).
    void _StreamBroken();
    void _NoPart();
    void _UnknownKind();

    std::atomic<bool> _Streaming{false};
    CUrlParser _UrlParser;
    CReqBuilder _ReqBuilder;
    CRespParser _RespParser;
    TReqParams _Req;
    bool _AuthRetry = false; // the request in flight answers a challenge
    bool _UsePost = false;
    uint8_t _RespData[RESP_DATA_SIZE + 1] = {}; // a piece of a body read past
    std::string _RespHead;                      // the head read last: a reply's or a part's
    std::string* _Answer = nullptr;
    TFunction _Completion;
    int32_t _StreamCodec = IMGFORMAT_JPEG; // -1 until the first part names it
    std::string _ReplyType;                // the stream reply's Content-Type
    // Kept from the camera model; parts are read by their fields, not at an offset.
    int32_t _HeaderOffset = 15;
    int32_t _PreambleBytes = 0; // read past before the next part head
    int32_t _ContentLength = 0;
    std::unique_ptr<uint8_t[]> _Content;
    uint64_t _RestartGeneration = 0; // Stop makes restarts scheduled before it stale
    boost::asio::steady_timer _RestartTimer;
};
