#include "ipcamlink/TextCodecs.h"

#include <boost/regex.hpp>

#include <array>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// MD5 of RFC 1321.
class Md5 {
public:
    Md5() { std::memcpy(h_, kInit, sizeof h_); }
    void update(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            buf_[used_++] = p[i];
            if (used_ == 64) {
                block(buf_);
                used_ = 0;
            }
        }
        bits_ += static_cast<uint64_t>(n) * 8;
    }
    std::array<uint8_t, 16> finish() {
        const uint64_t bits = bits_;
        const uint8_t one = 0x80;
        update(&one, 1);
        const uint8_t zero = 0;
        while (used_ != 56)
            update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i)
            len[i] = static_cast<uint8_t>(bits >> (8 * i));
        update(len, 8);
        std::array<uint8_t, 16> out{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                out[i * 4 + j] = static_cast<uint8_t>(h_[i] >> (8 * j));
        return out;
    }

private:
    static constexpr uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    static uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
    void block(const uint8_t* p) {
        static const uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t M[16];
        for (int i = 0; i < 16; ++i)
            M[i] = p[i * 4] | (p[i * 4 + 1] << 8) | (p[i * 4 + 2] << 16) | (static_cast<uint32_t>(p[i * 4 + 3]) << 24);
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t tmp = d;
            d = c;
            c = b;
            b = b + rotl(a + f + K[i] + M[g], S[i]);
            a = tmp;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
    }

    uint32_t h_[4];
    uint8_t buf_[64];
    size_t used_ = 0;
    uint64_t bits_ = 0;
};

} // namespace

std::string Base64Encode(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (count - i == 1) {
        const uint32_t v = p[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (count - i == 2) {
        const uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

size_t Base64Decode(const std::string& text, uint8_t* out, size_t capacity) {
    if (text.empty() || !out || text.size() < 4)
        return 0;
    const size_t len = text.size();
    size_t need = (len / 4) * 3;
    if (text[len - 1] == '=')
        --need;
    if (text[len - 2] == '=')
        --need;
    if (capacity < need)
        return 0;
    size_t written = 0;
    const size_t groups = len / 4; // characters after the last full group are ignored
    for (size_t g = 0; g < groups; ++g) {
        const bool last = g + 1 == groups;
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[g * 4 + k];
            if (last && c == '=' && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad)
                return 0; // data after padding
            v[k] = base64Value(c);
            if (v[k] < 0)
                return 0;
        }
        const uint32_t x = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        const int bytes = 3 - pad;
        for (int k = 0; k < bytes && written < capacity; ++k)
            out[written++] = static_cast<uint8_t>(x >> (16 - 8 * k));
    }
    return written;
}

std::string Md5Hex(const std::string& text) {
    Md5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const auto digest = md5.finish();
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string RegexSearch(const std::string& text, const std::string& pattern, int group) {
    if (text.empty() || pattern.empty() || group < 0)
        return std::string();
    try {
        const boost::regex re(pattern, boost::regex::perl);
        boost::smatch m;
        if (!boost::regex_search(text, m, re))
            return std::string();
        if (static_cast<size_t>(group) >= m.size() || !m[group].matched)
            return std::string();
        return m[group].str();
    } catch (const std::exception&) {
        // A bad pattern or a reply that makes the matcher give up finds nothing.
        return std::string();
    }
}

std::string GetParamValue(const std::string& text, const std::string& name) {
    std::string pattern = name;
    if (name.empty() || (name.back() != '=' && name.back() != ':'))
        pattern += "[=:]";
    pattern += "\\s?\\\"?([A-Za-z0-9;:,\\.\\/_=-]+)\\\"?";
    return RegexSearch(text, pattern, 1);
}

std::string PercentEncode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void MaskSecret(std::string& text, const std::string& secret) {
    if (secret.size() < 2)
        return;
    for (const std::string& form : {secret, PercentEncode(secret)}) {
        size_t pos = 0;
        while ((pos = text.find(form, pos)) != std::string::npos) {
            text.replace(pos, form.size(), "***");
            pos += 3;
        }
    }
}
