/*
 * Keeps samples of varying length in a byte ring: a push copies the bytes in at the write position
 * and appends their length to a list, a pop takes the oldest length and copies that many bytes
 * out. Both split the copy where a sample crosses the end of the buffer, and both work under one
 * mutex. SetSize has to come first, since with capacity 0 a push is refused.
 */
#include "ipcamlink/RingSampleQueue.h"

#include <cstring>

void CRingSampleQueue::SetSize(uint32_t capacity) {
    std::lock_guard<std::mutex> lk(_Lock);
    _Buffer.reset(capacity ? new uint8_t[capacity] : nullptr);
    _Capacity = capacity;
}

bool CRingSampleQueue::PushSample(const void* data, uint32_t n) {
    std::lock_guard<std::mutex> lk(_Lock);
    // An empty sample is refused: the pop side could never take it.
    if (n == 0 || _Capacity - _Used < n || !data)
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    // With capacity 10, write position 8 and n 5, two bytes go to the end, three to the start, and
    // the position becomes 3.
    const uint32_t newWrite = static_cast<uint32_t>((static_cast<uint64_t>(_WritePos) + n) % (_Capacity ? _Capacity : 1));
    if (static_cast<uint64_t>(_WritePos) + n > _Capacity) {
        const uint32_t first = _Capacity - _WritePos;
        std::memcpy(&_Buffer[_WritePos], p, first);
        std::memcpy(&_Buffer[0], p + first, n - first);
    } else {
        std::memcpy(&_Buffer[_WritePos], p, n);
    }
    _WritePos = newWrite;
    _Used += n;
    _Sizes.push_back(n);
    return true;
}

bool CRingSampleQueue::PopSample(void* buf, uint32_t& size) {
    // A busy lock gives false just as an empty queue does; both leave size as it was.
    std::unique_lock<std::mutex> lk(_Lock, std::try_to_lock);
    if (!lk.owns_lock())
        return false;
    if (_Used == 0 || _Sizes.empty())
        return false;
    const uint32_t s = _Sizes.front();
    if (size < s || !buf) {
        size = s; // refused and kept: the caller learns how much room the oldest sample needs
        return false;
    }
    _Sizes.pop_front();
    auto* out = static_cast<uint8_t*>(buf);
    const uint32_t newRead = static_cast<uint32_t>((static_cast<uint64_t>(_ReadPos) + s) % _Capacity);
    if (static_cast<uint64_t>(_ReadPos) + s > _Capacity) {
        const uint32_t first = _Capacity - _ReadPos;
        std::memcpy(out, &_Buffer[_ReadPos], first);
        std::memcpy(out + first, &_Buffer[0], newRead);
    } else {
        std::memcpy(out, &_Buffer[_ReadPos], s);
    }
    _ReadPos = newRead;
    _Used -= s;
    size = s;
    return true;
}

bool CRingSampleQueue::IsEmpty() {
    std::lock_guard<std::mutex> lk(_Lock);
    return _Sizes.empty();
}
