#pragma once
// The records and entry points of the video-server client library ZelDll as the meter uses them.
// The library exports plain C names; the meter asks for the decorated name first and then for the
// name without its decoration ("@ZelClient_State$qqsp12TSocketStatei" -> "ZelClient_State").
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TServerData {
    int32_t words[39]; // 0 first camera, 1 last camera, 2 a value the meter keeps
};
static_assert(sizeof(TServerData) == 156);

struct TSocketState {
    int32_t state; // 3: connected
    int32_t reserved[7];
};
static_assert(sizeof(TSocketState) == 32);

struct TRealCamReqFromServer {
    int32_t camera;
    int32_t width;  // request: largest accepted; reply: the picture's
    int32_t height;
    uint8_t packed; // reply: 2 bytes a pixel (4:2:2) when non-zero, else grey
    uint8_t pad[3];
    int32_t uncompressed;
    int32_t compressedSize;
    double stamp;
    uint8_t reserved[16];
};
static_assert(sizeof(TRealCamReqFromServer) == 48);
static_assert(offsetof(TRealCamReqFromServer, packed) == 12);
static_assert(offsetof(TRealCamReqFromServer, uncompressed) == 16);
static_assert(offsetof(TRealCamReqFromServer, compressedSize) == 20);
static_assert(offsetof(TRealCamReqFromServer, stamp) == 24);
#pragma pack(pop)

extern "C" {
using ZelClient_OpenServer_t = int (*)(const char* unused, const char* ip, int port, int traffic, int open);
using ZelClient_State_t = void (*)(TSocketState* state, int handle);
using ZelClient_Data_t = void (*)(TServerData* data, const char* password, int handle);
using ZelClient_WD_t = int (*)(int* zero);
using ZelClient_RepairConnection_t = void (*)(int handle);
using ZelClient_GetRealSerialAJPG_t = int (*)(int server, int* count, TRealCamReqFromServer* request,
                                              unsigned char* picture);
using ZelClient_CloseAll_t = void (*)();
}
