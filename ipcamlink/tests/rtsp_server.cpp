/*
 * Plays a camera's side of RTSP on loopback and records RTP from FFmpeg to feed it. An accept
 * thread hands each connection to a thread in serve(), which reads requests, checks credentials
 * and replies; after PLAY it starts one more thread in stream(), which loops over the packets on
 * the same socket. lock_ guards the request log, the sockets and the picture times, while
 * writeLock_ keeps whole writes apart. Timed pauses wait on changed_, so stop() can cut them
 * short. The settings in the header are read without a lock, so make them before start().
 */
#include "rtsp_server.h"

#include "loopback_socket.h"

#include "reference_jpeg.h"

#include "ipcamlink/TextCodecs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using testnet::sendAll;

// One request head, byte by byte up to the empty line (or empty when the peer goes); "$" frames
// that the client sends (receiver reports) are counted and skipped.
std::string readRequest(int fd, std::atomic<int>& rtcp) {
    // Reading single bytes leaves whatever follows the empty line in the socket for the next call.
    std::string head;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
        // A '$' opens a binary frame only where a request would begin; inside a head it is
        // ordinary text.
        if (head.empty() && c == '$') {
            uint8_t h[3];
            if (::recv(fd, h, 3, MSG_WAITALL) != 3)
                return {};
            // The length is 16 bits, high byte first, after the channel in h[0]: 0x00 0x20 gives
            // 32 bytes. An empty body skips the recv.
            std::vector<uint8_t> body((h[1] << 8) | h[2]);
            if (!body.empty() && ::recv(fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()))
                return {};
            // The second byte of an RTCP packet is its type, and 201 is a receiver report. Just
            // the first packet of a compound one is looked at.
            if (body.size() > 1 && body[1] == 201)
                ++rtcp;
            continue;
        }
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            return head;
    }
    return {};
}

// The value of a header line, or empty if there is none. The leading line end keeps the request
// line from matching, and `name` goes into the pattern as it stands, so it must hold no regex
// characters.
std::string header(const std::string& head, const std::string& name) {
    std::smatch m;
    if (std::regex_search(head, m, std::regex("\r\n" + name + ": *([^\r]*)", std::regex::icase)))
        return m[1];
    return {};
}

std::string field(const std::string& line, const std::string& name) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(name + "=\"([^\"]*)\"")))
        return m[1];
    return {};
}

// Recomputes the Digest response in the form without qop, since the challenge offers none: MD5 of
// ha1, the nonce and ha2. The nonce here must stay the same as the one serve() puts in its 401
// reply.
bool digestValid(const std::string& head, const std::string& method, const std::string& user,
                 const std::string& password) {
    const std::string line = header(head, "Authorization");
    if (line.rfind("Digest ", 0) != 0 || field(line, "username") != user || field(line, "nonce") != "5e1f09")
        return false;
    const std::string ha1 = Md5Hex(user + ":" + field(line, "realm") + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + field(line, "uri"));
    return field(line, "response") == Md5Hex(ha1 + ":5e1f09:" + ha2);
}

} // namespace

RtspServer::RtspServer(std::string sdp, std::vector<std::vector<uint8_t>> packets)
    : sdp_(std::move(sdp)), packets_(std::move(packets)) {}

// The threads use this object, and destroying a joinable std::thread ends the program, so they are
// joined here at the latest.
RtspServer::~RtspServer() {
    stop();
}

bool RtspServer::start() {
    listenFd_ = testnet::listenLoopback(0, 8, &port_);
    if (listenFd_ < 0)
        return false;
    // Set before the thread starts, because acceptLoop() returns as soon as it sees false.
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void RtspServer::stop() {
    // The exchange lets one call do the work; a second one, such as the destructor's after an
    // explicit stop(), returns here.
    if (!running_.exchange(false))
        return;
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    {
        // Shutting the sockets down wakes threads blocked in recv or send. The lock is given up
        // before the joins, as those threads take it themselves.
        std::lock_guard<std::mutex> lk(lock_);
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    // The accept thread goes first: once it has ended, threads_ and fds_ can no longer grow, so
    // the loops below need no lock.
    if (acceptThread_.joinable())
        acceptThread_.join();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    // Closed only after the joins, so that the system cannot give a descriptor's number to
    // something else while a thread still uses it.
    for (int fd : fds_)
        ::close(fd);
}

void RtspServer::acceptLoop() {
    while (running_) {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> lk(lock_);
        // stop() clears running_ before it takes lock_. A connection accepted at that moment is
        // therefore either already in fds_ and shut down there, or dropped here.
        if (!running_) {
            ::close(fd);
            return;
        }
        fds_.push_back(fd);
        ++connections_;
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

std::vector<std::string> RtspServer::requests() {
    std::lock_guard<std::mutex> lk(lock_);
    return requests_;
}

// Requests already logged count too, so a call made after the request arrived returns at once. The
// added space makes the whole method match: "PLAY" does not find "PLAYER url".
bool RtspServer::waitForRequest(const std::string& method, int timeoutMs) {
    std::unique_lock<std::mutex> lk(lock_);
    return changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& r : requests_)
            if (r.rfind(method + " ", 0) == 0)
                return true;
        return false;
    });
}

std::vector<std::chrono::steady_clock::time_point> RtspServer::pictureTimes() {
    std::lock_guard<std::mutex> lk(lock_);
    return pictureTimes_;
}

// serve() and stream() write to the same socket from two threads; holding the lock for the whole
// buffer keeps a reply from landing inside a frame.
bool RtspServer::sendLocked(int fd, const void* data, size_t n) {
    std::lock_guard<std::mutex> lk(writeLock_);
    return sendAll(fd, data, n);
}

// A reply; a body goes out in a write of its own 20 ms after the head, as cameras that write the
// two apart send it.
bool RtspServer::sendReply(int fd, const std::string& reply, const std::string& what) {
    // The split is counted from the end: a reply of 100 bytes with a body of 30 sends 70 first.
    // The minimum guards against a reply that respell_ made shorter than the body; an empty body
    // means a single write.
    const size_t head =
        what == bodyMethod_ ? reply.size() - std::min(body_.size(), reply.size()) : reply.size();
    if (!sendLocked(fd, reply.data(), head))
        return false;
    if (head == reply.size())
        return true;
    std::unique_lock<std::mutex> lk(lock_);
    changed_.wait_for(lk, std::chrono::milliseconds(20), [&] { return !running_.load(); });
    lk.unlock();
    return sendLocked(fd, reply.data() + head, reply.size() - head);
}

// The end of a reply's head, and its body when the reply to `what` carries one.
std::string RtspServer::withBody(const std::string& what) const {
    // The declared length is bodyLength_, which may differ from the bytes that really follow.
    if (what != bodyMethod_)
        return "\r\n";
    return "Content-Length: " + std::to_string(bodyLength_) + "\r\n\r\n" + body_;
}

void RtspServer::serve(int fd) {
    // The streamer holds a reference to this local flag, so every way out of the loop must lead to
    // the join below.
    std::atomic<bool> go{false};
    std::thread streamer;
    for (;;) {
        const std::string head = readRequest(fd, rtcp_);
        if (head.empty())
            break;
        std::smatch m;
        const std::string first = head.substr(0, head.find("\r\n"));
        if (!std::regex_match(first, m, std::regex("(\\S+) (\\S+) RTSP/1\\.0")))
            break;
        const std::string method = m[1];
        {
            std::lock_guard<std::mutex> lk(lock_);
            // Logged before the credentials are checked, so refused requests appear as well;
            // "+auth" tells only that the header was there.
            requests_.push_back(method + " " + std::string(m[2]) +
                                (header(head, "Authorization").empty() ? "" : " +auth"));
        }
        changed_.notify_all();
        // An empty user_ turns the check off. Otherwise it applies to every method, OPTIONS
        // included.
        if (!user_.empty() && !digestValid(head, method, user_, password_)) {
            const std::string challenge =
                "RTSP/1.0 401 Unauthorized\r\nCSeq: " + header(head, "CSeq") +
                "\r\nWWW-Authenticate: Digest realm=\"ZelCam\", nonce=\"5e1f09\"\r\n" +
                (closeChallenge_ ? "Connection: close\r\n" : "") + withBody("401");
            if (!sendReply(fd, challenge, "401") || closeChallenge_)
                break;
            continue;
        }
        std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + header(head, "CSeq") + "\r\n";
        if (method == padMethod_)
            reply += "X-Padding: " + std::string(padBytes_, 'a') + "\r\n";
        bool sent = true;
        // These frames go out as given, without renumbering or mangle_. The stream later starts
        // again from packet 0 with the same numbers. Asking for 3 frames when the list has 2 sends
        // 2.
        for (size_t i = 0; method == frameBefore_ && i < std::min(framesBefore_, packets_.size()) && sent; ++i) {
            const auto& p = packets_[i];
            std::vector<uint8_t> frame = {'$', channel_, static_cast<uint8_t>(p.size() >> 8),
                                          static_cast<uint8_t>(p.size())};
            frame.insert(frame.end(), p.begin(), p.end());
            sent = sendLocked(fd, frame.data(), frame.size());
        }
        if (!sent)
            break;
        if (method == "DESCRIBE")
            reply += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp_.size()) + "\r\n\r\n" +
                     sdp_;
        else if (method == "SETUP")
            reply += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 4F2A77;timeout=60\r\n" +
                     withBody(method);
        else if (method == "OPTIONS")
            reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\n" + withBody(method);
        else
            reply += "Session: 4F2A77\r\n" + withBody(method);
        // Without a body, the last two bytes are the empty line, so the client gets a head that is
        // never finished.
        if (method == closeAfter_ && cutReply_)
            reply.resize(reply.size() - 2);
        // Runs before the reply is split or trickled. sendReply() takes the body from the end, so
        // the rewritten text must keep it there.
        if (respell_)
            reply = respell_(reply);
        // One write per byte, with a wait that stop() can interrupt. This branch does not look at
        // closeAfter_.
        if (method == trickleMethod_) {
            for (size_t i = 0; i < reply.size() && sent && running_; ++i) {
                sent = sendLocked(fd, &reply[i], 1);
                std::unique_lock<std::mutex> lk(lock_);
                changed_.wait_for(lk, std::chrono::milliseconds(trickleMs_), [&] { return !running_.load(); });
            }
            if (!sent || !running_)
                break;
        } else if (!sendReply(fd, reply, method) || method == closeAfter_) {
            break;
        }
        // Started after the reply is written, so streamed frames follow it. A streamer stays
        // joinable even when its work is done, so a second PLAY on the connection starts no other.
        if (method == "PLAY" && !streamer.joinable() && !hold_) {
            go = true;
            streamer = std::thread([this, fd, &go] { stream(fd, go); });
        }
        if (method == "TEARDOWN")
            break;
    }
    // The notification ends the streamer's current pause early. The socket is then only shut down,
    // because fds_ still lists it and stop() closes it.
    go = false;
    changed_.notify_all();
    if (streamer.joinable())
        streamer.join();
    ::shutdown(fd, SHUT_RDWR);
}

void RtspServer::stream(int fd, std::atomic<bool>& go) {
    // Round after round the packets go out numbered on and later in time, as a camera's stream.
    auto be32 = [](const std::vector<uint8_t>& p) {
        return p.size() < 8 ? 0u : static_cast<uint32_t>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]);
    };
    // Numbers and times are rewritten only on channel 0 and when the first packet can hold the
    // 12-byte RTP header; otherwise packets go out as they are.
    const bool rtp = channel_ == 0 && !packets_.empty() && packets_.front().size() >= 12;
    // How far timestamps move per round. With a first time of 1000 and a last of 37000 it is
    // 39600, so the next round starts at 40600, 3600 past the last.
    const uint32_t roundSpan = rtp ? be32(packets_.back()) - be32(packets_.front()) + 3600 : 0;
    uint16_t seq = rtp ? static_cast<uint16_t>(packets_.front()[2] << 8 | packets_.front()[3]) : 0;
    uint32_t timeShift = 0;
    size_t sent = 0, pictures = 0;
    for (size_t i = 0; go && running_ && !packets_.empty(); i = (i + 1) % packets_.size(), ++sent) {
        // The header declares 0x1F40, or 8000, bytes. k from 0 to 3 sends the header itself, and
        // from then on 0x40 is repeated as the payload, one byte per pause.
        if (sent == tricklePackets_) {
            const uint8_t frame[4] = {'$', channel_, 0x1F, 0x40};
            for (size_t k = 0; go && running_; ++k) {
                if (!sendLocked(fd, &frame[std::min<size_t>(k, 3)], 1))
                    return;
                std::unique_lock<std::mutex> lk(lock_);
                changed_.wait_for(lk, std::chrono::milliseconds(trickleStreamMs_),
                                  [&] { return !go || !running_; });
            }
            return;
        }
        std::vector<uint8_t> p = packets_[i];
        if (rtp && p.size() >= 12) {
            // In the first round seq still equals the packet's own number, so nothing shifts. With
            // packets numbered 10 to 12, the second round arrives here with 13 and moves the time
            // on.
            if (i == 0 && seq != static_cast<uint16_t>(p[2] << 8 | p[3]))
                timeShift += roundSpan;
            const uint32_t ts = be32(p) + timeShift;
            p[2] = static_cast<uint8_t>(seq >> 8);
            p[3] = static_cast<uint8_t>(seq);
            for (int k = 0; k < 4; ++k)
                p[4 + k] = static_cast<uint8_t>(ts >> (24 - 8 * k));
            // Wraps from 65535 to 0, as RTP numbers do. Packets under 12 bytes use up no number.
            ++seq;
        }
        // Called after renumbering and before the length is taken, so it sees the final header and
        // may resize the packet.
        if (mangle_)
            mangle_(i, p);
        const uint8_t h[4] = {'$', channel_, static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
        std::vector<uint8_t> frame(h, h + 4);
        frame.insert(frame.end(), p.begin(), p.end());
        // Happens once, as the index is reset. The length in h is already fixed, so the inserted
        // text pushes the packet's tail past the declared end. For a packet of 1000 bytes it goes
        // in 20 bytes after the frame header.
        if (i == injectAt_) {
            injectAt_ = SIZE_MAX;
            const std::string r = "RTSP/1.0 200 OK\r\nCSeq: 99\r\nSession: 4F2A77\r\n\r\n";
            frame.insert(frame.begin() + 4 + std::min<size_t>(20, p.size() / 2), r.begin(), r.end());
        }
        // The top bit of the second byte is the RTP marker, read after mangle_; clearing it there
        // also removes the pause after the picture.
        const bool last = p.size() > 1 && (p[1] & 0x80);
        if (last) {
            std::lock_guard<std::mutex> lk(lock_);
            pictureTimes_.push_back(std::chrono::steady_clock::now());
        }
        if (!sendLocked(fd, frame.data(), frame.size()))
            return;
        if (last) {
            ++pictures;
            std::unique_lock<std::mutex> lk(lock_);
            changed_.wait_for(lk, std::chrono::milliseconds(pictureMs_), [&] { return !go || !running_; });
            // pace_ is called with lock_ held, so it must not call requests(), pictureTimes() or
            // waitForRequest(), which would lock it again. It is asked again about every 2 ms.
            while (go && running_ && pace_ && !pace_(pictures))
                changed_.wait_for(lk, std::chrono::milliseconds(2));
        }
    }
}

std::vector<std::vector<uint8_t>> captureRtp(const std::string& inputArgs, const std::string& sdpPath,
                                             std::string* sdp) {
    // Binding to port 0 lets the system choose, and getsockname tells which port it was.
    auto udp = [](uint16_t* port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        *port = ntohs(a.sin_port);
        // Nothing is read until runFfmpeg() returns, so the whole recording has to wait in this
        // buffer; 4 MiB is requested.
        const int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        return fd;
    };
    uint16_t rtpPort = 0, rtcpPort = 0;
    const int rtp = udp(&rtpPort);
    const int rtcp = udp(&rtcpPort);
    std::vector<std::vector<uint8_t>> packets;
    if (runFfmpeg(inputArgs + " -f rtp -sdp_file \"" + sdpPath + "\" \"rtp://127.0.0.1:" + std::to_string(rtpPort) +
                  "?rtcpport=" + std::to_string(rtcpPort) + "&pkt_size=1400\"")) {
        std::vector<uint8_t> buf(65536);
        for (;;) {
            // Without waiting, the loop ends once the queue is empty. The buffer is larger than
            // any UDP payload, so no packet is cut.
            const ssize_t n = ::recv(rtp, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0)
                break;
            packets.emplace_back(buf.begin(), buf.begin() + n);
        }
        std::ifstream f(sdpPath, std::ios::binary);
        *sdp = std::string(std::istreambuf_iterator<char>(f), {});
    }
    ::close(rtp);
    ::close(rtcp);
    // Empty if FFmpeg failed, in which case *sdp is left as it was.
    return packets;
}
