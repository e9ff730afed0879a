#pragma once
// A camera on loopback that speaks RTSP: it answers OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER
// and TEARDOWN and, after PLAY, streams the given RTP packets over the connection, interleaved on
// channel 0 (RTCP sender reports on channel 1), one picture (marker bit) every 40 ms (or as set),
// round and round.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RtspServer {
public:
    RtspServer(std::string sdp, std::vector<std::vector<uint8_t>> packets);
    ~RtspServer();

    bool start();
    void stop();
    uint16_t port() const { return port_; }
    // "METHOD url" of every request, and whether each carried an Authorization line.
    std::vector<std::string> requests();
    bool waitForRequest(const std::string& method, int timeoutMs);
    int rtcpReportsReceived() const { return rtcp_.load(); }
    int connections() const { return connections_.load(); }
    // Ways of real servers, each tied to the reply to one method:
    // interleaved frames (the first `count` packets) go out right before the reply (RFC 2326 10.12);
    void frameBeforeReply(std::string method, size_t count = 1) {
        frameBefore_ = std::move(method);
        framesBefore_ = count;
    }
    // no stream follows the PLAY reply (only what went before it);
    void holdStream() { hold_ = true; }
    // the stream goes out on this interleaved channel (1: the RTCP channel of the video stream);
    void streamOnChannel(uint8_t channel) { channel_ = channel; }
    // the reply goes out one byte every `msPerByte` ms;
    void trickleReply(std::string method, int msPerByte) {
        trickleMethod_ = std::move(method);
        trickleMs_ = msPerByte;
    }
    // every reply is rewritten by `f` before it goes out (header names spelt the camera's way);
    void respell(std::function<std::string(std::string)> f) { respell_ = std::move(f); }
    // the reply's head carries a header line of `bytes` characters;
    void padReply(std::string method, size_t bytes) {
        padMethod_ = std::move(method);
        padBytes_ = bytes;
    }
    // the connection is closed right after the reply, or after all of it but its last line end.
    void closeAfterReply(std::string method, bool cutReply = false) {
        closeAfter_ = std::move(method);
        cutReply_ = cutReply;
    }
    // the reply to `method` ("401": every challenge) carries `body`, written apart from its head,
    // which names `length` bytes (the body's own size by default);
    void replyBody(std::string method, std::string body, size_t length = SIZE_MAX) {
        bodyMethod_ = std::move(method);
        body_ = std::move(body);
        bodyLength_ = length == SIZE_MAX ? body_.size() : length;
    }
    // The first time packet `index` goes out, an RTSP response is written into the middle of it
    // (inside its declared length), as some cameras do.
    void injectResponseInto(size_t index) { injectAt_ = index; }
    // After `packets` packets the stream sends a frame that never ends: its bytes come one every
    // `msPerByte` ms.
    void trickleAfter(size_t packets, int msPerByte) {
        tricklePackets_ = packets;
        trickleStreamMs_ = msPerByte;
    }
    // One picture every `ms` milliseconds; when each picture's last packet went out.
    void pictureInterval(int ms) { pictureMs_ = ms; }
    // The next picture of a stream goes out only once `mayGoOn(pictures sent on it)` says so: a host
    // starved by the machine's load then finds every picture it has room for, as the camera waits.
    void paceBy(std::function<bool(size_t)> mayGoOn) { pace_ = std::move(mayGoOn); }
    int pictureIntervalMs() const { return pictureMs_; }
    std::vector<std::chrono::steady_clock::time_point> pictureTimes();
    // A challenge says "Connection: close" and the connection ends with it.
    void challengeClosesConnection() { closeChallenge_ = true; }
    // Every packet of the stream goes through `f` (its index in the list, its bytes) before it goes out.
    void mangle(std::function<void(size_t, std::vector<uint8_t>&)> f) { mangle_ = std::move(f); }
    // Every request must carry Digest credentials for this user; others get 401 with a nonce.
    void requireDigest(std::string user, std::string password) {
        user_ = std::move(user);
        password_ = std::move(password);
    }

private:
    void acceptLoop();
    void serve(int fd);
    void stream(int fd, std::atomic<bool>& go);
    bool sendLocked(int fd, const void* data, size_t n);
    std::string withBody(const std::string& what) const;
    bool sendReply(int fd, const std::string& reply, const std::string& what);

    std::string sdp_;
    std::vector<std::vector<uint8_t>> packets_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::thread acceptThread_;
    std::mutex lock_;
    std::mutex writeLock_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_;
    std::vector<std::string> requests_;
    std::atomic<int> rtcp_{0};
    std::atomic<int> connections_{0};
    std::string frameBefore_, padMethod_, closeAfter_;
    size_t padBytes_ = 0;
    size_t framesBefore_ = 1;
    bool hold_ = false;
    uint8_t channel_ = 0;
    std::string trickleMethod_;
    int trickleMs_ = 0;
    std::function<std::string(std::string)> respell_;
    std::function<void(size_t, std::vector<uint8_t>&)> mangle_;
    std::function<bool(size_t)> pace_;
    size_t tricklePackets_ = SIZE_MAX;
    int trickleStreamMs_ = 0;
    bool cutReply_ = false;
    size_t injectAt_ = SIZE_MAX;
    std::string user_, password_;
    std::string bodyMethod_, body_;
    size_t bodyLength_ = 0;
    int pictureMs_ = 40;
    std::vector<std::chrono::steady_clock::time_point> pictureTimes_;
    bool closeChallenge_ = false;
};

// RTP packets that FFmpeg sends for `inputArgs` (its input and encoder options) to a UDP port on
// loopback, in order; the SDP it writes is returned in *sdp.
std::vector<std::vector<uint8_t>> captureRtp(const std::string& inputArgs, const std::string& sdpPath,
                                             std::string* sdp);
