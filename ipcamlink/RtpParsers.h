#pragma once
// RTP depacketisers: the RTP packets of one video stream become whole samples (H.264 access units
// in Annex B form, JPEG pictures with a full JFIF header) in the ring sample queue they are.
#include "ipcamlink/LogFile.h"
#include "ipcamlink/RingSampleQueue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CRtpParserBase : public CRingSampleQueue {
public:
    explicit CRtpParserBase(std::shared_ptr<CLogFile> log);

    // Whether this packet completed a sample that went into the queue.
    bool ParseDataToQueue(const uint8_t* packet, int32_t length);
    virtual void ResetParser();

    int32_t PacketLoss = 0;

protected:
    virtual bool _DepackDataFromPayload(const uint8_t* payload, int32_t length, bool marker) = 0;
    bool _AddParsedData(const void* data, int32_t count);
    bool _Resynchronised(int32_t s);
    void _Row(int type, const std::string& text);

    static constexpr int32_t kOutBufSize = 1048576;
    int32_t _CurSeqNum = 0;
    int32_t _PrevSeqNum = -1;
    int32_t _BadSeqNum = -1; // the number that confirms a new numbering (RFC 3550 A.1)
    // Not cleared, at construction or reset: only the _OutSize bytes written are ever read.
    std::unique_ptr<uint8_t[]> _OutBuf;
    int32_t _OutSize = 0;
    bool _SampleQueued = false;
    std::shared_ptr<CLogFile> _Log;
};

class CRtpParserH264 : public CRtpParserBase {
public:
    explicit CRtpParserH264(std::shared_ptr<CLogFile> log);
    void ParseSDPFormatString(const std::string& fmtp);
    void ResetParser() override;

protected:
    bool _DepackDataFromPayload(const uint8_t* payload, int32_t length, bool marker) override;

private:
    void _AddNalUnit(const uint8_t* unit, int32_t size);
    bool _EndOfSample(bool marker);

    bool _DiscardFragments = true;
    bool _WaitForIDR = false;
    uint8_t _ParamSets[515] = {};
    int32_t _ParamSetsSize = 0;
};

class CRtpParserJPEG : public CRtpParserBase {
public:
    explicit CRtpParserJPEG(std::shared_ptr<CLogFile> log);
    void ResetParser() override;

    // Writes the JFIF header for the picture; returns its length.
    static int32_t BuildJpegHeader(uint8_t* out, int32_t restartInterval, int32_t typeBit, int32_t width,
                                   int32_t height, const uint8_t* tables, int32_t tableLength);
    static void ScaleQuantTables(int32_t q, uint8_t* out);

protected:
    bool _DepackDataFromPayload(const uint8_t* payload, int32_t length, bool marker) override;

private:
    void _PushPicture();

    int32_t _HeaderSize = 0;
    uint8_t _QTables[128] = {};
    const uint8_t* _QTableData = nullptr;
    int32_t _QTableSize = 0;
    int32_t _RestartInterval = 0;
    int32_t _FragmentOffset = 0;
    int32_t _Type = 0;
    int32_t _Q = 0;
    int32_t _Width = 0;
    int32_t _Height = 0;
    int32_t _QTableMBZ = 0;
    bool _PictureStarted = false;
};
