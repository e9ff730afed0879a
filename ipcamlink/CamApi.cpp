/*
 * Builds a camera's request URLs from templates whose placeholders stand in angle brackets. The
 * setters fill the templates and value lists, then PrepareAllURLs fills in the settings and stores
 * the results, which ReqURL hands out. Placeholders for positions, speeds and presets stay in the
 * URL until SetParamValue puts a scaled number in. PrepareURL readies the resolution query alone,
 * and SetResolList turns an answer text into new resolution lists. Prepared URLs are plain copies,
 * so a changed list or template shows only after they are prepared again.
 */
#include "ipcamlink/CamApi.h"

#include "ipcamlink/TextCodecs.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// Ties parameter keys to their placeholders. A key without a row here makes IsParamUsed and
// SetParamValue return false.
const char* const kKeyTags[][2] = {
    {"0", "<CHAN>"},       {"1", "<STREAM>"},      {"2", "<VIDEO_DEC>"},   {"4", "<COLOR>"},
    {"5", "<RESOL>"},      {"6", "<FPS>"},         {"7", "<PAN_POS>"},     {"8", "<TILT_POS>"},
    {"9", "<ZOOM_POS>"},   {"10", "<IRIS_POS>"},   {"11", "<FOCUS_POS>"},  {"12", "<PAN_SPEED>"},
    {"13", "<TILT_SPEED>"}, {"14", "<ZOOM_SPEED>"}, {"15", "<IRIS_SPEED>"}, {"16", "<FOCUS_SPEED>"},
    {"17", "<PRESET_NUM>"},
};

int valueOr0(const std::map<int, int>& m, int key) {
    const auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}

template <class List>
std::string at(const List& list, long index) {
    // An index outside the list gives an empty text, so a stream number of 0, which becomes index
    // -1, is harmless to look up.
    return index >= 0 && static_cast<size_t>(index) < list.size() ? std::string(list[index]) : std::string();
}

// A placeholder value enters the URL percent-encoded, so that no setting or camera answer can
// change the URL's structure.
void put(const std::string& value, const char* tag, std::string& text) {
    ReplaceAll(PercentEncode(value), tag, text);
}

bool isTokenChar(unsigned char c) {
    // Bytes from 0x80 up count as part of a word, which keeps multi-byte UTF-8 characters in one
    // piece.
    if (c >= 0x80)
        return true;
    if (c <= ' ' || c == 0x7F)
        return false;
    return std::isalnum(c) != 0;
}

} // namespace

bool ReplaceAll(const std::string& value, const std::string& tag, std::string& text) {
    // An empty tag would be found at every position, so the loop would not end.
    if (tag.empty())
        return false;
    bool replaced = false;
    size_t pos = 0;
    while ((pos = text.find(tag, pos)) != std::string::npos) {
        text.replace(pos, tag.size(), value);
        // The search goes on behind the inserted value. A value that contains the tag is thus not
        // replaced again, which could go on for ever.
        pos += value.size();
        replaced = true;
    }
    return replaced;
}

CCamApi::CCamApi() {
    for (const auto& kt : kKeyTags)
        _Tags[std::stoi(kt[0])] = kt[1];
}

void CCamApi::AddResolution(const std::string& text) {
    if (!text.empty())
        _ResolTexts.push_back(text);
}

void CCamApi::AddColour(const std::string& text) {
    if (!text.empty())
        _Colours.push_back(text);
}

void CCamApi::AddStream(const std::string& text) {
    // Unlike the other lists, this one keeps empty texts, because the position is the stream
    // number: the second entry belongs to stream 2 even if the first is empty.
    _Streams.push_back(text);
}

void CCamApi::SetVideoCodecName(int value, const std::string& text) {
    if (!text.empty())
        _VideoCodecNames[value] = text;
}

void CCamApi::SetReqURL(int mode, int kind, const std::string& tmpl) {
    // An empty template is not stored, so ReqURL gives an empty text for a request the camera has
    // no template for.
    if (!tmpl.empty())
        _Templates[mode][kind] = tmpl;
}

// Works on a copy, so the template can be filled again with other settings. Where a list is empty,
// its placeholder stays in the text; colour and stream instead fall back on the plain number.
std::string CCamApi::SubstituteTemplate(const std::string& tmpl, const TCamRegParams& reg,
                                        const TStartParams& start) const {
    std::string t = tmpl;
    if (!_VideoCodecNames.empty()) {
        const auto it = _VideoCodecNames.find(reg.VideoCodec);
        put(it == _VideoCodecNames.end() ? std::string() : it->second, "<VIDEO_DEC>", t);
    }
    if (!_ResolTexts.empty())
        put(at(_ResolTexts, start.ResolNum), "<RESOL>", t);
    put(_Colours.empty() ? std::to_string(start.Color) : at(_Colours, start.Color), "<COLOR>", t);
    put(std::to_string(start.Param3), "<FPS>", t);
    if (!_AudioCodecNames.empty()) {
        const auto it = _AudioCodecNames.find(reg.AudioCodec);
        put(it == _AudioCodecNames.end() ? std::string() : it->second, "<AUDIO_DEC>", t);
    }
    if (!_ResolWidths.empty() && !_ResolHeights.empty()) {
        const auto idx = start.ResolNum;
        const bool in = idx >= 0 && static_cast<size_t>(idx) < _ResolWidths.size() &&
                        static_cast<size_t>(idx) < _ResolHeights.size();
        put(in ? std::to_string(_ResolWidths[idx]) : std::string(), "<RESOL_WIDTH>", t);
        put(in ? std::to_string(_ResolHeights[idx]) : std::string(), "<RESOL_HEIGHT>", t);
    }
    put(std::to_string(start.RoiWidth), "<REQ_ROI_WIDTH>", t);
    put(std::to_string(start.RoiHeight), "<REQ_ROI_HEIGHT>", t);
    // Channel numbers count from 1 and are shifted to the camera's lowest one: channel 1 gives 0
    // with a minimum of 0, and channel 3 gives 103 with a minimum of 101. The sum is taken in long
    // long so that it cannot overflow an int.
    put(std::to_string(static_cast<long long>(reg.ChanNum) + valueOr0(ParamMin, PARAM_CHAN) - 1), "<CHAN>", t);
    if (_Streams.empty())
        put(std::to_string(static_cast<long long>(reg.StreamNum) + valueOr0(ParamMin, PARAM_STREAM) - 1), "<STREAM>",
            t);
    else
        put(at(_Streams, static_cast<long>(reg.StreamNum) - 1), "<STREAM>", t);
    put(reg.IPAddress, "<HOST>", t);
    put(std::to_string(reg.PortHTTP), "<PORT_HTTP>", t);
    put(std::to_string(reg.PortRTSP), "<PORT_RTSP>", t);
    put(reg.Username, "<USERNAME>", t);
    put(reg.Password, "<PASSWORD>", t);
    return t;
}

bool CCamApi::PrepareURL(const TCamRegParams& reg, const TStartParams& start) {
    const auto m = _Templates.find(QUERY);
    if (m == _Templates.end())
        return false;
    const auto k = m->second.find(REQ_RESOL_LIST);
    if (k == m->second.end())
        return false;
    // Other prepared URLs are left alone, so this query can be made ready by itself.
    _Prepared[QUERY][REQ_RESOL_LIST] = SubstituteTemplate(k->second, reg, start);
    return true;
}

void CCamApi::PrepareAllURLs(const TCamRegParams& reg, const TStartParams& start) {
    // Cleared first, so that no URL made from earlier settings remains.
    _Prepared.clear();
    for (const auto& [mode, kinds] : _Templates)
        for (const auto& [kind, tmpl] : kinds)
            _Prepared[mode][kind] = SubstituteTemplate(tmpl, reg, start);
    for (auto& a : Availability)
        a = -1;
}

std::string CCamApi::ReqURL(int mode, int kind) const {
    const auto m = _Prepared.find(mode);
    if (m == _Prepared.end())
        return std::string();
    const auto k = m->second.find(kind);
    return k == m->second.end() ? std::string() : k->second;
}

bool CCamApi::IsParamUsed(int key) const {
    const auto tag = _Tags.find(key);
    if (tag == _Tags.end())
        return false;
    // The templates are searched, not the prepared URLs, so the answer does not depend on whether
    // anything has been prepared.
    for (const auto& [mode, kinds] : _Templates)
        for (const auto& [kind, tmpl] : kinds)
            if (tmpl.find(tag->second) != std::string::npos)
                return true;
    return false;
}

// Scales value, where 10000 stands for the full range, and writes it over the key's placeholder.
// With a maximum of 100, 5000 gives 50; with a minimum of -100, -5000 gives -50. True means that
// the value was accepted, not that the URL had the placeholder.
bool CCamApi::SetParamValue(std::string& url, int key, int value) const {
    const auto tag = _Tags.find(key);
    if (url.empty() || tag == _Tags.end())
        return false;
    // The sign is turned before the range is chosen, so an inverted 3000 is scaled by the minimum.
    if (InvertTilt && (key == PARAM_TILT_SPEED || key == PARAM_TILT_POS))
        value = -value;
    float x;
    if (value < 0) {
        const int mn = valueOr0(ParamMin, key);
        // A range that starts above zero has no negative side, so the URL is left unchanged.
        if (mn > 0)
            return false;
        x = static_cast<float>(static_cast<double>(static_cast<float>(-mn)) * static_cast<float>(value) / 10000.0);
    } else if (key == PARAM_PRESET_NUM) {
        // A preset is a number, not a share of a range: 7 stays 7.
        x = static_cast<float>(value);
    } else {
        x = static_cast<float>(static_cast<double>(static_cast<float>(valueOr0(ParamMax, key))) *
                               static_cast<float>(value) / 10000.0);
    }
    int decimals = 0;
    if (key >= PARAM_PAN_SPEED && key <= PARAM_FOCUS_SPEED)
        decimals = SpeedDecimals;
    else if (key >= PARAM_PAN_POS && key <= PARAM_FOCUS_POS)
        decimals = PositionDecimals;
    // Digits are cut off, not rounded: without decimals 12.7 becomes 12 and -12.7 becomes -12. Any
    // other setting keeps one decimal, so 12.58 becomes 12.5.
    if (decimals == 0)
        x = std::trunc(x);
    else
        x = static_cast<float>(std::trunc(x * 10.0f) / 10.0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", 9, static_cast<double>(x));
    ReplaceAll(buf, tag->second, url);
    return true;
}

// Splits the answer into words and looks for sizes in them. False means that there was no word at
// all, and the lists are then unchanged.
bool CCamApi::SetResolList(const std::string& answer) {
    if (answer.empty())
        return false;
    std::vector<std::string> tokens;
    std::string cur;
    for (unsigned char c : answer) {
        if (isTokenChar(c)) {
            cur += static_cast<char>(c);
        } else if (!cur.empty()) {
            tokens.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty())
        tokens.push_back(cur);
    if (tokens.empty())
        return false;
    std::vector<uint16_t> widths, heights;
    for (const auto& tok : tokens) {
        // The word 1280x720 gives 1280 here and 720 below; any single character may stand between
        // the numbers. At most four digits are taken, so stoi and the 16-bit lists can hold each
        // value.
        const std::string w = RegexSearch(tok, "(\\d{2,4}).\\d{2,4}", 1);
        const std::string h = RegexSearch(tok, "\\d{2,4}.(\\d{2,4})", 1);
        if (!w.empty() && !h.empty()) {
            widths.push_back(static_cast<uint16_t>(std::stoi(w)));
            heights.push_back(static_cast<uint16_t>(std::stoi(h)));
        }
    }
    if (!widths.empty()) {
        _ResolTexts.clear();
        _ResolWidths.clear();
        _ResolHeights.clear();
        // Picks the smallest remaining area in each round, so sizes come out in rising order. The
        // strict comparison keeps equal areas in the order of the answer.
        std::vector<bool> taken(widths.size(), false);
        for (size_t n = 0; n < widths.size(); ++n) {
            size_t best = widths.size();
            for (size_t i = 0; i < widths.size(); ++i) {
                if (taken[i])
                    continue;
                if (best == widths.size() ||
                    static_cast<long>(widths[i]) * heights[i] < static_cast<long>(widths[best]) * heights[best])
                    best = i;
            }
            taken[best] = true;
            // Small sizes are left out: 320x180 is exactly 57600 and stays, while 176x144 is 25344
            // and goes.
            if (static_cast<long>(widths[best]) * heights[best] >= 57600 && best < tokens.size()) {
                _ResolTexts.push_back(tokens[best]);
                _ResolWidths.push_back(widths[best]);
                _ResolHeights.push_back(heights[best]);
            }
        }
    } else {
        // No size was found, so the words themselves become the texts. Each goes to the front,
        // ahead of texts already there, which turns the order round: an answer of low, high gives
        // high, low.
        for (const auto& tok : tokens)
            _ResolTexts.insert(_ResolTexts.begin(), tok);
    }
    return true;
}
