#pragma once
// Records that cross IpCamLink's exported interface: one camera's settings, its start parameters
// and the record that heads every picture.
#include <cstddef>
#include <cstdint>
#include <string>

// One camera's values from the settings group (a host passes the same layout to _IpCamLinkSetParams).
struct TCamRegParams {
    int32_t ModelID = 0;
    std::string Vendor;
    std::string Series;
    std::string IPAddress;
    int32_t PortHTTP = 80;
    int32_t PortRTSP = 554;
    int32_t PortBaseRTP = 20500;
    std::string Username;
    std::string Password;
    int32_t ChanNum = 0;
    int32_t StreamNum = 0;
    int32_t VideoCodec = 0;
    int32_t AudioCodec = 1;
    int32_t Interval = 0;
    int32_t RTPTranspMode = 1;
    int32_t H264Quality = 7;
    bool KeepAliveNeededForRTSP = true;
};

#pragma pack(push, 1)
struct TStartParams {
    uint8_t Color = 0;
    uint8_t Reserved1[3] = {};
    int32_t ResolNum = 0;
    int32_t Param3 = 0;
    int32_t RoiWidth = 0;
    int32_t RoiHeight = 0;
    uint8_t Reserved2[8] = {};
};
static_assert(sizeof(TStartParams) == 28);
static_assert(offsetof(TStartParams, ResolNum) == 4);
static_assert(offsetof(TStartParams, Param3) == 8);
static_assert(offsetof(TStartParams, RoiWidth) == 12);
static_assert(offsetof(TStartParams, RoiHeight) == 16);

struct TImageProps {
    int32_t CamNum = 0;
    int32_t SourceMode = 0; // -1 decoded picture, 0 undecoded JPEG/HTTP sample, 1 undecoded H.264 sample
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t ByteCount = 0;
    uint8_t TwoBytesPerPixel = 0;
    uint8_t Stop = 0;
    uint8_t Reserved[2] = {};
};
static_assert(sizeof(TImageProps) == 24);
static_assert(offsetof(TImageProps, ByteCount) == 16);
static_assert(offsetof(TImageProps, TwoBytesPerPixel) == 20);
static_assert(offsetof(TImageProps, Stop) == 21);
#pragma pack(pop)
