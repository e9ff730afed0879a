#pragma once
// A hostile video server scripted by a test, on a loopback port of its own, speaking ZelDll's wire.
// It names its cameras to any password and answers picture requests as its mode says:
//   Twice:   every picture twice (a grey picture whose bytes are 16 + 8 × camera)
//   Trickle: a reply head announcing the largest message, then one byte every `interval`
//   TrickleLogin: the same reply to every log-in (a request for the camera range), which never ends
//   NoPictures: "none" to every picture request, as a server still opening the camera
// It notes when each trickled reply was asked for and when the client ended its connection, so that
// a test tells a call its client cut from one that ran to its deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "outside/zeldll/protocol.h"

namespace zeldll::test {

class ScriptedServer {
  public:
    enum class Mode { Twice, Trickle, TrickleLogin, NoPictures };
    using Clock = std::chrono::steady_clock;
    // A trickled reply: when its request came, and when the client ended the connection under it
    // (none while it is held, or when the server stopped first).
    struct HeldReply {
        Clock::time_point asked;
        std::optional<Clock::time_point> left;
    };

    explicit ScriptedServer(Mode mode, std::chrono::milliseconds interval = std::chrono::seconds(1))
        : mode_(mode), interval_(interval) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 8) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~ScriptedServer() {
        {
            std::lock_guard hold(lock_);
            stop_ = true;
            for (int fd : connections_)
                ::shutdown(fd, SHUT_RDWR);
        }
        acceptor_.join();
        for (std::thread& t : served_)
            t.join();
        for (int fd : connections_)
            ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }
    // Picture requests received so far.
    int PictureRequests() const { return pictures_; }
    // Log-ins received so far.
    int LoginRequests() const { return logins_; }
    // The replies trickled so far, in the order they were asked for.
    std::vector<HeldReply> HeldReplies() const {
        std::lock_guard hold(lock_);
        return held_;
    }

  private:
    void Accept() {
        while (!Stopped()) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard hold(lock_);
            connections_.push_back(fd);
            served_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    bool Stopped() {
        std::lock_guard hold(lock_);
        return stop_;
    }
    void Serve(int fd) {
        uint32_t code = 0;
        std::vector<uint8_t> body;
        // A request is asked when its first bytes come: the rest may follow a while later.
        Clock::time_point asked;
        while (FirstBytes(fd, &asked) && ReceiveMessage(fd, &code, &body)) {
            size_t at = 0;
            uint32_t number = 0, camera = 0;
            std::vector<uint8_t> reply;
            if (!GetWord(body, at, &number))
                return;
            PutWord(reply, number);
            if (code == kData && mode_ == Mode::TrickleLogin) {
                ++logins_;
                Trickle(fd, asked);
                return;
            }
            if (code == kData) {
                ++logins_;
                for (uint32_t w : {0u, 15u, 0u})
                    PutWord(reply, w);
                SendMessage(fd, kRange, reply);
                continue;
            }
            GetWord(body, at, &camera);
            ++pictures_;
            if (mode_ == Mode::Trickle) {
                Trickle(fd, asked);
                return;
            }
            if (mode_ == Mode::NoPictures) {
                if (!SendMessage(fd, kNone, reply))
                    return;
                continue;
            }
            for (uint32_t w : {8u, 2u, 0u, 0u})
                PutWord(reply, w);
            PutDouble(reply, 1.0 + number);
            reply.insert(reply.end(), 16, uint8_t(16 + 8 * camera));
            if (!SendMessage(fd, kFrame, reply) || !SendMessage(fd, kFrame, reply))
                return;
        }
    }
    // Waits for the next request's first bytes (or the connection's end) and notes when they came.
    static bool FirstBytes(int fd, Clock::time_point* came) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0)
            if (errno != EINTR)
                return false;
        *came = Clock::now();
        return true;
    }
    // The head of a frame of the largest size, then a byte at a time until the client ends the
    // connection or the server stops.
    void Trickle(int fd, Clock::time_point asked) {
        size_t reply = 0;
        {
            std::lock_guard hold(lock_);
            reply = held_.size();
            held_.push_back({asked, std::nullopt});
        }
        std::vector<uint8_t> head;
        PutWord(head, kMaxMessage);
        PutWord(head, kFrame);
        bool sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
        while (sent) {
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            const int ready = ::poll(&p, 1, int(interval_.count()));
            if (Stopped())
                return;
            uint8_t byte = 0;
            if (ready == 0)
                sent = ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1;
            else if (ready > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
                sent = false;
        }
        std::lock_guard hold(lock_);
        if (!stop_)
            held_[reply].left = Clock::now();
    }

    Mode mode_;
    std::chrono::milliseconds interval_;
    int listener_ = -1, port_ = 0;
    std::atomic<int> pictures_{0}, logins_{0};
    mutable std::mutex lock_;
    bool stop_ = false;
    std::vector<HeldReply> held_;
    std::vector<int> connections_;
    std::vector<std::thread> served_;
    std::thread acceptor_;
};

} // namespace zeldll::test
