#pragma once
// Frame checks written apart from the library's builders: the check byte and fixed bytes of each
// protocol family, so a golden frame is verified against its protocol as well as against the code.
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace zeltele::test {

inline std::vector<uint8_t> bytesOfHex(const std::string& hex) {
    std::istringstream in(hex);
    std::vector<uint8_t> out;
    std::string tok;
    while (in >> tok)
        out.push_back(uint8_t(std::stoul(tok, nullptr, 16)));
    return out;
}

inline unsigned sum(const std::vector<uint8_t>& f, size_t from, size_t to) {
    return std::accumulate(f.begin() + from, f.begin() + to, 0u);
}

inline uint8_t xorAll(const std::vector<uint8_t>& f, size_t from, size_t to) {
    uint8_t x = 0;
    for (size_t i = from; i < to; ++i)
        x = uint8_t(x ^ f[i]);
    return x;
}

// Published Pelco-D: sync FF, address, command 1, command 2, data 1, data 2, checksum = bytes 2..6
// (1-based) summed modulo 256.
inline bool isPelcoD(const std::vector<uint8_t>& f) {
    return f.size() == 7 && f[0] == 0xFF && f[6] == sum(f, 1, 6) % 256;
}

// Published Pelco-P: STX A0, address, data 1..4, ETX AF, XOR of the seven bytes before it.
inline bool isPelcoP(const std::vector<uint8_t>& f) {
    return f.size() == 8 && f[0] == 0xA0 && f[6] == 0xAF && f[7] == xorAll(f, 0, 7);
}

// A frame of protocol p is well formed: its fixed bytes and check byte hold.
inline bool checkFrame(int p, const std::vector<uint8_t>& f) {
    const size_t n = f.size();
    if (n == 0)
        return false;
    switch (p) {
    case 1:
        return n == 2;
    case 2:
        return isPelcoP(f);
    case 3:
    case 13:
        return isPelcoD(f);
    case 4:
    case 10:
        return n >= 6 && f[0] == 0x80 + (n - 1) && f[1] == 0 && f[n - 1] == (sum(f, 0, n - 1) & 0x7F);
    case 5:
        return n >= 6 && f[0] == 0xA0 && f[1] == 0 && f[n - 1] == uint8_t(0xFF - sum(f, 1, n - 1) % 256);
    case 6:
        return n == 7 && (f[0] & 0xF0) == 0xF0 && f[2] == 0 && f[6] == uint8_t(0xFF ^ xorAll(f, 0, 6));
    case 7:
        return n == 3;
    case 8:
    case 9:
        return f[0] == 0x02 && f[n - 1] == 0x03;
    case 11:
        return n >= 6 && f[0] == 0xA5 && f[n - 2] == 0x55 && f[n - 1] == sum(f, 0, n - 1) % 256;
    case 14:
        return n == 7 && f[0] == 0xE0 && f[6] == sum(f, 1, 6) % 256;
    case 15:
        return n >= 6 && f[0] == 0xB1 && f[1] == 0x01 && f[3] == 0x80 + (n - 4);
    default:
        return false;
    }
}

} // namespace zeltele::test
