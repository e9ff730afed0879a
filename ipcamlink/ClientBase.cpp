/*
 * Shared machinery of the network clients: frame fetch, request chain and restart delay. Queued
 * requests go out one at a time through the network pool, and the completion or failure of each
 * starts the next until the queue is empty. Frames come from the decoder or straight from the
 * sample queue, depending on the source mode. One lock guards those two handles, another the
 * chain's state.
 */
#include "ipcamlink/ClientBase.h"

#include "ipcamlink/Library.h"

#include <algorithm>

CAsioClientBase::CAsioClientBase(std::shared_ptr<CLogFile> log, std::shared_ptr<CAsioStatus> status)
    : _Pool(&NetworkPool()), _Log(std::move(log)), _Status(std::move(status)) {}

// Plain failures give 500, 1000, 2000, 4000 and then 8000 ms; refusals give 15, 30, 60, 120, 240
// and then 300 s. The shift stops at 5, so a long run of failures cannot overflow it.
int CAsioClientBase::_NextRestartDelayMs() {
    constexpr int kMaxDelayMs = 8000;
    constexpr int kRefusedFirstDelayMs = 15000;
    constexpr int kRefusedMaxDelayMs = 300000;
    if (_PictureDelivered())
        _RestartFailures = _RefusedTries = 0;
    const bool refused = _CredentialRefused;
    _CredentialRefused = false;
    if (refused) {
        const int delay = std::min(kRefusedMaxDelayMs, kRefusedFirstDelayMs << std::min(_RefusedTries, 5));
        ++_RefusedTries;
        return delay;
    }
    const int delay = std::min(kMaxDelayMs, 500 << std::min(_RestartFailures, 5));
    ++_RestartFailures;
    return delay;
}

std::shared_ptr<CDecoderBase> CAsioClientBase::VideoDecoder() {
    std::lock_guard<std::mutex> lk(_HandleLock);
    return _VideoDecoder;
}

void CAsioClientBase::_SetVideoDecoder(std::shared_ptr<CDecoderBase> decoder) {
    std::lock_guard<std::mutex> lk(_HandleLock);
    _VideoDecoder = std::move(decoder);
}

void CAsioClientBase::_SetSampleQueue(std::shared_ptr<CRingSampleQueue> queue) {
    std::lock_guard<std::mutex> lk(_HandleLock);
    _SampleQueue = std::move(queue);
}

std::shared_ptr<CRingSampleQueue> CAsioClientBase::_SampleQueueHandle() {
    std::lock_guard<std::mutex> lk(_HandleLock);
    return _SampleQueue;
}

void CAsioClientBase::_RestartRateCount() {
    _RateTimer.Restart();
    _FrameCounter = 0;
}

bool CAsioClientBase::GetFrame(uint8_t* b, TImageProps& r) {
    r.SourceMode = _SourceMode.load();
    if (r.SourceMode == -1) {
        auto decoder = VideoDecoder();
        if (!decoder)
            return false;
        if (decoder->IsStopped())
            return _LastFetch = false;
        return _LastFetch = decoder->Take(r, b);
    }
    auto queue = _SampleQueueHandle();
    if (!queue)
        return false;
    // ByteCount carries the room in and, after a successful pop, the sample's size out; a negative
    // count means no room.
    uint32_t size = r.ByteCount > 0 ? static_cast<uint32_t>(r.ByteCount) : 0;
    const bool got = queue->PopSample(b, size);
    _LastFetch = got;
    if (got) {
        r.ByteCount = static_cast<int32_t>(size);
        ++_FrameCounter;
        // With 250 frames counted this logs 25 fps (~40 ms); the increment just above keeps the
        // divisor from being zero.
        if (_RateTimer.Elapsed() > 10.0) {
            if (_Log)
                _Log->Write(LOG_OK, std::to_string(_FrameCounter / 10) + " fps (~" +
                                        std::to_string(10000 / _FrameCounter) + " ms)");
            _RateTimer.Restart();
            _FrameCounter = 0;
        }
    }
    return got;
}

void CAsioClientBase::ClearRequests() {
    std::lock_guard<std::mutex> lk(_RequestLock);
    _Requests.clear();
}

void CAsioClientBase::AddRequest(const std::string& url, uint32_t pause) {
    if (url.empty())
        return;
    std::lock_guard<std::mutex> lk(_RequestLock);
    _Requests.emplace_back(url, pause);
}

bool CAsioClientBase::IsBusy() {
    std::lock_guard<std::mutex> lk(_RequestLock);
    return _Busy;
}

// While a chain runs, the call returns and drops its final; requests already added are left to the
// running chain.
void CAsioClientBase::SendNextRequest(TFunction final) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lk(_RequestLock);
        if (_Busy)
            return;
        _Busy = true;
        generation = _ChainGeneration;
    }
    _ChainStep(std::move(final), generation);
}

void CAsioClientBase::_ChainStep(TFunction final, uint64_t generation) {
    std::unique_lock<std::mutex> lk(_RequestLock);
    // A stale step leaves _Busy alone, because it may already belong to a newer chain.
    if (generation != _ChainGeneration)
        return;
    // Final is posted, not called, because the lock is held here; if it starts a new chain, it
    // finds _Busy already cleared.
    if (_Requests.empty()) {
        if (final)
            _Pool->Post(final);
        _Busy = false;
        return;
    }
    const std::string url = _Requests.front().first;
    const uint32_t pause = _Requests.front().second;
    _Requests.pop_front();
    // The client keeps a step's completion (the pending request's completion, the chain's failure
    // path, a delayed call): holding the client only weakly, it lets a client shut down with a
    // request in flight be freed.
    auto self = shared_from_this();
    const std::weak_ptr<CAsioClientBase> weak = self;
    TFunction continuation = [weak, final, generation] {
        if (auto s = weak.lock())
            s->_ChainStep(final, generation);
    };
    TFunction completion = continuation;
    // The pause falls between this request's completion or failure and the next step, so after the
    // last request it delays final.
    if (pause != 0)
        completion = [weak, pause, continuation] {
            if (auto s = weak.lock())
                s->DelayedCall(pause, continuation);
        };
    _ChainFailure = completion;
    lk.unlock();
    _Pool->Post([self, url, completion] {
        if (!self->SendRequest(url, &self->_Answer, completion))
            self->_RequestFailed();
    });
}

void CAsioClientBase::_RequestFailed() {
    TFunction f;
    {
        std::lock_guard<std::mutex> lk(_RequestLock);
        // Taken out under the lock but called outside it, since the continuation may enter
        // _ChainStep, which locks again.
        f.swap(_ChainFailure);
    }
    if (f)
        f();
}

void CAsioClientBase::_RequestSucceeded() {
    std::lock_guard<std::mutex> lk(_RequestLock);
    _ChainFailure = nullptr;
}

// The ended chain's final does not run unless it was already posted.
void CAsioClientBase::_ResetChain() {
    std::lock_guard<std::mutex> lk(_RequestLock);
    ++_ChainGeneration;
    _Requests.clear();
    _ChainFailure = nullptr;
    _Busy = false;
}

// The task keeps the client alive but not answer, which must stay valid until the request has
// ended. The failure is stored before posting because the task may fail at once.
void CAsioClientBase::PostRequest(const std::string& url, std::string* answer, TFunction completion,
                                  TFunction failure) {
    {
        std::lock_guard<std::mutex> lk(_RequestLock);
        _ChainFailure = std::move(failure);
    }
    auto self = shared_from_this();
    _Pool->Post([self, url, answer, completion] {
        if (!self->SendRequest(url, answer, completion))
            self->_RequestFailed();
    });
}
