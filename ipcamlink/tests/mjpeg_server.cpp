/*
 * Plays an HTTP camera for tests on the loopback interface: it serves a looping multipart JPEG
 * stream, canned answers and login challenges. start opens the listening socket and runs
 * acceptLoop on its own thread, which gives each accepted connection a thread in serve. There
 * every request passes through serveRequest, which checks the credentials and ends in a challenge,
 * a canned answer or streamTo. lock_ guards the lists these threads share, and changed_ wakes
 * waitForStreams as well as the pauses between pictures. stop clears running_, wakes and joins the
 * threads, and only then closes the connection sockets.
 */
#include "mjpeg_server.h"

#include "loopback_socket.h"

#include "ipcamlink/TextCodecs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>

namespace {

using testnet::sendAll;

bool sendText(int fd, const std::string& s) {
    return sendAll(fd, s.data(), s.size());
}

// Reads up to the blank line that ends the request head.
std::string readHead(int fd) {
    // Reading one byte at a time never takes bytes past the blank line, so a following request on
    // the same connection is still whole for the next call.
    std::string head;
    char c;
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t k = ::recv(fd, &c, 1, 0);
        // A closed or failing socket drops the partial head; the empty string makes serve end.
        if (k <= 0)
            return std::string();
        head += c;
    }
    return head;
}

// Finds only quoted values, and gives an empty string when there is none. The name goes into the
// pattern as it stands, so it must hold no regex operators.
std::string field(const std::string& text, const std::string& name) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(name + "=\"([^\"]*)\"")))
        return m[1];
    return std::string();
}

} // namespace

MjpegServer::MjpegServer(std::vector<std::vector<uint8_t>> frames, Auth auth, std::string user, std::string password)
    : frames_(std::move(frames)), auth_(auth), user_(std::move(user)), password_(std::move(password)) {}

// A std::thread destroyed while joinable terminates the program, so the threads are joined here
// even if the test never called stop.
MjpegServer::~MjpegServer() {
    stop();
}

bool MjpegServer::start(uint16_t port) {
    listenFd_ = testnet::listenLoopback(port, 16, &port_);
    if (listenFd_ < 0)
        return false;
    // Must be set before the thread starts, or acceptLoop could see false and leave at once.
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void MjpegServer::stop() {
    // The exchange lets one call through, so the destructor does nothing after an explicit stop or
    // a start that failed.
    if (!running_.exchange(false))
        return;
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    // Once the accepting thread is gone, no connection can be added behind the swap below.
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lk(lock_);
        // The shutdown wakes threads blocked in recv or send. The descriptors stay open until the
        // joins are done, so their numbers cannot be reused while a thread still holds them.
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(connections_);
    }
    // The lock was taken after running_ went false, so a thread that had just seen true is already
    // waiting and gets this wake-up. The joins run without the lock because the connection threads
    // need it to finish.
    changed_.notify_all();
    for (auto& t : threads)
        t.join();
    std::lock_guard<std::mutex> lk(lock_);
    for (int fd : fds_)
        ::close(fd);
    fds_.clear();
}

// The key is the path without its query, as serveRequest looks it up; a second call for the same
// path replaces the first answer.
void MjpegServer::setAnswer(const std::string& path, const std::string& body, const std::string& status) {
    std::lock_guard<std::mutex> lk(lock_);
    answers_[path] = {status, body};
}

std::vector<std::string> MjpegServer::requestLines() {
    std::lock_guard<std::mutex> lk(lock_);
    // A copy taken under the lock, holding only the requests that passed authorised.
    return requests_;
}

bool MjpegServer::waitForStreams(int n, int timeoutMs) {
    std::unique_lock<std::mutex> lk(lock_);
    // Counts streams begun since the server was made, not those still open; false when the time
    // runs out first.
    return changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return streams_.load() >= n; });
}

void MjpegServer::acceptLoop() {
    while (running_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms limit makes the loop look at running_ again even when nobody connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lk(lock_);
        // stop may have begun during accept; such a connection is closed here and gets no thread.
        if (!running_) {
            ::close(fd);
            break;
        }
        fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

std::vector<std::chrono::steady_clock::time_point> MjpegServer::pictureTimes() {
    std::lock_guard<std::mutex> lk(lock_);
    return pictureTimes_;
}

// A reply: its head respelt the camera's way, its body as it stands.
bool MjpegServer::sendHead(int fd, const std::string& reply) {
    // The cut is made after the blank line, so respell_ gets the complete head and never sees the
    // body. Without respell_ or a blank line the reply goes out unchanged.
    const size_t end = reply.find("\r\n\r\n");
    if (!respell_ || end == std::string::npos)
        return sendText(fd, reply);
    return sendText(fd, respell_(reply.substr(0, end + 4)) + reply.substr(end + 4));
}

bool MjpegServer::authorised(const std::string& request, const std::string& method, const std::string& target) {
    if (auth_ == Auth::None)
        return true;
    if (auth_ == Auth::Basic) {
        // User "u" with password "p" must send "Basic dTpw". The "\r\n" in the search keeps a
        // longer value with the same beginning from matching.
        const std::string cred = user_ + ":" + password_;
        return request.find("Authorization: Basic " + Base64Encode(cred.data(), cred.size()) + "\r\n") !=
               std::string::npos;
    }
    const auto pos = request.find("Authorization: Digest ");
    if (pos == std::string::npos)
        return false;
    const std::string line = request.substr(pos, request.find("\r\n", pos) - pos);
    const std::string uri = field(line, "uri");
    if (field(line, "username") != user_ || field(line, "realm") != "ZelCam" || field(line, "nonce") != nonce_)
        return false;
    // The uri names the requested resource: here the whole URL, ending in the request target.
    if (uri.size() < target.size() || uri.compare(uri.size() - target.size(), target.size(), target) != 0)
        return false;
    // The response is the MD5 of ha1, nonce and ha2 joined by colons. ha2 uses the uri as the
    // client wrote it, since the client hashed that text. No qop enters, as the challenge offers
    // none.
    const std::string ha1 = Md5Hex(user_ + ":ZelCam:" + password_);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    return field(line, "response") == Md5Hex(ha1 + ":" + nonce_ + ":" + ha2);
}

void MjpegServer::serve(int fd) {
    std::string head;
    for (;;) {
        head = readHead(fd);
        // The socket is not closed on the way out; it stays in fds_ until stop.
        if (head.empty() || !serveRequest(fd, head))
            return;
    }
}

// One request; true when the connection stays open for the next one.
bool MjpegServer::serveRequest(int fd, const std::string& head) {
    const std::string line = head.substr(0, head.find("\r\n"));
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("(GET|POST) (\\S*) HTTP/1\\.[01]"))) {
        sendText(fd, "HTTP/1.0 400 Bad Request\r\n\r\n");
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    const std::string method = m[1], target = m[2];
    const bool allowed = authorised(head, method, target);
    {
        // Requests the camera served; challenged ones count apart.
        std::lock_guard<std::mutex> lk(lock_);
        if (allowed)
            requests_.push_back(line);
    }
    if (!allowed) {
        ++challenges_;
        if (keepAfterChallenge_) {
            const std::string body = "<html><body>401 Unauthorized</body></html>";
            // SIZE_MAX stands for the true length, 42 bytes here; another value is announced
            // instead, while the body sent stays the same.
            const size_t announced = announcedBody_ == SIZE_MAX ? body.size() : announcedBody_;
            // Returning true after a full send lets serve read the retry with credentials from the
            // same connection.
            return sendHead(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"ZelCam\"\r\n"
                                "Content-Type: text/html\r\nContent-Length: " +
                                    std::to_string(announced) + "\r\n\r\n" + body);
        }
        // Like most cameras, the challenge ends the connection.
        sendHead(fd, auth_ == Auth::Digest
                         ? "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"ZelCam\", nonce=\"" + nonce_ +
                               "\"\r\nContent-Length: 0\r\n\r\n"
                         : "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"ZelCam\"\r\n\r\n");
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    // "/a?x=1" becomes "/a"; without a question mark find gives npos and the whole target is kept.
    const std::string path = target.substr(0, target.find('?'));
    std::pair<std::string, std::string> answer;
    bool oneShot = false;
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (auto it = answers_.find(path); it != answers_.end()) {
            // Copied so that the lock is not held while sending to a slow client.
            answer = it->second;
            oneShot = true;
        }
    }
    if (oneShot) {
        // No length is announced, so the shutdown that follows is what marks the end of the body.
        sendHead(fd, "HTTP/1.0 " + answer.first + "\r\nContent-Type: text/plain\r\n\r\n" + answer.second);
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    streamTo(fd);
    return false;
}

bool MjpegServer::sendBody(int fd, const void* data, size_t n) {
    if (!chunked_)
        return sendAll(fd, data, n);
    const auto* p = static_cast<const uint8_t*>(data);
    // Sizes are written in hexadecimal: 2500 bytes go out as chunks "3e8", "3e8" and "1f4". An
    // empty input sends nothing, which matters because a chunk of size zero would end the whole
    // body.
    for (size_t at = 0; at < n; at += 1000) {
        const size_t piece = std::min<size_t>(1000, n - at);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece);
        if (!sendText(fd, size) || !sendAll(fd, p + at, piece) || !sendText(fd, "\r\n"))
            return false;
    }
    return true;
}

void MjpegServer::streamTo(int fd) {
    if (!sendHead(fd, std::string("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; "
                                  "boundary=myboundary\r\n") +
                          (chunked_ ? "Transfer-Encoding: chunked\r\n" : "") + "\r\n") ||
        !sendBody(fd, preamble_.data(), preamble_.size()))
        return;
    {
        std::lock_guard<std::mutex> lk(lock_);
        // Counted only after the head and preamble went out, so waitForStreams returns once the
        // client has been answered.
        ++streams_;
    }
    changed_.notify_all();
    for (size_t i = 0; running_; ++i) {
        // This many whole pictures go out before the slow one; with 0 the first picture already
        // trickles.
        if (i == tricklePictures_) {
            trickle(fd);
            return;
        }
        // The pictures repeat in order, 0, 1, 0, 1 for two of them. frames_ must not be empty, or
        // the remainder would divide by zero.
        const auto& f = frames_[i % frames_.size()];
        const std::string part = partHeader_ ? partHeader_(f.size())
                                             : "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                                   std::to_string(f.size()) + "\r\n\r\n";
        if (!sendBody(fd, part.data(), part.size()))
            return;
        {
            std::lock_guard<std::mutex> lk(lock_);
            // Taken after the part header and before the picture's own bytes, so it marks when
            // sending the picture begins.
            pictureTimes_.push_back(std::chrono::steady_clock::now());
        }
        if (!sendBody(fd, f.data(), f.size()) || !sendBody(fd, "\r\n", 2))
            return;
        std::unique_lock<std::mutex> lk(lock_);
        // A pause that stop can cut short. The condition makes it sleep on when changed_ is
        // signalled for another stream's start.
        changed_.wait_for(lk, std::chrono::milliseconds(pictureMs_), [this] { return !running_.load(); });
    }
}

// Announces a 200000-byte picture and then feeds it one byte per trickleMs_, so the client keeps
// receiving data but waits long for a full picture. The bytes come from the first frame, over and
// over, until stop or a failed send.
void MjpegServer::trickle(int fd) {
    if (!sendText(fd, "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 200000\r\n\r\n"))
        return;
    const auto& f = frames_.front();
    for (size_t k = 0; running_; ++k) {
        if (!sendAll(fd, &f[k % f.size()], 1))
            return;
        std::unique_lock<std::mutex> lk(lock_);
        changed_.wait_for(lk, std::chrono::milliseconds(trickleMs_), [this] { return !running_.load(); });
    }
}
