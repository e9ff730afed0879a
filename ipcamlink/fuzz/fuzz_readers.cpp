// The multipart JPEG part reader and the RTSP interleaved stream reader, as the camera's stream.
// A peer on loopback answers the session's requests and then sends the input as the stream:
// input byte 0 picks HTTP (bit 0 clear) or RTSP (set), byte 1 the part-header offset of the HTTP
// model. With bit 1 of byte 0 set the input is the camera's reply to the first request instead,
// head and all, and the camera closes the connection after it.
#include "ipcamlink/AsioHttpClient.h"
#include "ipcamlink/AsioRtspClient.h"
#include "ipcamlink/AsioStatus.h"

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

namespace {

int listener(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

std::string readHead(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        head += c;
    return head;
}

void sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

// One camera connection: the session's replies, then the stream, then the close; or the input as
// the first reply, then the close.
void serve(int fd, bool rtsp, bool replyOnly, const std::string& stream) {
    if (replyOnly) {
        readHead(fd);
        sendAll(fd, stream);
        return;
    }
    if (!rtsp) {
        readHead(fd);
        sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n" + stream);
        return;
    }
    const std::string sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                            "a=fmtp:96 packetization-mode=1\r\na=control:stream=0\r\n";
    static const std::regex cseq("CSeq: (\\d+)");
    for (;;) {
        const std::string head = readHead(fd);
        std::smatch m;
        if (!std::regex_search(head, m, cseq))
            return;
        std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + m[1].str() + "\r\n";
        if (head.rfind("DESCRIBE", 0) == 0)
            reply += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        else if (head.rfind("SETUP", 0) == 0)
            reply += "Session: 1a$b.c_d+e;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
        else
            reply += "Session: 1a$b.c_d+e\r\n\r\n";
        sendAll(fd, reply);
        if (head.rfind("PLAY", 0) == 0) {
            sendAll(fd, stream);
            return;
        }
    }
}

} // namespace

// Every input makes and frees the readers' buffers of a megabyte and more (the depacketiser's
// output, the picture ring). The address checks clear the shadow of so large a block by mapping
// fresh pages over it, one system call and one shoot-down of address translations each time;
// clearing it in place costs far less. A setting of the run (ASAN_OPTIONS) still wins.
extern "C" const char* __asan_default_options() {
    return "clear_shadow_mmap_threshold=67108864";
}

// The reader's network thread and this one hand every input back and forth; on one processor a
// hand-off is a plain switch, with no wake-up of another processor and no shoot-down of its
// address translations when the address checks map and unmap the readers' large buffers.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int cpu = ::sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static uint16_t port = 0;
    static const int listenFd = listener(&port);
    const bool rtsp = data[0] & 1;
    const bool replyOnly = data[0] & 2;
    const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);
    auto status = std::make_shared<CAsioStatus>();
    std::shared_ptr<CAsioTcpClient> client;
    if (rtsp) {
        auto c = std::make_shared<CAsioRtspClient>(nullptr, status);
        c->SetParams(CAsioRtspClientParams{});
        client = c;
    } else {
        auto c = std::make_shared<CAsioHttpClient>(nullptr, status);
        CAsioHttpClientParams p;
        p.HeaderOffset = data[1];
        c->SetParams(p);
        client = c;
    }
    client->SetDecodeFlag(false);
    client->StartStreaming(rtsp ? "rtsp://127.0.0.1:" + std::to_string(port) + "/h264"
                                : "http://127.0.0.1:" + std::to_string(port) + "/video.mjpg");
    const int fd = ::accept(listenFd, nullptr, nullptr);
    const timeval limit{7, 0}; // past the client's own time-out
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    serve(fd, rtsp, replyOnly, stream);
    ::shutdown(fd, SHUT_WR);
    // The reader runs to the end of the stream (or gives up on it) before the next input.
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
    client->Stop();
    client->WaitForShutdown();
    // A handler still finishing on the network thread may hold the client a moment longer. Its
    // buffers are freed within the input, so the fuzzer never takes a late free for a leak and
    // runs the input again to check.
    const std::weak_ptr<CAsioTcpClient> gone = client;
    client.reset();
    for (int i = 0; i < 1000 && !gone.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 0;
}
