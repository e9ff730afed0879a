#pragma once
// CAsioDataProcessor: decodes the samples of a client's sample queue on the decoder pool into an
// output ring of pictures, each headed by its picture record.
#include "ipcamlink/HiResTimer.h"
#include "ipcamlink/Library.h"
#include "ipcamlink/LogFile.h"
#include "ipcamlink/RingSampleQueue.h"
#include "ipcamlink/Workers.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// The largest picture the library hands to a caller: the size of its callers' picture buffer.
inline constexpr int32_t kMaxPictureBytes = 12'000'000;

// Serialises allocating and clearing the output rings of all processors.
std::mutex& OutputRingAllocLock();

template <class TProps>
class CAsioDataProcessor : public std::enable_shared_from_this<CAsioDataProcessor<TProps>> {
public:
    CAsioDataProcessor(std::shared_ptr<CRingSampleQueue> queue, std::shared_ptr<CLogFile> log, int priorityCode)
        : _Log(std::move(log)),
          _SampleSizeLimit(queue ? static_cast<int32_t>(queue->Capacity() / 2) : 0),
          _DecoderPool(&DecoderPool(priorityCode)),
          _Lane(_DecoderPool->NextLane()),
          _Queue(std::move(queue)),
          _SampleBuffer(std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(_SampleSizeLimit))) {}

    virtual ~CAsioDataProcessor() {
        _ShutdownEvent.Set();
        Clear();
    }

    virtual bool Init() { return true; }
    virtual bool ProcessData(const uint8_t* data, int32_t size) = 0;

    bool IsProcessOk() const { return _ProcessOk.load(); }
    bool IsStopped() const { return _StopMark.load(); }

    void Start() {
        if (Init()) {
            _Idle = true;
            _ProcessOk = true;
        }
        _StopMark = false;
    }

    void SampleQueued() {
        bool idle = true;
        if (!_Idle.compare_exchange_strong(idle, false))
            return;
        _ShutdownEvent.Reset();
        auto self = this->shared_from_this();
        _DecoderPool->Post([self] { self->_PopTask(); }, _Lane);
    }

    void WaitForShutdown() {
        _StopMark = true;
        if (!_ShutdownEvent.TimedWait(2000) && _Log)
            _Log->Write(LOG_ERR, "in CAsioDataProcessor<struct TImageProps>::WaitForShutdown - "
                                 "_ShutdownEvent.TimedWait(WAIT_FOR_SHUTDOWN_TIMEOUT) returned false");
    }

    // Output ring.
    void Allocate(int32_t imageSize, int32_t count) {
        Clear();
        std::lock_guard<std::mutex> all(OutputRingAllocLock());
        std::lock_guard<std::mutex> lk(_RingLock);
        _ImageSize = imageSize;
        _Capacity = count;
        if (imageSize > 0 && count > 0) {
            _Slots.resize(static_cast<size_t>(count));
            for (auto& s : _Slots) {
                s.Props = TProps{};
                s.Props.CamNum = -1;
                s.Props.SourceMode = -1;
                s.Pixels.reset(new uint8_t[static_cast<size_t>(imageSize)]);
            }
        }
        // No pacing of takes: a camera that sends in bursts would lose pictures to a full ring.
        _Interval = 0;
        _IntervalTimer.Restart();
    }

    void Clear() {
        std::lock_guard<std::mutex> all(OutputRingAllocLock());
        std::lock_guard<std::mutex> lk(_RingLock);
        _ReadIndex = 0;
        _WriteIndex = 0;
        _Slots.clear();
    }

    // Pixel buffer of the slot that the decoder fills next, or null.
    uint8_t* WriteSlotPixels() {
        std::lock_guard<std::mutex> lk(_RingLock);
        if (_Slots.empty())
            return nullptr;
        // An empty ring starts again at its first slot: while the host keeps up, every picture is
        // decoded into the buffer the last one was taken from, which the caches still hold, instead
        // of going round all the slots (megabytes each) through memory.
        if (_ReadIndex == _WriteIndex)
            _ReadIndex = _WriteIndex = 0;
        return _Slots[static_cast<size_t>(_WriteIndex)].Pixels.get();
    }

    void Commit(const TProps& r) {
        std::lock_guard<std::mutex> lk(_RingLock);
        if (_Slots.empty())
            return;
        const int32_t i = _WriteIndex;
        const int32_t next = (i + 1) % _Capacity;
        if (next == _ReadIndex)
            _ReadIndex = (next + 1) % _Capacity;
        _Slots[static_cast<size_t>(i)].Props = r;
        _WriteIndex = next;
    }

    // The oldest unread picture's record, and with b its pixels. A picture larger than the room
    // in b is refused and counts as taken, so the ring does not stall on it.
    bool Take(TProps& r, uint8_t* b, int32_t room = kMaxPictureBytes) {
        if (_RingEmpty())
            return false;
        if (b && _Interval != 0) {
            if (_IntervalTimer.Elapsed() * 1000.0 < _Interval)
                return false;
            _IntervalTimer.Restart();
        }
        std::lock_guard<std::mutex> lk(_RingLock);
        if (_Slots.empty() || _ReadIndex == _WriteIndex)
            return false;
        auto& slot = _Slots[static_cast<size_t>(_ReadIndex)];
        if (b && slot.Pixels) {
            if (_ImageSize > room) {
                _ReadIndex = (_ReadIndex + 1) % _Capacity;
                if (!_OversizeReported && _Log)
                    _Log->Write(LOG_ERR, "in CAsioDataProcessor<struct TImageProps>::Take - picture of " +
                                             std::to_string(_ImageSize) + " bytes exceeds the caller's buffer of " +
                                             std::to_string(room) + " bytes");
                _OversizeReported = true;
                return false;
            }
            r = slot.Props;
            std::memcpy(b, slot.Pixels.get(), static_cast<size_t>(_ImageSize));
            _ReadIndex = (_ReadIndex + 1) % _Capacity;
            return true;
        }
        r = slot.Props;
        return true;
    }

    uint8_t* PeekPixels() {
        if (_StopMark.load() || _RingEmpty())
            return nullptr;
        if (_Interval != 0 && _IntervalTimer.Elapsed() * 1000.0 < _Interval)
            return nullptr;
        std::lock_guard<std::mutex> lk(_RingLock);
        if (_Slots.empty() || _ReadIndex == _WriteIndex)
            return nullptr;
        return _Slots[static_cast<size_t>(_ReadIndex)].Pixels.get();
    }

    void MarkRead() {
        std::lock_guard<std::mutex> lk(_RingLock);
        if (_Slots.empty() || _ReadIndex == _WriteIndex)
            return;
        if (_Interval != 0)
            _IntervalTimer.Restart();
        _ReadIndex = (_ReadIndex + 1) % _Capacity;
    }

    bool HasRing() {
        std::lock_guard<std::mutex> lk(_RingLock);
        return !_Slots.empty();
    }

protected:
    std::shared_ptr<CLogFile> _Log;

private:
    struct Slot {
        TProps Props{};
        std::unique_ptr<uint8_t[]> Pixels;
    };

    bool _RingEmpty() {
        std::lock_guard<std::mutex> lk(_RingLock);
        return _Slots.empty() || _ReadIndex == _WriteIndex;
    }

    void _PopTask() {
        auto buf = _SampleBuffer;
        uint32_t size = static_cast<uint32_t>(_SampleSizeLimit);
        if (_Queue && _Queue->PopSample(buf->data(), size)) {
            _SampleSize = static_cast<int32_t>(size);
            auto self = this->shared_from_this();
            _DecoderPool->Post([self, buf] { self->_DecodeTask(); }, _Lane);
            return;
        }
        if (size > static_cast<uint32_t>(_SampleSizeLimit)) {
            // A sample larger than the sample buffer would wait at the head of the queue for ever and
            // hold back every later one: the chain stalls as on a failed decode, so the client starts
            // its stream again with a fresh queue.
            if (_Log)
                _Log->Write(LOG_ERR, "in CAsioDataProcessor<struct TImageProps>::_PopTask - sample of " +
                                         std::to_string(size) + " bytes exceeds the limit of " +
                                         std::to_string(_SampleSizeLimit));
            _ProcessOk = false;
            _ShutdownEvent.Set();
            return;
        }
        _ShutdownEvent.Set();
        if (_StopMark.load() || _DecoderPool->IsStopped())
            return;
        _Idle = true;
        // A sample queued while this chain was ending found the chain busy and sent no notice of
        // its own: it is taken now rather than when the next sample comes.
        if (_Queue && !_Queue->IsEmpty())
            SampleQueued();
    }

    void _DecodeTask() {
        const bool ok = ProcessData(_SampleBuffer->data(), _SampleSize);
        _ProcessOk = ok;
        if (ok)
            _PopTask();
        else
            _ShutdownEvent.Set(); // the chain ends here
    }

    int32_t _SampleSizeLimit;
    std::vector<Slot> _Slots;
    int32_t _Capacity = 0;
    int32_t _ImageSize = 0;
    int32_t _ReadIndex = 0;
    int32_t _WriteIndex = 0;
    std::mutex _RingLock;
    int32_t _Interval = 0;
    CHiResTimer _IntervalTimer;
    bool _OversizeReported = false;
    CIoServicePool* _DecoderPool;
    size_t _Lane; // every task of this processor runs on this thread of the pool
    std::shared_ptr<CRingSampleQueue> _Queue;
    std::shared_ptr<std::vector<uint8_t>> _SampleBuffer;
    std::atomic<bool> _ProcessOk{true};
    std::atomic<bool> _Idle{true};
    std::atomic<bool> _StopMark{false};
    // Set while no decode chain runs: a processor that never decoded shuts down at once.
    CSyncEvent _ShutdownEvent{true, 0};
    int32_t _SampleSize = 0;
};
