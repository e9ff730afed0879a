/*
 * Declares the library's C entry points, all working on state kept inside the library, since no
 * handle is passed in or out. The calls taking a group carry capture requests and video output in
 * the board's manner, while those taking a camera address one camera by number. Structures and
 * pixel buffers cross the boundary as plain pointers, with no size beside them in the argument
 * lists.
 */
#pragma once
// The exported interface of IpCamLink: a capture-board-shaped API over IP cameras (the eight
// entries that CapHub binds by name) and the per-camera entries of the recording host.
#include "common/TDigReq.h"
#include "common/TIpCamLayout.h"
#include "common/TVideoOut.h"
#include "ipcamlink/CamTypes.h"

#include <cstdint>

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the build hides symbols.
#define IPCAMLINK_EXPORT extern "C" __attribute__((visibility("default")))

IPCAMLINK_EXPORT int32_t _IpCamLinkCount();
IPCAMLINK_EXPORT int32_t _IpCamLinkOpen(int32_t unused, int32_t clientKind, TIpCamLayout* layout);
IPCAMLINK_EXPORT int32_t _IpCamLinkClose();
IPCAMLINK_EXPORT int32_t _IpCamLinkDigInit(int32_t group, int32_t mode, int32_t link, int32_t guard, int32_t flag,
                                           int32_t event);
IPCAMLINK_EXPORT int32_t _IpCamLinkDigReq(int32_t group, int32_t n, TDigReq* items, int32_t unused);
IPCAMLINK_EXPORT int32_t _IpCamLinkGetVideoOut(int32_t group, TVideoOut* desc, void* pixels);
IPCAMLINK_EXPORT int32_t _IpCamLinkGetStatus(int32_t camera);
IPCAMLINK_EXPORT int32_t _IpCamLinkGetImageOut(int32_t camera, TImageProps* props, void* pixels);
IPCAMLINK_EXPORT int32_t _IpCamLinkGetImageProps(int32_t camera, TImageProps* props);
IPCAMLINK_EXPORT void _IpCamLinkGetImagePtr(int32_t camera, void** pixels);
IPCAMLINK_EXPORT void _IpCamLinkNextImage(int32_t camera);
IPCAMLINK_EXPORT void _IpCamLinkSetStartParams(int32_t camera, const TStartParams* params);
IPCAMLINK_EXPORT void _IpCamLinkSetParams(int32_t camera, const TCamRegParams* params);
IPCAMLINK_EXPORT void _IpCamLinkAddCamera();
IPCAMLINK_EXPORT void _IpCamLinkDelCamera(int32_t camera);
IPCAMLINK_EXPORT void _IpCamLinkDelCameraAll();
