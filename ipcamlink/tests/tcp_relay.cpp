/*
 * Carries bytes both ways between loopback clients and a server, recording the client side and
 * reshaping the server side. One thread accepts, and each connection it links to the server gets
 * two pump threads, one per direction, which share that connection's PLAY state. Server bytes meet
 * the stall, the part counting, the burst hold and the status-line split in that order, then go
 * out. lock_ guards the record, the descriptors and the thread list while threads run.
 */
#include "tcp_relay.h"

#include "loopback_socket.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

bool TcpRelay::start() {
    listenFd_ = testnet::listenLoopback(0, 16, &port_);
    if (listenFd_ < 0)
        return false;
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void TcpRelay::stop() {
    // The exchange lets one call do the teardown, so the destructor's stop after an explicit one
    // joins and closes nothing twice.
    if (!running_.exchange(false))
        return;
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    acceptThread_.join();
    {
        // Released before the joins: a client-side pump takes this lock to record bytes and could
        // otherwise never end.
        std::lock_guard<std::mutex> lk(lock_);
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_)
        t.join();
    // Closed only once the pumps have ended, so no pump can use a descriptor number that was given
    // out again.
    for (int fd : fds_)
        ::close(fd);
}

std::string TcpRelay::sent() {
    std::lock_guard<std::mutex> lk(lock_);
    return sent_;
}

void TcpRelay::acceptLoop() {
    while (running_) {
        const int client = ::accept(listenFd_, nullptr, nullptr);
        if (client < 0)
            return;
        ++connections_;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(target_.load());
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(server);
            ::close(client); // a server that is down refuses, as it would without the relay
            continue;
        }
        std::lock_guard<std::mutex> lk(lock_);
        fds_.push_back(client);
        fds_.push_back(server);
        auto play = std::make_shared<std::atomic<int>>(0); // 1: PLAY sent, 2: its reply passed
        threads_.emplace_back([this, client, server, play] { pump(client, server, true, play); });
        threads_.emplace_back([this, client, server, play] { pump(server, client, false, play); });
    }
}

void TcpRelay::pump(int from, int to, bool fromClient, std::shared_ptr<std::atomic<int>> play) {
    std::vector<char> buf(65536);
    std::string held, pending;
    auto lastBurst = std::chrono::steady_clock::now();
    for (;;) {
        const int burst = fromClient ? 0 : burstMs_.load();
        pollfd p{from, POLLIN, 0};
        // The timeout lets an idle pump notice running_ turning false; with bursts it is short, so
        // held bytes go out near their time even when no more arrive.
        const int ready = ::poll(&p, 1, burst > 0 ? 5 : 200);
        if (!running_)
            break;
        ssize_t n = 0;
        if (ready > 0) {
            n = ::recv(from, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
        }
        // After a timeout n is 0, and the empty chunk still goes on so that a due burst is sent.
        std::string chunk(buf.data(), static_cast<size_t>(n));
        if (fromClient) {
            std::lock_guard<std::mutex> lk(lock_);
            sent_ += chunk;
            if (stall_ && chunk.find("PLAY ") != std::string::npos)
                *play = 1;
        } else if (*play == 2) {
            continue;
        } else if (*play == 1 && chunk.find("\r\n\r\n") != std::string::npos) {
            // The reply keeps its blank line; stream bytes read along with it are dropped.
            chunk.erase(chunk.find("\r\n\r\n") + 4);
            *play = 2;
        }
        if (!fromClient && !boundary_.empty() && !passParts(chunk, pending, to))
            break;
        if (burst > 0) {
            held += chunk;
            if (std::chrono::steady_clock::now() - lastBurst < std::chrono::milliseconds(burst))
                continue;
            lastBurst = std::chrono::steady_clock::now();
            chunk.swap(held);
            held.clear();
        }
        const int split = fromClient ? 0 : splitMs_.load();
        const size_t eol = chunk.find("\r\n");
        if (split > 0 && chunk.rfind("RTSP/1.0", 0) == 0 && eol != std::string::npos) {
            if (!testnet::sendAll(to, chunk.data(), eol + 2))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(split));
            chunk.erase(0, eol + 2);
        }
        if (!chunk.empty() && !testnet::sendAll(to, chunk.data(), chunk.size()))
            break;
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
}

bool TcpRelay::passParts(std::string& chunk, std::string& pending, int to) {
    if (stopped_) {
        chunk.clear();
        return true;
    }
    chunk.insert(0, pending);
    pending.clear();
    size_t at = 0;
    for (size_t next; (next = chunk.find(boundary_, at)) != std::string::npos; at = next + boundary_.size()) {
        // Tested before counting: with partsToPass_ at 3, the fourth boundary cuts the chunk and
        // the end of the third part still goes out.
        if (parts_ == partsToPass_) {
            chunk.erase(next);
            stopped_ = true;
            return true;
        }
        // With ahead_ at 2, 5 parts out and 3 taken, the sixth waits until taken_ reaches 4.
        if (ahead_ > 0 && parts_ - taken_ >= ahead_) {
            if (!testnet::sendAll(to, chunk.data(), next))
                return false;
            chunk.erase(0, next);
            next = 0;
            while (running_ && parts_ - taken_ >= ahead_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++parts_;
    }
    // A tail that may begin a boundary waits for the bytes that tell.
    for (size_t keep = std::min(chunk.size() - at, boundary_.size() - 1); keep > 0; --keep)
        if (chunk.compare(chunk.size() - keep, keep, boundary_, 0, keep) == 0) {
            // The longest match is tried first: for boundary "--ab" and a chunk ending in "x--a",
            // "--a" is held and put before the next chunk.
            pending = chunk.substr(chunk.size() - keep);
            chunk.resize(chunk.size() - keep);
            return true;
        }
    return true;
}
