#pragma once
// A TCP relay on loopback between the library and a real server: it keeps every byte the library
// sends (to check what crosses the wire) and can shape what the server sends back the way real
// networks do: a reply's status line in a segment of its own, or the stream held and let go in bursts.
// It can also stop a multipart stream after a number of parts, so that what a client made of them is
// judged against what it was sent.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TcpRelay {
public:
    explicit TcpRelay(uint16_t target) : target_(target) {}
    ~TcpRelay() { stop(); }

    bool start();
    void stop();
    uint16_t port() const { return port_; }
    void retarget(uint16_t target) { target_ = target; }

    // Everything the clients sent so far, all connections in order.
    std::string sent();
    // Connections the clients made so far.
    int connections() const { return connections_; }
    // Each server reply that begins with "RTSP/1.0" goes out as its first line, a pause, the rest.
    void splitReplies(int pauseMs) { splitMs_ = pauseMs; }
    // Server bytes are held and let go every periodMs.
    void burst(int periodMs) { burstMs_ = periodMs; }
    // A camera that stalls: after its reply to PLAY the server's bytes go nowhere.
    void stallAfterPlay() { stall_ = true; }
    // Server bytes are searched for `boundary`, the line that begins each part of a multipart
    // stream: they go out until `parts` parts have, and none from the boundary of the next one on,
    // so that each part that went out went whole (set before the clients connect).
    void stopAfterParts(const std::string& boundary, int parts) {
        boundary_ = boundary;
        partsToPass_ = parts;
    }
    // Parts that went out to the clients so far.
    int partsPassed() const { return parts_; }
    // Parts go out at most `ahead` before the pictures the client was seen to make of them
    // (`partTaken`): a client that takes its pictures late on a busy machine has none pushed out
    // of its ring by the stream, so a lost part is the client's fault, not the clock's.
    void paceParts(int ahead) { ahead_ = ahead; }
    void partTaken() { ++taken_; }

private:
    void acceptLoop();
    void pump(int from, int to, bool fromClient, std::shared_ptr<std::atomic<int>> play);
    // Counts the parts that begin in the server bytes `chunk` (`pending` the bytes of the last chunk
    // that may begin a boundary) and cuts it where the stream stops: what may go out now.
    // With a pace, the bytes before a boundary that is not to go out yet are sent to `to` at once.
    bool passParts(std::string& chunk, std::string& pending, int to);

    std::atomic<uint16_t> target_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<int> splitMs_{0};
    std::atomic<int> burstMs_{0};
    std::atomic<bool> stall_{false};
    std::string boundary_;
    int partsToPass_ = 0;
    std::atomic<int> parts_{0};
    std::atomic<int> ahead_{0};
    std::atomic<int> taken_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    std::mutex lock_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_;
    std::string sent_;
};
