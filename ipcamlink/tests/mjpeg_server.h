#pragma once
// A camera on loopback: an HTTP/1.0 server that answers one-shot requests and serves a multipart
// stream of JPEG pictures, asking for Basic or Digest credentials.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MjpegServer {
public:
    enum class Auth { None, Basic, Digest };

    MjpegServer(std::vector<std::vector<uint8_t>> frames, Auth auth, std::string user, std::string password);
    ~MjpegServer();

    // Listens on 127.0.0.1 at port (0: any free port); false when the port cannot be taken.
    bool start(uint16_t port = 0);
    // Closes the listening socket and every connection, as a camera that goes away.
    void stop();
    uint16_t port() const { return port_; }

    // Answers for one-shot request paths (without query): the body served with 200.
    void setAnswer(const std::string& path, const std::string& body, const std::string& status = "200 OK");
    // The part header written before each picture, from its size (a camera's own spelling).
    void setPartHeader(std::function<std::string(size_t)> header) { partHeader_ = std::move(header); }
    // Text written after the multipart head, before the first part (a multipart preamble).
    void setPreamble(std::string text) { preamble_ = std::move(text); }
    // The stream body goes out in chunks of 1000 bytes, as some cameras answer an HTTP/1.0 request.
    void setChunked(bool chunked) { chunked_ = chunked; }
    // After `pictures` pictures the stream begins a part that never ends: its bytes come one every
    // `msPerByte` ms.
    void trickleAfter(size_t pictures, int msPerByte) {
        tricklePictures_ = pictures;
        trickleMs_ = msPerByte;
    }
    // A challenge keeps the connection open (HTTP/1.1, a body of its length) for the next request;
    // its head names `announced` bytes of body when given (more than it sends).
    void challengeKeepsConnection(size_t announced = SIZE_MAX) {
        keepAfterChallenge_ = true;
        announcedBody_ = announced;
    }
    // Every reply head (up to its blank line) is rewritten by `f` before it goes out (a camera's own
    // spelling); part headers are set apart.
    void respell(std::function<std::string(std::string)> f) { respell_ = std::move(f); }
    // One picture every `ms` milliseconds; when each picture's last byte went out.
    void setPictureInterval(int ms) { pictureMs_ = ms; }
    int pictureIntervalMs() const { return pictureMs_; }
    std::vector<std::chrono::steady_clock::time_point> pictureTimes();
    // Request lines the server served, in order (challenged ones only count in challenges()), and
    // the picture streams it began.
    std::vector<std::string> requestLines();
    int streamsStarted() const { return streams_.load(); }
    int challenges() const { return challenges_.load(); }
    bool waitForStreams(int n, int timeoutMs);

private:
    void acceptLoop();
    void serve(int fd);
    bool serveRequest(int fd, const std::string& head);
    void trickle(int fd);
    bool authorised(const std::string& request, const std::string& method, const std::string& target);
    void streamTo(int fd);
    bool sendBody(int fd, const void* data, size_t n);
    bool sendHead(int fd, const std::string& reply);

    std::vector<std::vector<uint8_t>> frames_;
    Auth auth_;
    std::string user_, password_;
    std::string nonce_ = "7f3a9c0e11d2";
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::thread acceptThread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::thread> connections_;
    std::vector<int> fds_;
    std::vector<std::string> requests_;
    std::map<std::string, std::pair<std::string, std::string>> answers_;
    std::function<std::string(size_t)> partHeader_;
    std::string preamble_;
    bool chunked_ = false;
    size_t tricklePictures_ = SIZE_MAX;
    int trickleMs_ = 0;
    bool keepAfterChallenge_ = false;
    size_t announcedBody_ = SIZE_MAX;
    std::function<std::string(std::string)> respell_;
    int pictureMs_ = 40;
    std::vector<std::chrono::steady_clock::time_point> pictureTimes_;
    std::atomic<int> streams_{0};
    std::atomic<int> challenges_{0};
};
