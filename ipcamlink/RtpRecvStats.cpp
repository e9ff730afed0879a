/*
 * Keeps reception figures for one RTP source and writes them as an RTCP receiver report followed
 * by an SDES packet with the host name. UpdateRecvStats takes the RTP packets, HandleRtcpPacket
 * notes when a sender report came, and BuildRtcpReport uses both and then opens a new interval.
 * All of them change the caller's TRtpRecvStats without a lock, so calls for one record must not
 * overlap.
 */
#include "ipcamlink/RtpRecvStats.h"

#include "ipcamlink/HiResTimer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint8_t* put32(uint8_t* p, uint32_t v) {
    *p++ = uint8_t(v >> 24);
    *p++ = uint8_t(v >> 16);
    *p++ = uint8_t(v >> 8);
    *p++ = uint8_t(v);
    return p;
}

} // namespace

// The system clock is read in the first call alone, which fixes the offset between it and
// PerfCounter in ticks; later calls add that offset to the counter. With 1000 ticks a second, a
// sum of 2500 gives 2 s and 500000 microseconds.
void GetTimeOfDay(int32_t& seconds, int32_t& microseconds) {
    static std::once_flag once;
    static int64_t offset = 0;
    static int64_t frequency = 1;
    bool first = false;
    std::call_once(once, [&] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const int64_t sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000;
        frequency = std::max<int64_t>(PerfFrequency(), 1);
        offset = sec * frequency + ms * frequency / 1000 - PerfCounter();
        seconds = static_cast<int32_t>(sec);
        microseconds = static_cast<int32_t>(ms * 1000);
        first = true;
    });
    if (first)
        return;
    const int64_t t = PerfCounter() + offset;
    seconds = static_cast<int32_t>(t / frequency);
    microseconds = static_cast<int32_t>((t % frequency) * 1000000 / frequency);
}

void UpdateRecvStats(TRtpRecvStats& s, const uint8_t* p, int32_t length) {
    ++s.PacketsSeen;
    if (!p || length < 12 || (p[0] & 0xC0) != 0x80)
        return;
    const uint16_t seq = uint16_t((p[2] << 8) | p[3]);
    if (s.PacketsSeen == 1) {
        s.SourceSsrc = be32(p + 8);
        s.MaxSeq = s.Cycles = 0;
        s.ReceivedInterval = 0;
        s.Jitter = 0;
        s.Lsr = 0;
        s.SrSeen = false;
        s.PriorSeq = s.BaseSeq = s.LastSeq = seq;
    }
    // A fall of more than 32768 is a wrap: 65535 followed by 0 gives -65535 and adds a cycle.
    const int32_t d = int32_t(seq) - int32_t(s.LastSeq);
    if (d < -32768)
        ++s.Cycles;
    else if ((d >= -32768 && d <= -1) || d >= 32768) {
        if (s.PacketsSeen > 1)
            --s.Cycles;
    }
    s.MaxSeq = std::max(s.MaxSeq, s.LastSeq);
    int32_t sec = 0, usec = 0;
    GetTimeOfDay(sec, usec);
    // Arrival time in units of the RTP clock, rounded to the nearest: half a second at 90000 Hz
    // adds 45000. It may overflow, because just the change in transit between packets counts.
    const uint32_t arrival = s.ClockRate * uint32_t(sec) +
                             uint32_t((2ull * s.ClockRate * uint64_t(usec) + 1000000) / 2000000);
    const int32_t transit = int32_t(arrival - be32(p + 4));
    // The first packet has nothing to compare with, so its difference is made 0.
    if (s.PacketsSeen == 1)
        s.LastTransit = transit;
    const double dd = std::fabs(double(transit) - double(s.LastTransit));
    s.LastTransit = transit;
    ++s.ReceivedInterval;
    // The running mean of RFC 3550 with a gain of 1/16: from 0, a difference of 160 gives 10.
    s.Jitter += (dd - s.Jitter) * 0.0625;
    s.LastSeq = seq;
    s.LastTimestamp = be32(p + 4);
}

void HandleRtcpPacket(TRtpRecvStats& s, const uint8_t* p, int32_t length) {
    if (!p || length < 20 || (p[0] & 0xC0) != 0x80 || p[1] != 200)
        return;
    s.SrSeen = true;
    // The middle 32 bits of the 64-bit NTP time: 0x12345678 and 0x9ABCDEF0 give 0x56789ABC.
    s.Lsr = ((be32(p + 8) & 0xFFFF) << 16) | (be32(p + 12) >> 16);
    GetTimeOfDay(s.SrArrivalSec, s.SrArrivalUsec);
}

int32_t BuildRtcpReport(TRtpRecvStats& s, uint8_t* out) {
    // The 16-bit cast handles the wrap: from 65530 to 4 makes 10 expected. With 8 received, 2 are
    // lost and the fraction is 51 of 256. Duplicates can push the received count above the
    // expected one, hence the floor of 0.
    const uint32_t expected = uint16_t(s.LastSeq - s.PriorSeq);
    const int64_t lostInterval = std::max<int64_t>(int64_t(expected) - s.ReceivedInterval, 0);
    const uint8_t fraction = expected ? uint8_t(int64_t(std::floor(256.0 * double(lostInterval) / expected))) : 0;
    const uint32_t cumulative =
        uint32_t(int64_t(s.Cycles) * 65536 + s.LastSeq - s.BaseSeq + 1 - int64_t(s.PacketsSeen)) & 0xFFFFFF;
    s.Dlsr = 0;
    if (s.SrSeen) {
        int32_t sec = 0, usec = 0;
        GetTimeOfDay(sec, usec);
        int32_t ds = sec - s.SrArrivalSec, du = usec - s.SrArrivalUsec;
        if (du < 0) {
            du += 1000000;
            --ds;
        }
        // Delay since the sender report in 1/65536 s, so 1.5 s is 98304.
        s.Dlsr = uint32_t(int64_t(std::floor((du / 1000000.0 + ds) * 65536.0)));
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    s.Cname = std::string(host).substr(0, 128);
    const auto L = static_cast<int32_t>(s.Cname.size());
    // The report takes 32 bytes and the SDES packet at most 140, so out needs room for 172.
    uint8_t* p = out;
    *p++ = 0x81;
    *p++ = 201;
    *p++ = 0;
    *p++ = 7;
    p = put32(p, s.OwnSsrc);
    p = put32(p, s.SourceSsrc);
    *p++ = fraction;
    *p++ = uint8_t(cumulative >> 16);
    *p++ = uint8_t(cumulative >> 8);
    *p++ = uint8_t(cumulative);
    p = put32(p, uint32_t(s.Cycles) * 65536 + s.MaxSeq);
    p = put32(p, uint32_t(s.Jitter));
    p = put32(p, s.Lsr);
    p = put32(p, s.Dlsr);
    *p++ = 0x81;
    *p++ = 202;
    // RTCP lengths count 32-bit words less one. A 5-letter name makes 16 bytes with its padding,
    // so the field is 3.
    const uint16_t sdesLength = uint16_t(((L + 6) >> 2) + 1);
    *p++ = uint8_t(sdesLength >> 8);
    *p++ = uint8_t(sdesLength);
    p = put32(p, s.OwnSsrc);
    *p++ = 1;
    *p++ = uint8_t(L);
    std::memcpy(p, s.Cname.data(), size_t(L));
    p += L;
    // One to four zero bytes: at least one has to end the item list, even where the name already
    // stops on a word boundary.
    const int32_t n = 4 - (((L - 2) % 4) + 4) % 4;
    std::memset(p, 0, size_t(n));
    p += n;
    s.PriorSeq = s.LastSeq;
    s.ReceivedInterval = 0;
    return int32_t(p - out);
}
