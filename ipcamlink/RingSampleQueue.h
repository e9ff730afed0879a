#pragma once
// CRingSampleQueue: whole encoded samples back to back in one ring buffer, with their sizes in a
// second queue, so a sample always comes out whole and in arrival order.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CRingSampleQueue {
public:
    virtual ~CRingSampleQueue() = default;
    virtual bool ParseDataToQueue() { return false; }

    void SetSize(uint32_t capacity);
    bool PushSample(const void* data, uint32_t n);
    // size: in, the room in buf; out, the sample's size, also when it does not fit (the sample is
    // then kept). Never waits for the lock.
    bool PopSample(void* buf, uint32_t& size);
    uint32_t Capacity() const { return _Capacity; }
    // Whether no sample waits (waits for the lock).
    bool IsEmpty();

private:
    uint32_t _ReadPos = 0;
    uint32_t _WritePos = 0;
    uint32_t _Capacity = 0;
    uint32_t _Used = 0;
    // Not cleared: only bytes a push wrote are ever read, and a queue of megabytes that a short
    // session never fills is not touched page by page.
    std::unique_ptr<uint8_t[]> _Buffer;
    std::deque<uint32_t> _Sizes;
    std::mutex _Lock;
};
