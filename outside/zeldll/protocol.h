#pragma once
// The wire between ZelDll and the simulated video server: every message is a 4-byte little-endian
// length, then a 4-byte code, then the code's fields (32-bit little-endian words, a double, bytes).
// Every request's first field is its number on the connection (1, 2, ...), and the reply to it
// starts with the same number, so that a reply is never taken for another request's.
#include <cstdint>
#include <string>
#include <vector>

namespace zeldll {

enum Code : uint32_t {
    kData = 1,    // client: password (8 bytes) -> server: kRange first, last, third | kDenied
    kPicture = 2, // client: camera, max width, max height, stamp -> server: kFrame | kNone
    kRange = 11,
    kDenied = 12,
    kFrame = 13, // width, height, packed, compressed size, stamp, bytes
    kNone = 14,
};
// Largest message either side accepts.
inline constexpr uint32_t kMaxMessage = 3000 * 2000 * 2 + 64;
// A client's request and the whole of its reply must be through within this, however the server
// paces its bytes.
inline constexpr int kMessageTimeoutMs = 5000;

// `timeoutMs` bounds the whole message, however the peer paces its bytes (-1: no bound).
bool SendMessage(int fd, uint32_t code, const std::vector<uint8_t>& body, int timeoutMs = -1);
// False on a closed or broken connection, a message longer than kMaxMessage, or one not complete
// within `timeoutMs` (-1: no bound).
bool ReceiveMessage(int fd, uint32_t* code, std::vector<uint8_t>* body, int timeoutMs = -1);

void PutWord(std::vector<uint8_t>& out, uint32_t v);
void PutDouble(std::vector<uint8_t>& out, double v);
// Reads at `at`, moving it on; false when the body is too short.
bool GetWord(const std::vector<uint8_t>& in, size_t& at, uint32_t* v);
bool GetDouble(const std::vector<uint8_t>& in, size_t& at, double* v);

} // namespace zeldll
