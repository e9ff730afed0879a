#include "outside/zeldll/protocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zeldll {
namespace {

using Clock = std::chrono::steady_clock;

// The first part of a message body read before the body grows (see ReceiveMessage).
constexpr size_t kFirstPart = 64 * 1024;

// When a message must be through; none for a peer that may take its time.
struct Deadline {
    explicit Deadline(int timeoutMs) : bounded(timeoutMs >= 0), at(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
    bool bounded;
    Clock::time_point at;
    int LeftMs() const {
        return int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count()));
    }
};

// Waits until `fd` is ready for the direction, within the deadline.
bool Ready(int fd, bool sending, const Deadline& deadline) {
    if (!deadline.bounded)
        return true;
    for (;;) {
        const int left = deadline.LeftMs();
        if (left <= 0)
            return false;
        pollfd p{fd, short(sending ? POLLOUT : POLLIN), 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Moves all `size` bytes one way, across short transfers and interruptions, by the deadline.
bool Transfer(int fd, uint8_t* data, size_t size, bool sending, const Deadline& deadline) {
    const int flags = deadline.bounded ? MSG_DONTWAIT : 0;
    while (size > 0) {
        if (!Ready(fd, sending, deadline))
            return false;
        const ssize_t n = sending ? ::send(fd, data, size, MSG_NOSIGNAL | flags) : ::recv(fd, data, size, flags);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        data += n, size -= size_t(n);
    }
    return true;
}

} // namespace

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutDouble(std::vector<uint8_t>& out, double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    out.insert(out.end(), b, b + 8);
}

bool GetWord(const std::vector<uint8_t>& in, size_t& at, uint32_t* v) {
    if (in.size() < at + 4)
        return false;
    *v = uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
    at += 4;
    return true;
}

bool GetDouble(const std::vector<uint8_t>& in, size_t& at, double* v) {
    if (in.size() < at + 8)
        return false;
    std::memcpy(v, in.data() + at, 8);
    at += 8;
    return true;
}

bool SendMessage(int fd, uint32_t code, const std::vector<uint8_t>& body, int timeoutMs) {
    const Deadline deadline(timeoutMs);
    std::vector<uint8_t> head;
    PutWord(head, uint32_t(body.size() + 4));
    PutWord(head, code);
    return Transfer(fd, head.data(), head.size(), true, deadline) &&
           Transfer(fd, const_cast<uint8_t*>(body.data()), body.size(), true, deadline);
}

bool ReceiveMessage(int fd, uint32_t* code, std::vector<uint8_t>* body, int timeoutMs) {
    const Deadline deadline(timeoutMs);
    uint8_t head[8];
    if (!Transfer(fd, head, 8, false, deadline))
        return false;
    size_t at = 0;
    std::vector<uint8_t> h(head, head + 8);
    uint32_t length = 0;
    GetWord(h, at, &length);
    GetWord(h, at, code);
    if (length < 4 || length > kMaxMessage)
        return false;
    // The body grows with what has come, never to the announced length at once: a peer that
    // announces the largest message and sends little costs little, and a connection cut meanwhile
    // ends the read at once, not after megabytes were cleared for bytes that never come.
    const size_t size = length - 4;
    body->clear();
    while (body->size() < size) {
        const size_t at = body->size();
        body->resize(std::min(size, std::max(2 * at, kFirstPart)));
        if (!Transfer(fd, body->data() + at, body->size() - at, false, deadline))
            return false;
    }
    return true;
}

} // namespace zeldll
