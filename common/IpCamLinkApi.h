#pragma once
// The entry points that CapHub looks up by name in IpCamLink, with their C signatures. IpCamLink
// exports them under exactly these names; CapHub binds them at every DDLLOpen.
#include <cstdint>

#include "common/TDigReq.h"
#include "common/TIpCamLayout.h"
#include "common/TVideoOut.h"

extern "C" {
// () -> 1; never called by CapHub.
typedef int32_t (*TIpCamLinkCountFn)();
// (not used, client kind, layout) -> number of groups, or 0 when no camera is configured.
typedef int32_t (*TIpCamLinkOpenFn)(int32_t unused, int32_t clientKind, TIpCamLayout* layout);
// () -> 0.
typedef int32_t (*TIpCamLinkCloseFn)();
// (group) -> result; IpCamLink exports no reset entry.
typedef int32_t (*TIpCamLinkResetFn)(int32_t group);
// (group, mode, link, guard, flag, event) -> 0.
typedef int32_t (*TIpCamLinkDigInitFn)(int32_t group, int32_t mode, int32_t link, int32_t guard, int32_t flag,
                                       int32_t event);
// (group, item count, items, not used) -> 0.
typedef int32_t (*TIpCamLinkDigReqFn)(int32_t group, int32_t n, TDigReq* items, int32_t unused);
// (group, descriptor, pixel buffer) -> 1 a picture was copied, 0 none ready.
typedef int32_t (*TIpCamLinkGetVideoOutFn)(int32_t group, TVideoOut* desc, void* pixels);
// (camera across all groups) -> IP camera status code.
typedef int32_t (*TIpCamLinkGetStatusFn)(int32_t camera);
}

// Windows file name of the library; the os layer maps it to libIpCamLink.so.
inline constexpr const char* kIpCamLinkFileName = "IpCamLink.dll";

inline constexpr const char* kIpCamLinkCountName = "_IpCamLinkCount";
inline constexpr const char* kIpCamLinkOpenName = "_IpCamLinkOpen";
inline constexpr const char* kIpCamLinkCloseName = "_IpCamLinkClose";
inline constexpr const char* kIpCamLinkResetName = "_IpCamLinkReset";
inline constexpr const char* kIpCamLinkDigInitName = "_IpCamLinkDigInit";
inline constexpr const char* kIpCamLinkDigReqName = "_IpCamLinkDigReq";
inline constexpr const char* kIpCamLinkGetVideoOutName = "_IpCamLinkGetVideoOut";
inline constexpr const char* kIpCamLinkGetStatusName = "_IpCamLinkGetStatus";

// IP camera status codes returned by the status entry.
enum TIpCamStatus : int32_t {
    ipsUnset = 0,
    ipsNormal = 1,
    ipsConnecting = 10,
    ipsConnected = 20,
    ipsVideoStarted = 21,
    ipsCannotConnect = 30,
    ipsAccessDenied = 31,
    ipsConnectionBroken = 32,
    ipsSocketTimeout = 33,
    ipsRequestError = 34,
    ipsResponseUnparsable = 35,
    ipsDecodingError = 36,
    ipsParametersNotSupported = 37,
    ipsUnexpectedError = 38,
};
