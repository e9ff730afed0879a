#pragma once
// Receiver statistics of one RTP video stream and the RTCP receiver report built from them.
#include <cstdint>
#include <string>

struct TRtpRecvStats {
    uint32_t OwnSsrc = 0;
    uint32_t SourceSsrc = 0;
    uint32_t Lsr = 0;
    uint32_t Dlsr = 0;
    uint16_t BaseSeq = 0;
    uint16_t PriorSeq = 0;
    uint16_t LastSeq = 0;
    uint16_t MaxSeq = 0;
    uint16_t Cycles = 0;
    uint32_t PacketsSeen = 0;
    uint32_t ReceivedInterval = 0;
    uint32_t LastTimestamp = 0;
    uint32_t ClockRate = 90000;
    int32_t LastTransit = 0;
    double Jitter = 0;
    int32_t SrArrivalSec = 0;
    int32_t SrArrivalUsec = 0;
    std::string Cname;
    bool SrSeen = false;
};

// Wall clock with microsecond resolution, derived from the performance counter.
void GetTimeOfDay(int32_t& seconds, int32_t& microseconds);
void UpdateRecvStats(TRtpRecvStats& s, const uint8_t* packet, int32_t length);
void HandleRtcpPacket(TRtpRecvStats& s, const uint8_t* packet, int32_t length);
// Writes the compound report (at most 252 bytes) and returns its length.
int32_t BuildRtcpReport(TRtpRecvStats& s, uint8_t* out);
