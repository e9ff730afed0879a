// ZelDll: the video-server client library, as far as the meter calls it. One TCP connection per
// opened server; every call is synchronous on the caller's thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ZelDllApi.h"
#include "outside/zeldll/protocol.h"
#include "platform/os/thread_guard.h"

namespace {

constexpr int kConnectTimeoutMs = 1000;
using zeldll::kMessageTimeoutMs;

// One opened server. `lock` makes the calls on its connection take turns and is held across their
// network waits; `fdLock` guards only the socket's number, so that closing can cut a connection a
// stuck call is waiting on without waiting for that call.
struct Server {
    std::string ip;
    int port = 0;
    std::string password; // given again on every new connection
    uint32_t requests = 0; // the number of the last request sent
    std::mutex lock;
    std::mutex fdLock;
    int fd = -1;
    bool closed = false; // ZelClient_CloseAll took it out: no new connection
    ~Server() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::mutex tableLock;
std::vector<std::shared_ptr<Server>> table;

std::shared_ptr<Server> Find(int handle) {
    std::lock_guard hold(tableLock);
    if (handle < 1 || size_t(handle) > table.size())
        return nullptr;
    return table[size_t(handle - 1)];
}

void Drop(Server& s) {
    std::lock_guard hold(s.fdLock);
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
}

// Ends the connection under a call that may be waiting on it; the call fails at once and drops it.
void Cut(Server& s) {
    std::lock_guard hold(s.fdLock);
    s.closed = true;
    if (s.fd >= 0)
        ::shutdown(s.fd, SHUT_RDWR);
}

// Connects within the time-out; the socket stays blocking afterwards.
void Connect(Server& s) {
    Drop(s);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(s.port));
    if (s.port <= 0 || s.port > 65535 || inet_pton(AF_INET, s.ip.c_str(), &address.sin_addr) != 1)
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        rc = ::poll(&p, 1, kConnectTimeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                     error == 0
                 ? 0
                 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return;
    }
    fcntl(fd, F_SETFL, flags);
    std::lock_guard hold(s.fdLock);
    if (s.closed) {
        ::close(fd);
        return;
    }
    s.fd = fd;
}

// Sends one request and waits for its reply (without the number), all within one deadline. A
// reply to an earlier request (a server that answered one twice) is passed over; any other reply
// that is not this request's, or none in time, ends the connection.
bool Call(Server& s, uint32_t code, const std::vector<uint8_t>& fields, uint32_t* replyCode,
          std::vector<uint8_t>* reply) {
    if (s.fd < 0)
        return false;
    const uint32_t number = ++s.requests;
    std::vector<uint8_t> body;
    zeldll::PutWord(body, number);
    body.insert(body.end(), fields.begin(), fields.end());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMessageTimeoutMs);
    auto left = [&] {
        return int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()).count()));
    };
    bool sent = zeldll::SendMessage(s.fd, code, body, left());
    while (sent && zeldll::ReceiveMessage(s.fd, replyCode, reply, left())) {
        uint32_t answered = 0;
        size_t at = 0;
        if (!zeldll::GetWord(*reply, at, &answered) || answered == 0 || answered > number)
            break;
        if (answered == number) {
            reply->erase(reply->begin(), reply->begin() + 4);
            return true;
        }
    }
    Drop(s);
    return false;
}

// A connection the server has closed shows as readable with nothing to read.
bool Alive(Server& s) {
    if (s.fd < 0)
        return false;
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0)
        return true;
    char c;
    if ((p.revents & (POLLHUP | POLLERR)) || ::recv(s.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
        Drop(s);
        return false;
    }
    return true;
}

void Login(Server& server, TServerData* data);

int OpenServer(const char* ip, int port) {
    auto s = std::make_shared<Server>();
    s->ip = ip ? ip : "";
    s->port = port;
    {
        std::lock_guard hold(s->lock);
        Connect(*s);
    }
    std::lock_guard hold(tableLock);
    table.push_back(s);
    return int(table.size());
}

void State(TSocketState* state, int handle) {
    if (!state)
        return;
    std::memset(state, 0, sizeof *state);
    if (auto s = Find(handle)) {
        std::lock_guard hold(s->lock);
        state->state = Alive(*s) ? 3 : 0;
    }
}

void Data(TServerData* data, const char* password, int handle) {
    if (!data)
        return;
    std::memset(data, 0, sizeof *data);
    data->words[1] = -1; // no cameras until the server names them
    auto s = Find(handle);
    if (!s || !password)
        return;
    std::lock_guard hold(s->lock);
    s->password.assign(password, strnlen(password, 8));
    s->password.resize(8, ' ');
    Login(*s, data);
}

// Gives the password; the server's camera range into `data`.
void Login(Server& server, TServerData* data) {
    Server* s = &server;
    if (s->fd < 0)
        return;
    std::vector<uint8_t> body(s->password.begin(), s->password.end());
    uint32_t code = 0;
    std::vector<uint8_t> reply;
    if (!Call(*s, zeldll::kData, body, &code, &reply))
        return;
    size_t at = 0;
    uint32_t first = 0, last = 0, third = 0;
    if (code == zeldll::kRange && zeldll::GetWord(reply, at, &first) && zeldll::GetWord(reply, at, &last) &&
        zeldll::GetWord(reply, at, &third)) {
        data->words[0] = int32_t(first), data->words[1] = int32_t(last), data->words[2] = int32_t(third);
    }
}
void RepairConnection(int handle) {
    if (auto s = Find(handle)) {
        std::lock_guard hold(s->lock);
        Connect(*s);
        if (s->fd >= 0 && !s->password.empty()) {
            TServerData ignored{};
            Login(*s, &ignored);
        }
    }
}

// One picture of the requested camera into `picture`, which holds at least width × height × 2 bytes of
// the request. A reply larger than the request allows is refused and nothing is copied.
int GetRealSerialAJPG(int server, int* count, TRealCamReqFromServer* request, unsigned char* picture) {
    if (!request || !picture || !count || *count < 1)
        return 0;
    auto s = Find(server);
    if (!s)
        return 0;
    std::lock_guard hold(s->lock);
    if (s->fd < 0)
        return 0;
    const int64_t maxWidth = request->width, maxHeight = request->height;
    std::vector<uint8_t> body;
    zeldll::PutWord(body, uint32_t(request->camera));
    zeldll::PutWord(body, uint32_t(maxWidth));
    zeldll::PutWord(body, uint32_t(maxHeight));
    zeldll::PutDouble(body, request->stamp);
    uint32_t code = 0;
    std::vector<uint8_t> reply;
    if (!Call(*s, zeldll::kPicture, body, &code, &reply))
        return 0;
    size_t at = 0;
    uint32_t width = 0, height = 0, packed = 0, compressed = 0;
    double stamp = 0;
    if (code != zeldll::kFrame || !zeldll::GetWord(reply, at, &width) || !zeldll::GetWord(reply, at, &height) ||
        !zeldll::GetWord(reply, at, &packed) || !zeldll::GetWord(reply, at, &compressed) ||
        !zeldll::GetDouble(reply, at, &stamp))
        return 0;
    const size_t bytes = reply.size() - at;
    const uint64_t room = uint64_t(std::max<int64_t>(maxWidth, 0)) * uint64_t(std::max<int64_t>(maxHeight, 0)) * 2;
    if (bytes > room)
        return 0;
    if (compressed == 0) {
        const uint64_t expected = uint64_t(width) * height * (packed ? 2 : 1);
        if (width == 0 || height == 0 || width > maxWidth || height > maxHeight || expected != bytes)
            return 0;
    } else if (compressed != bytes) {
        return 0;
    }
    std::memcpy(picture, reply.data() + at, bytes);
    request->width = int32_t(width);
    request->height = int32_t(height);
    request->packed = packed ? 1 : 0;
    request->uncompressed = compressed == 0 ? 1 : 0;
    request->compressedSize = compressed == 0 ? -1 : int32_t(compressed);
    request->stamp = stamp;
    return 1;
}

// Never waits for a call in progress: its connection is cut under it, and the call, failing at
// once, closes it.
void CloseAll() {
    std::lock_guard hold(tableLock);
    for (auto& s : table)
        Cut(*s);
    table.clear();
}

// Every export runs under the one guard: no exception reaches the meter, which gets the entry's
// error result (no server, no picture) or an untouched record, and the reason goes to the error output.
template <class Result, class Body> Result guarded(const char* entry, Result failed, Body&& body) {
    return zel::os::guardedCall(failed, std::forward<Body>(body), zel::os::ExportReport{"ZelDll", entry});
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ZelClient_OpenServer(const char*, const char* ip, int port, int,
                                                                int) {
    return guarded(__func__, 0, [&] { return OpenServer(ip, port); });
}

__attribute__((visibility("default"))) void ZelClient_State(TSocketState* state, int handle) {
    zel::os::guardedRun([&] { State(state, handle); }, zel::os::ExportReport{"ZelDll", __func__});
}

__attribute__((visibility("default"))) void ZelClient_Data(TServerData* data, const char* password,
                                                           int handle) {
    zel::os::guardedRun([&] { Data(data, password, handle); }, zel::os::ExportReport{"ZelDll", __func__});
}

__attribute__((visibility("default"))) int ZelClient_WD(int*) {
    return 0;
}

__attribute__((visibility("default"))) void ZelClient_RepairConnection(int handle) {
    zel::os::guardedRun([&] { RepairConnection(handle); }, zel::os::ExportReport{"ZelDll", __func__});
}

__attribute__((visibility("default"))) int
ZelClient_GetRealSerialAJPG(int server, int* count, TRealCamReqFromServer* request, unsigned char* picture) {
    return guarded(__func__, 0, [&] { return GetRealSerialAJPG(server, count, request, picture); });
}

__attribute__((visibility("default"))) void ZelClient_CloseAll() {
    zel::os::guardedRun([&] { CloseAll(); }, zel::os::ExportReport{"ZelDll", __func__});
}

} // extern "C"
