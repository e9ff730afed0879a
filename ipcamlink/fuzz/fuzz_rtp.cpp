// RTP depacketisers (H.264 and JPEG) and RTCP over a run of packets. Input: one byte that picks
// the format, then packets, each preceded by its length in two bytes (as on an interleaved channel).
#include "ipcamlink/RtpParsers.h"
#include "ipcamlink/RtpRecvStats.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // Made once: their buffers are large. Each input starts from a reset depacketiser.
    static CRtpParserH264 h264(nullptr);
    static CRtpParserJPEG jpeg(nullptr);
    static std::vector<uint8_t> sample(4 << 20);
    h264.ResetParser();
    jpeg.ResetParser();
    uint32_t left = static_cast<uint32_t>(sample.size());
    while (h264.PopSample(sample.data(), left) || jpeg.PopSample(sample.data(), left))
        left = static_cast<uint32_t>(sample.size());
    CRtpParserBase& parser = data[0] & 1 ? static_cast<CRtpParserBase&>(jpeg) : h264;
    if (data[0] & 2)
        h264.ParseSDPFormatString("packetization-mode=1;sprop-parameter-sets=Z0LAHtkBQXsBEAAAAwAQAAADAyDxYuSA,aMuMsg==");
    TRtpRecvStats stats;
    size_t pos = 1;
    while (pos + 2 <= size) {
        const size_t n = std::min<size_t>((data[pos] << 8) | data[pos + 1], size - pos - 2);
        const uint8_t* packet = data + pos + 2;
        pos += 2 + n;
        if (data[0] & 4) {
            HandleRtcpPacket(stats, packet, static_cast<int32_t>(n));
            continue;
        }
        UpdateRecvStats(stats, packet, static_cast<int32_t>(n));
        parser.ParseDataToQueue(packet, static_cast<int32_t>(n));
        uint32_t got = static_cast<uint32_t>(sample.size());
        parser.PopSample(sample.data(), got);
    }
    uint8_t report[256];
    BuildRtcpReport(stats, report);
    return 0;
}
