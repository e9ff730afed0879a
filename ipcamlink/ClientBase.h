#pragma once
// CAsioClientBase: what every network client of a camera shares: the network pool, the camera's
// log and status, the sample queue and decoder it feeds, the frame fetch, and the request chain.
#include "ipcamlink/AsioStatus.h"
#include "ipcamlink/CamTypes.h"
#include "ipcamlink/Decoders.h"
#include "ipcamlink/HiResTimer.h"
#include "ipcamlink/LogFile.h"
#include "ipcamlink/RingSampleQueue.h"
#include "ipcamlink/Workers.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

using TFunction = std::function<void()>;

class CAsioClientParamsBase {
public:
    virtual ~CAsioClientParamsBase() = default;
};

class CAsioHttpClientParams : public CAsioClientParamsBase {
public:
    std::string Username;
    std::string Password;
    bool UsePost = false;
    int32_t HeaderOffset = 15;
};

class CAsioRtspClientParams : public CAsioClientParamsBase {
public:
    std::string Text;
    std::string Username;
    std::string Password;
    bool AudioWanted = false;
    bool KeepAliveNeededForRTSP = true;
    int32_t RTPTranspMode = 1;
    int32_t PortBaseRTP = 0;
    int32_t H264Quality = 7;
};

class CAsioClientBase : public std::enable_shared_from_this<CAsioClientBase> {
public:
    CAsioClientBase(std::shared_ptr<CLogFile> log, std::shared_ptr<CAsioStatus> status);
    virtual ~CAsioClientBase() = default;

    virtual bool SetParams(const CAsioClientParamsBase& params) = 0;
    virtual bool SendRequest(const std::string& url, std::string* answer, TFunction completion) = 0;
    virtual bool StartStreaming(const std::string& url) = 0;
    virtual void DelayedCall(uint32_t milliseconds, TFunction f) = 0;
    virtual void WaitForShutdown() = 0;

    // room: the caller's buffer size (also in r.ByteCount for an undecoded sample).
    bool GetFrame(uint8_t* b, TImageProps& r);
    void ClearRequests();
    void AddRequest(const std::string& url, uint32_t pause);
    void SendNextRequest(TFunction final);
    // One request outside a chain, sent on the network thread; failure runs when no answer comes.
    void PostRequest(const std::string& url, std::string* answer, TFunction completion, TFunction failure);
    bool IsBusy();
    void SetDecodeFlag(bool decode) { _Decode = decode; }
    std::shared_ptr<CDecoderBase> VideoDecoder();

protected:
    void _SetVideoDecoder(std::shared_ptr<CDecoderBase> decoder);
    void _SetSampleQueue(std::shared_ptr<CRingSampleQueue> queue);
    std::shared_ptr<CRingSampleQueue> _SampleQueueHandle();
    // A one-shot request that will not complete: the request chain goes on with the next one.
    void _RequestFailed();
    // A one-shot request that completed: its failure continuation is dropped.
    void _RequestSucceeded();
    void _RestartRateCount();
    // Whether the session has given the host a picture (the picture clock of the status, started
    // with the session). Only that ends a run of failed tries; bytes that never become a picture do not.
    bool _PictureDelivered() { return _Status->PictureSinceStart(); }
    // A shutdown ends the request chain: nothing queued stays, and the next chain may start.
    void _ResetChain();
    // The pause before the next try of a stream that ended. Tries are spaced out more and more while
    // the camera stays away (0.5 s doubling to 8 s); after the camera refused the credentials the
    // pause grows on to 5 minutes, so that a camera that locks an account after a few failures
    // does not lock it. A delivered picture ends both runs.
    int _NextRestartDelayMs();
    // The camera refused the credentials of this session (set by the client, read by the next delay).
    bool _CredentialRefused = false;

    std::atomic<int32_t> _SourceMode{-1};
    std::atomic<bool> _Decode{false};
    CIoServicePool* _Pool;
    std::shared_ptr<CLogFile> _Log;
    std::shared_ptr<CAsioStatus> _Status;

private:
    void _ChainStep(TFunction final, uint64_t generation);

    int _RestartFailures = 0;
    int _RefusedTries = 0;
    std::mutex _HandleLock;
    std::shared_ptr<CRingSampleQueue> _SampleQueue;
    std::shared_ptr<CDecoderBase> _VideoDecoder;
    bool _LastFetch = false;
    uint32_t _FrameCounter = 0;
    CHiResTimer _RateTimer;
    std::mutex _RequestLock;
    std::deque<std::pair<std::string, uint32_t>> _Requests;
    std::string _Answer;
    bool _Busy = false;
    TFunction _ChainFailure;
    // A shutdown ends the running chain: its pending steps find a newer generation and stop.
    uint64_t _ChainGeneration = 0;
};
