// A simulated video server on loopback for ZelDll: a password, a range of cameras, grey or packed
// 4:2:2 pictures with time stamps, and on request wrong sizes, compressed-only replies and dropped
// connections.
//
//   zel_video_server [--port N] [--password P] [--cameras F-L] [--size WxH] [--packed]
//                    [--compressed-only] [--oversize] [--drop-after N]
// Prints "port N" once it listens (N chosen by the system for port 0).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "outside/zeldll/protocol.h"

namespace {

struct Settings {
    int port = 0;
    std::string password = "        ";
    uint32_t first = 0, last = 3;
    uint32_t width = 768, height = 576;
    bool packed = false, compressedOnly = false, oversize = false;
    int dropAfter = -1;
};

double Stamp() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A picture whose brightness tells the camera (16 + 8 × camera) with a gradient across: one line made
// and repeated, as a picture made byte by byte took a sanitizer build a tenth of a second a reply.
std::vector<uint8_t> Picture(const Settings& s, uint32_t camera) {
    const uint8_t base = uint8_t(16 + 8 * (camera % 24));
    std::vector<uint8_t> line;
    for (uint32_t x = 0; x < s.width; ++x) {
        line.push_back(uint8_t(base + (x * 32 / s.width)));
        if (s.packed)
            line.push_back(128);
    }
    std::vector<uint8_t> out;
    out.reserve(line.size() * s.height);
    for (uint32_t y = 0; y < s.height; ++y)
        out.insert(out.end(), line.begin(), line.end());
    return out;
}

void Serve(int fd, Settings s) {
    bool allowed = false;
    int pictures = 0;
    uint32_t code = 0;
    std::vector<uint8_t> body;
    while (zeldll::ReceiveMessage(fd, &code, &body)) {
        // Every reply starts with the number of the request it answers.
        size_t at = 0;
        uint32_t number = 0;
        if (!zeldll::GetWord(body, at, &number))
            break;
        body.erase(body.begin(), body.begin() + 4);
        std::vector<uint8_t> reply, bare;
        zeldll::PutWord(reply, number);
        zeldll::PutWord(bare, number);
        if (code == zeldll::kData) {
            allowed = body.size() == 8 && std::string(body.begin(), body.end()) == s.password;
            if (!allowed) {
                zeldll::SendMessage(fd, zeldll::kDenied, bare);
                continue;
            }
            zeldll::PutWord(reply, s.first);
            zeldll::PutWord(reply, s.last);
            zeldll::PutWord(reply, 0);
            zeldll::SendMessage(fd, zeldll::kRange, reply);
            continue;
        }
        at = 0;
        uint32_t camera = 0;
        if (code != zeldll::kPicture || !zeldll::GetWord(body, at, &camera) || !allowed || camera < s.first ||
            camera > s.last) {
            zeldll::SendMessage(fd, zeldll::kNone, bare);
            continue;
        }
        if (s.dropAfter >= 0 && pictures++ >= s.dropAfter)
            break;
        Settings picture = s;
        if (s.oversize)
            picture.width += 1; // more than was asked for
        std::vector<uint8_t> data = s.compressedOnly ? std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9} : Picture(picture, camera);
        zeldll::PutWord(reply, picture.width);
        zeldll::PutWord(reply, picture.height);
        zeldll::PutWord(reply, s.packed ? 1 : 0);
        zeldll::PutWord(reply, s.compressedOnly ? uint32_t(data.size()) : 0);
        zeldll::PutDouble(reply, Stamp());
        reply.insert(reply.end(), data.begin(), data.end());
        if (!zeldll::SendMessage(fd, zeldll::kFrame, reply))
            break;
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--port")
            s.port = std::atoi(next), ++i;
        else if (a == "--password")
            s.password = std::string(next).substr(0, 8), s.password.resize(8, ' '), ++i;
        else if (a == "--cameras")
            std::sscanf(next, "%u-%u", &s.first, &s.last), ++i;
        else if (a == "--size")
            std::sscanf(next, "%ux%u", &s.width, &s.height), ++i;
        else if (a == "--drop-after")
            s.dropAfter = std::atoi(next), ++i;
        else if (a == "--packed")
            s.packed = true;
        else if (a == "--compressed-only")
            s.compressedOnly = true;
        else if (a == "--oversize")
            s.oversize = true;
        else
            return 2;
    }
    if (s.width == 0 || s.height == 0 || s.width > 3000 || s.height > 2000)
        return 2;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(s.port));
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            std::thread(Serve, fd, s).detach();
    }
}
