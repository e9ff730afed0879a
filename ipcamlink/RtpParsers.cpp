/*
 * Turns the RTP packets of a video stream into whole samples. The base class checks the RTP
 * header, follows the sequence numbers, sets PacketLoss and hands the payload to the depacketiser
 * of the format, which gathers bytes in _OutBuf and pushes them into the ring queue once the
 * picture is complete. H.264 units are joined with start codes, while JPEG scan data gets a
 * rebuilt file header in front. A new stream begins with ResetParser; for H.264,
 * ParseSDPFormatString has to come after it, because the reset empties both _ParamSets and
 * _OutBuf.
 */
#include "ipcamlink/RtpParsers.h"

#include "ipcamlink/TextCodecs.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Reads a big-endian 16-bit number; the caller has checked that both bytes lie inside the packet.
int32_t be16(const uint8_t* p) {
    return (p[0] << 8) | p[1];
}

const std::string kH264Row = "in CRtpParserH264::_DepackDataFromPayload - ";
const std::string kJpegRow = "in CRtpParserJPEG::_DepackDataFromPayload - ";

// The typical Huffman tables of the JPEG standard: 16 code counts, then the values.
const uint8_t kLumDc[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kChromDc[] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kLumAc[] = {
    0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
const uint8_t kChromAc[] = {
    0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
// A DC table is 16 counts and 12 values, an AC table 16 counts and 162 values. BuildJpegHeader
// writes segment lengths that are fixed for these sizes, so a changed table has to fail here.
static_assert(sizeof kLumDc == 28 && sizeof kChromDc == 28 && sizeof kLumAc == 178 && sizeof kChromAc == 178);

// The luminance then the chrominance table of the JPEG standard, in zigzag order.
const uint8_t kQuantBase[128] = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49,
    35, 37, 29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99,
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Returns the position after the last byte written, so that calls chain. Neither this nor putBytes
// checks the room, which is up to the caller.
uint8_t* put(uint8_t* p, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        *p++ = b;
    return p;
}

uint8_t* putBytes(uint8_t* p, const uint8_t* src, size_t n) {
    std::memcpy(p, src, n);
    return p + n;
}

} // namespace

// ---- base ----

CRtpParserBase::CRtpParserBase(std::shared_ptr<CLogFile> log)
    : _OutBuf(new uint8_t[kOutBufSize]), _Log(std::move(log)) {}

void CRtpParserBase::_Row(int type, const std::string& text) {
    if (_Log)
        _Log->Write(type, text);
}

// The -1 in _PrevSeqNum means that no packet has come yet, so the first one is taken whatever its
// number. Samples already in the ring queue stay there.
void CRtpParserBase::ResetParser() {
    _OutSize = 0;
    PacketLoss = 0;
    _CurSeqNum = 0;
    _PrevSeqNum = -1;
    _BadSeqNum = -1;
}

// Finds the payload behind the variable RTP header, then decides by sequence number whether the
// packet is taken. A duplicate or late packet is refused before the depacketiser sees it, since
// payloads are appended in the order they arrive.
bool CRtpParserBase::ParseDataToQueue(const uint8_t* packet, int32_t length) {
    if (!packet || length < 12 || (packet[0] & 0xC0) != 0x80) {
        _Row(LOG_ERR, "in CRtpParserBase::ParseDataToQueue - RtpHeader->version != 2");
        return false;
    }
    // The fixed header has 12 bytes, plus 4 for each contributing source counted in the low four
    // bits. With two sources and an extension of 3 words, the payload starts at 12 + 8 + 4 + 12 =
    // 36.
    int32_t h = 12 + 4 * (packet[0] & 0x0F);
    if (packet[0] & 0x10) {
        if (h + 4 > length) {
            _Row(LOG_ERR, "in CRtpParserBase::ParseDataToQueue - packet shorter than its header");
            return false;
        }
        // The extension's length field counts 32-bit words without its own 4-byte head, hence the
        // extra 4.
        h += 4 + 4 * be16(packet + h + 2);
    }
    // A header longer than the packet leaves no payload: refused before anything is handed on.
    if (h > length) {
        _Row(LOG_ERR, "in CRtpParserBase::ParseDataToQueue - packet shorter than its header");
        return false;
    }
    const int32_t s = be16(packet + 2);
    _CurSeqNum = s;
    if (_PrevSeqNum != -1) {
        if (s == _PrevSeqNum) {
            _Row(LOG_ERR, "in CRtpParserBase::ParseDataToQueue - Packet #" + std::to_string(s) +
                              " is duplicate of previous");
            return false;
        }
        const int32_t d = s - _PrevSeqNum;
        // Numbers are 16 bits wide and wrap, so a drop of more than 32768 counts as a step
        // forward. From 65534 to 1, d is -65533, which is newer, and PacketLoss becomes 1 + 65536
        // - 65534 - 1 = 2, for the missing 65535 and 0.
        const bool newer = (_PrevSeqNum < s && d < 32768) || (_PrevSeqNum > s && d < -32768);
        if (newer) {
            PacketLoss = s + (s < _PrevSeqNum ? 65536 : 0) - _PrevSeqNum - 1;
        } else if (_Resynchronised(s)) {
            PacketLoss = 1; // the packet before this one was refused
        } else {
            _Row(LOG_ERR, "in CRtpParserBase::ParseDataToQueue - Packet #" + std::to_string(s) +
                              " is out of order (prev. #" + std::to_string(_PrevSeqNum) + ")");
            return false;
        }
    }
    // The number is taken over before the payload is looked at, so a packet whose payload is
    // refused later does not count as lost for the next one.
    _PrevSeqNum = s;
    if (PacketLoss < 0) {
        _Row(LOG_ERR, "in CRtpParserBase::ParseDataToQueue - PacketLoss < 0");
        return false;
    }
    // The top bit of the second byte is the marker, which both depacketisers take as the end of a
    // picture.
    return _DepackDataFromPayload(packet + h, length - h, (packet[1] & 0x80) != 0);
}

// A source that starts its numbering anew (a camera's encoder restarted) jumps back far: as RFC 3550
// A.1 does, the new numbering is taken once two packets in a row follow it; a packet only a little
// late stays refused.
bool CRtpParserBase::_Resynchronised(int32_t s) {
    constexpr int32_t kMaxMisorder = 100;
    // The mask makes the distance right across the wrap: with 3 as the previous number, 65530 is 9
    // behind and so merely late.
    if (((_PrevSeqNum - s) & 0xFFFF) <= kMaxMisorder)
        return false;
    if (s == _BadSeqNum) {
        _BadSeqNum = -1;
        return true;
    }
    // After 5000, a packet numbered 100 is refused but 101 is noted here; if 101 comes next, it is
    // accepted and the numbering goes on from there.
    _BadSeqNum = (s + 1) & 0xFFFF;
    return false;
}

// Appends the whole piece or nothing: when it does not fit, _OutSize stays as it was. The limit of
// 1048576 bytes holds for the complete sample, not for one packet.
bool CRtpParserBase::_AddParsedData(const void* data, int32_t count) {
    const int32_t left = kOutBufSize - _OutSize;
    if (count < 0 || count > left) {
        _Row(LOG_ERR, "in CRtpParserBase::_AddParsedData - Data does not fit in rest of buffer (Data size is " +
                          std::to_string(count) + ", Left in buffer " + std::to_string(left) + ")");
        return false;
    }
    if (count > 0)
        std::memcpy(_OutBuf.get() + _OutSize, data, static_cast<size_t>(count));
    _OutSize += count;
    return true;
}

// ---- H.264 ----

CRtpParserH264::CRtpParserH264(std::shared_ptr<CLogFile> log) : CRtpParserBase(std::move(log)) {
    // Twice kOutBufSize, so two samples of the largest possible size can wait in the queue.
    SetSize(0x200000);
}

void CRtpParserH264::ResetParser() {
    CRtpParserBase::ResetParser();
    _ParamSetsSize = 0;
    _DiscardFragments = true; // fragments count only from a start fragment on
    _WaitForIDR = false;
}

// Decodes the two Base64 parameter sets of the SDP line, puts a start code before both and places
// them in _OutBuf, where they lead the first picture. The first pattern asks for a comma with text
// after it, so a line with a single set is refused and _OutBuf stays untouched.
void CRtpParserH264::ParseSDPFormatString(const std::string& fmtp) {
    const std::string first = RegexSearch(fmtp, "sprop-parameter-sets=([^\\s,;]+),\\S+", 1);
    if (first.empty()) {
        _Row(LOG_ERR, "in CRtpParserH264::ParseSDPFormatString - H264ParamsStr is empty");
        return;
    }
    auto decodeInto = [this](const std::string& text) {
        // The first set has 515 - 4 = 511 bytes of room, the second what is left after it and the
        // second start code. Four characters give three bytes, of which up to two may be padding,
        // hence the + 2 below: 684 characters count as 513 and still pass, because with two
        // padding characters they decode to 511.
        const size_t room = std::min<size_t>(512, sizeof _ParamSets - static_cast<size_t>(_ParamSetsSize));
        // A set that would decode to more than the room gives nothing.
        if ((text.size() / 4) * 3 > room + 2)
            return;
        _ParamSetsSize += static_cast<int32_t>(Base64Decode(text, _ParamSets + _ParamSetsSize, room));
    };
    std::memcpy(_ParamSets, kStartCode, 4);
    _ParamSetsSize = 4;
    decodeInto(first);
    const std::string second = RegexSearch(fmtp, "sprop-parameter-sets=[^\\s,;]+,([^\\s,;]+)", 1);
    if (second.empty()) {
        _Row(LOG_ERR, "in CRtpParserH264::ParseSDPFormatString - H264ParamsStr is empty (#2)");
        return;
    }
    // Without room for the second start code, neither set is handed on.
    if (_ParamSetsSize + 4 > static_cast<int32_t>(sizeof _ParamSets))
        return;
    std::memcpy(_ParamSets + _ParamSetsSize, kStartCode, 4);
    _ParamSetsSize += 4;
    decodeInto(second);
    _AddParsedData(_ParamSets, _ParamSetsSize);
}

// Appends one complete NAL unit in Annex B form. The unit must have at least its header byte,
// whose low five bits are the type; both callers check that. Type 5 is an IDR slice, which needs
// no earlier picture and so ends the wait that a full queue began.
void CRtpParserH264::_AddNalUnit(const uint8_t* unit, int32_t size) {
    if ((unit[0] & 0x1F) == 5)
        _WaitForIDR = false;
    if (_WaitForIDR)
        return;
    _AddParsedData(kStartCode, 4);
    _AddParsedData(unit, size);
}

// Closes the access unit when the packet carries the marker. Until then the gathered units stay in
// _OutBuf, so parameter sets sent in packets of their own go out in one sample with the picture
// that follows.
bool CRtpParserH264::_EndOfSample(bool marker) {
    if (!marker || _WaitForIDR || _OutSize == 0)
        return false; // an empty sample is no picture
    const bool pushed = PushSample(_OutBuf.get(), static_cast<uint32_t>(_OutSize));
    if (!pushed) {
        _Row(LOG_INFO, "H.264 NALU out-buffer is full, so discard all next NALU before \"IDR\" NALU");
        // Later pictures may be predicted from the one just dropped, so they are left out until
        // the next IDR slice makes decoding possible again.
        _WaitForIDR = true;
    }
    _SampleQueued = pushed;
    // Cleared after a refused push too, so the dropped picture is not glued to the next.
    _OutSize = 0;
    return pushed;
}

// Chooses by the low five bits of the first byte: 1 to 23 is a single NAL unit, 28 one fragment of
// a unit (FU-A), 24 several small units in one packet (STAP-A). Other values are refused. The
// result is true just when this packet completed a sample and the queue took it.
bool CRtpParserH264::_DepackDataFromPayload(const uint8_t* p, int32_t length, bool marker) {
    _SampleQueued = false;
    if (length < 1) {
        _Row(LOG_ERR, kH264Row + "empty payload");
        return false;
    }
    const int t = p[0] & 0x1F;
    if (p[0] & 0x80) {
        // If the damaged packet was a fragment, its unit now has a hole, so the fragments that
        // follow are ignored up to the next start fragment.
        _DiscardFragments = true;
        _Row(LOG_INFO, kH264Row + "forbidden_zero_bit=1 in NAL unit header, need to discard all fragments of "
                                  "current NAL Unit to avoid corruption");
        return false;
    }
    if (t >= 1 && t <= 23) {
        if (PacketLoss > 0)
            _Row(LOG_INFO, kH264Row + std::to_string(PacketLoss) +
                               " packets loss detected, continue decoding is correct due single NAL unit packetization");
        if (t > 13) {
            _Row(LOG_ERR, kH264Row + "Depacketized from \"Single-NALU\" payload NALU type = " + std::to_string(t) +
                              " is invalid.");
            return false;
        }
        _AddNalUnit(p, length);
        return _EndOfSample(marker);
    }
    if (t == 28) {
        if (length < 2) {
            _Row(LOG_ERR, kH264Row + "FU-A payload without FU header");
            return false;
        }
        // In the FU header, 0x80 marks the first fragment, 0x40 the last, and the low five bits
        // hold the type of the whole unit.
        const uint8_t fu = p[1];
        if (fu & 0x80) {
            if (PacketLoss > 0)
                _Row(LOG_INFO, kH264Row + std::to_string(PacketLoss) +
                                   " packets loss detected, continue decoding is correct due start_bit=1 in header of "
                                   "NAL unit fragment");
            _DiscardFragments = false;
            // The unit's own header byte is not sent, so it is put together again: the top three
            // bits come from the payload's first byte, the type from the FU header. Bytes 0x7C and
            // 0x85 give 0x60 | 0x05 = 0x65, an IDR slice.
            const uint8_t header = static_cast<uint8_t>((p[0] & 0xE0) | (fu & 0x1F));
            const int type = header & 0x1F;
            if (type < 1 || type > 13) {
                _DiscardFragments = true; // the rest of a refused unit must not join the previous one
                _Row(LOG_ERR, kH264Row + "Depacketized from \"FU-A\" payload NALU type = " + std::to_string(type) +
                                  " is invalid.");
                return false;
            }
            if (type == 5)
                _WaitForIDR = false;
            if (!_WaitForIDR) {
                _AddParsedData(kStartCode, 4);
                _AddParsedData(&header, 1);
                // The two bytes skipped are the FU indicator and the FU header, which are no part
                // of the unit.
                _AddParsedData(p + 2, length - 2);
            }
        } else {
            // No valid start was seen for this unit, or it was already given up; its remaining
            // bytes would have no header before them.
            if (_DiscardFragments)
                return false;
            // A loss in front of a later fragment may have taken a piece of this unit. A start
            // fragment has no such problem, as nothing of its unit came before.
            if (PacketLoss > 0) {
                _DiscardFragments = true;
                _Row(LOG_ERR, kH264Row + std::to_string(PacketLoss) +
                                  " packets loss detected, need to discard all fragments of current NAL Unit to avoid "
                                  "corruption");
                return false;
            }
            if (!_WaitForIDR)
                _AddParsedData(p + 2, length - 2);
        }
        if (fu & 0x40)
            _DiscardFragments = true; // the unit is complete; a stray fragment after it has no start
        if (!marker)
            return false;
        if (!(fu & 0x40)) {
            _Row(LOG_ERR, kH264Row + "RTP packet is marked and payload is \"FU-A\", but \"end_bit\" is not set in the "
                                     "header!");
            return false;
        }
        return _EndOfSample(marker);
    }
    if (t == 24) {
        // After the one-byte STAP-A header come pairs of a 16-bit size and a unit. With the first
        // size 10 at offset 1, the unit starts at 3 and the next size at 13.
        int32_t off = 1;
        while (off < length) {
            const int32_t n = off + 2 <= length ? be16(p + off) : 0;
            // A size of 0 also stands for a tail too short to hold a size field. The last test
            // keeps the unit inside the packet.
            if (n == 0 || n >= length || off + 2 + n > length) {
                _Row(LOG_ERR, kH264Row + "Depacketized from \"STAP-A\" NALU size = " + std::to_string(n) +
                                  " is invalid.");
                return false;
            }
            const int type = p[off + 2] & 0x1F;
            if (type < 1 || type > 13) {
                _Row(LOG_ERR, kH264Row + "Depacketized from \"STAP-A\" payload NALU type = " + std::to_string(type) +
                                  " is invalid.");
                return false;
            }
            _AddNalUnit(p + off + 2, n);
            off += n + 2;
        }
        return _EndOfSample(marker);
    }
    _Row(LOG_ERR, kH264Row + std::to_string(t) + "\" is unsupported Packet-data format in RTP Packet");
    return false;
}

// ---- JPEG ----

CRtpParserJPEG::CRtpParserJPEG(std::shared_ptr<CLogFile> log) : CRtpParserBase(std::move(log)) {
    // Three times kOutBufSize, so three pictures of the largest possible size fit.
    SetSize(0x300000);
}

// A picture still being gathered is dropped, not pushed; its remaining fragments are not pushed
// either, as _PictureStarted is false.
void CRtpParserJPEG::ResetParser() {
    CRtpParserBase::ResetParser();
    _PictureStarted = false;
}

// Fills out with 128 bytes, the two standard tables scaled for a quality from 1 to 99. At q 50 the
// factor is 100 and the tables stay as they are; at q 25 it is 200, and the first entry 16 becomes
// (3200 + 50) / 100 = 32. The clamp keeps entries in one byte and above zero, since a quantiser
// step of 0 is not valid.
void CRtpParserJPEG::ScaleQuantTables(int32_t q, uint8_t* out) {
    q = std::clamp(q, 1, 99);
    const int32_t s = q < 50 ? 5000 / q : 200 - 2 * q;
    for (int i = 0; i < 128; ++i)
        out[i] = static_cast<uint8_t>(std::clamp((kQuantBase[i] * s + 50) / 100, 1, 255));
}

// Writes the segments a decoder needs before the scan data, which RTP leaves out, and returns
// their length. With 128 table bytes and a restart interval that is 629 bytes, the most the
// depacketiser asks for; out must have that room, as nothing here checks it.
int32_t CRtpParserJPEG::BuildJpegHeader(uint8_t* out, int32_t restartInterval, int32_t typeBit, int32_t width,
                                        int32_t height, const uint8_t* tables, int32_t tableLength) {
    uint8_t* p = out;
    p = put(p, {0xFF, 0xD8});
    p = put(p, {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                0x00});
    if (restartInterval != 0)
        p = put(p, {0xFF, 0xDD, 0x00, 0x04, static_cast<uint8_t>(restartInterval >> 8),
                    static_cast<uint8_t>(restartInterval)});
    const int32_t L = tableLength;
    // Up to 64 bytes are one table, used for all three components; a longer block is cut into a
    // luminance and a chrominance half. The length field counts itself and the table number, so 64
    // bytes give 67.
    const bool two = L > 64;
    if (!two) {
        p = put(p, {0xFF, 0xDB, 0x00, static_cast<uint8_t>(L + 3), 0x00});
        p = putBytes(p, tables, static_cast<size_t>(L));
    } else {
        const int32_t half = L / 2;
        p = put(p, {0xFF, 0xDB, 0x00, static_cast<uint8_t>(half + 3), 0x00});
        p = putBytes(p, tables, static_cast<size_t>(half));
        p = put(p, {0xFF, 0xDB, 0x00, static_cast<uint8_t>(L - half + 3), 0x01});
        p = putBytes(p, tables + half, static_cast<size_t>(L - half));
    }
    const uint8_t t = two ? 1 : 0;
    // Height comes before width, high byte first: 640 is written as 0x02, 0x80. Luminance is
    // sampled 2 by 2 against chrominance for an odd RTP type (4:2:0) and 2 by 1 for an even one
    // (4:2:2). The value t points chrominance to table 1 if there is one.
    p = put(p, {0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 0x03, 0x01,
                static_cast<uint8_t>(typeBit ? 0x22 : 0x21), 0x00, 0x02, 0x11, t, 0x03, 0x11, t});
    // The length 0x1F is 2 + 1 + 28 and 0xB5 is 2 + 1 + 178: the length field, the table id and
    // the table. The ids 0x00, 0x10, 0x01 and 0x11 are what the scan header below refers to.
    p = put(p, {0xFF, 0xC4, 0x00, 0x1F, 0x00});
    p = putBytes(p, kLumDc, sizeof kLumDc);
    p = put(p, {0xFF, 0xC4, 0x00, 0xB5, 0x10});
    p = putBytes(p, kLumAc, sizeof kLumAc);
    p = put(p, {0xFF, 0xC4, 0x00, 0x1F, 0x01});
    p = putBytes(p, kChromDc, sizeof kChromDc);
    p = put(p, {0xFF, 0xC4, 0x00, 0xB5, 0x11});
    p = putBytes(p, kChromAc, sizeof kChromAc);
    // The scan header must be last, because the payload appended after it is the entropy-coded
    // data itself.
    p = put(p, {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    return static_cast<int32_t>(p - out);
}

// The picture in the output buffer goes into the queue.
void CRtpParserJPEG::_PushPicture() {
    const bool pushed = PushSample(_OutBuf.get(), static_cast<uint32_t>(_OutSize));
    if (!pushed)
        _Row(LOG_INFO, "JPEG data out-buffer is full");
    // One packet can push twice: the unfinished picture before it and then its own, if it is both
    // first and last. A refused second push must not hide the first.
    _SampleQueued = _SampleQueued || pushed;
    _OutSize = 0;
    _PictureStarted = false;
}

// A picture is complete with its last packet, which carries the marker bit (RFC 2435 3.1), and goes
// into the queue at once; one whose last packet was lost goes as it stands when the next begins.
bool CRtpParserJPEG::_DepackDataFromPayload(const uint8_t* p, int32_t length, bool marker) {
    // The table pointer may lead into the packet of an earlier call, so it is dropped before
    // anything else.
    _QTableData = nullptr;
    _QTableSize = 0;
    _RestartInterval = 0;
    if (length < 8) {
        _Row(LOG_ERR, kJpegRow + "PayloadSize < 8");
        return false;
    }
    _FragmentOffset = (p[1] << 16) | (p[2] << 8) | p[3];
    _Type = p[4];
    _Q = p[5];
    // Sizes come in units of 8 pixels: 80 means 640. A byte of 0 is taken as 2048, one step more
    // than 255 can express.
    _Width = p[6] ? p[6] * 8 : 2048;
    _Height = p[7] ? p[7] * 8 : 2048;
    _HeaderSize = 8;
    // Types from 64 on carry four more header bytes, the first two being the restart interval.
    if (_Type > 63) {
        if (length < 12) {
            _Row(LOG_ERR, kJpegRow + "PayloadSize < 12");
            return false;
        }
        _RestartInterval = be16(p + 8);
        _HeaderSize = 12;
    }
    _SampleQueued = false;
    // Offset 0 marks the first packet of a picture. If the one before is still open, its marker
    // packet never came, and it is pushed before _OutBuf is used again.
    if (_FragmentOffset == 0) {
        if (_PictureStarted)
            _PushPicture();
        _OutSize = 0;
        _PictureStarted = false;
        if (_Q > 127) {
            if (length < _HeaderSize + 4) {
                _Row(LOG_ERR, kJpegRow + "PayloadSize < " + std::to_string(_HeaderSize + 4));
                // The picture pushed above is still announced.
                return _SampleQueued;
            }
            _QTableMBZ = p[_HeaderSize];
            if (_QTableMBZ == 0) {
                // The two bytes before the length are the zero byte tested above and the
                // precision.
                const int32_t tableLength = be16(p + _HeaderSize + 2);
                _HeaderSize += 4;
                if (length < _HeaderSize + tableLength) {
                    _Row(LOG_ERR, kJpegRow + "PayloadSize < " + std::to_string(_HeaderSize + tableLength));
                    return _SampleQueued;
                }
                // Two 8-bit tables at most: a longer table header cannot be written as one.
                if (tableLength > 128) {
                    _Row(LOG_ERR, kJpegRow + "quantization table length " + std::to_string(tableLength) +
                                      " is more than 128");
                    return _SampleQueued;
                }
                _QTableData = p + _HeaderSize;
                _QTableSize = tableLength;
                _HeaderSize += tableLength;
            }
        }
        // Reached without tables in the packet, as with a Q of 127 or less or a table length of 0.
        // ScaleQuantTables then takes a Q above 99 as 99.
        if (_QTableSize == 0) {
            ScaleQuantTables(_Q, _QTables);
            _QTableData = _QTables;
            _QTableSize = 128;
        }
        _OutSize = BuildJpegHeader(_OutBuf.get(), _RestartInterval, _Type & 1, _Width, _Height, _QTableData,
                                   _QTableSize);
        _PictureStarted = true;
    }
    // Fragments join in the order they arrive; the offset serves just to spot the first. Those
    // that come without a first packet are gathered too, but with _PictureStarted false they are
    // not pushed, and the next picture start clears them.
    _AddParsedData(p + _HeaderSize, length - _HeaderSize);
    if (marker && _PictureStarted)
        _PushPicture();
    return _SampleQueued;
}
