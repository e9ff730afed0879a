#include "ipcamlink/TextCodecs.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <boost/regex.hpp>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

// Base64 (RFC 4648, standard alphabet) and MD5 come from Qt Core, which the library links anyway.

std::string Base64Encode(const void* data, size_t count) {
    const QByteArray raw = QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(count));
    return raw.toBase64().toStdString();
}

size_t Base64Decode(const std::string& text, uint8_t* out, size_t capacity) {
    if (!out || text.size() < 4)
        return 0;
    // Characters after the last full group of four are ignored.
    const QByteArray groups(text.data(), static_cast<qsizetype>(text.size() / 4 * 4));
    const auto decoded =
        QByteArray::fromBase64Encoding(groups, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > static_cast<qsizetype>(capacity))
        return 0;
    std::memcpy(out, decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size()));
    return static_cast<size_t>(decoded.decoded.size());
}

std::string Md5Hex(const std::string& text) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Md5);
    return digest.toHex().toStdString();
}

std::string Sha256Hex(const std::string& text) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

namespace {

// Compiling a pattern costs far more than searching a reply with it, and the parsers search with
// the same few patterns for every reply, so each pattern is compiled once. Patterns made from a
// URL vary, so the store is emptied when it is full; a pattern in use stays alive by its handle.
std::shared_ptr<const boost::regex> CompiledPattern(const std::string& pattern) {
    constexpr size_t kMaxPatterns = 256;
    static std::mutex lock;
    static std::unordered_map<std::string, std::shared_ptr<const boost::regex>> compiled;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = compiled.find(pattern);
        if (it != compiled.end())
            return it->second;
    }
    // Compiled outside the lock; a bad pattern throws and is not kept.
    auto re = std::make_shared<const boost::regex>(pattern, boost::regex::perl);
    std::lock_guard<std::mutex> guard(lock);
    if (compiled.size() >= kMaxPatterns)
        compiled.clear();
    compiled.emplace(pattern, re);
    return re;
}

} // namespace

std::vector<std::string> RegexSearchAll(const std::string& text, const std::string& pattern, int group) {
    std::vector<std::string> out;
    if (text.empty() || pattern.empty() || group < 0)
        return out;
    try {
        const auto re = CompiledPattern(pattern);
        for (boost::sregex_iterator it(text.begin(), text.end(), *re), end; it != end; ++it)
            if (static_cast<size_t>(group) < it->size() && (*it)[group].matched)
                out.push_back((*it)[group].str());
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

std::string RegexSearch(const std::string& text, const std::string& pattern, int group) {
    if (text.empty() || pattern.empty() || group < 0)
        return std::string();
    try {
        const auto re = CompiledPattern(pattern);
        boost::smatch m;
        if (!boost::regex_search(text, m, *re))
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
    if (secret.empty())
        return;
    for (const std::string& form : {secret, PercentEncode(secret)}) {
        size_t pos = 0;
        while ((pos = text.find(form, pos)) != std::string::npos) {
            text.replace(pos, form.size(), "***");
            pos += 3;
        }
    }
}
