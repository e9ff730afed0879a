#pragma once
// ZelTele: pan/tilt/zoom camera control over serial lines in fifteen protocols, and for IP
// cameras through the shared block "AxisZelMem". Open a camera once, then hand over commands;
// a sender thread encodes them and repeats them where the protocol needs it.
#include <cstdint>

#include "common/TTeleCommand.h"
#include "common/TZelTeleFunction.h"

#define ZELTELE_API extern "C" __attribute__((visibility("default")))

// 15.
ZELTELE_API int ZelCamTele_GetProtocolCount();
// Name of protocol n (1..15), owned by the library; an empty name for any other number.
ZELTELE_API const char* ZelCamTele_GetProtocolName(int n);
// 1 when the protocol has an absolute-position command, else 0 (also for unknown protocols).
ZELTELE_API int ZelCamTele_CamExtraMode(int protocol);
// The protocol's camera parameters; 0 for unknown protocols.
ZELTELE_API int ZelCamTele_Cam_SizeCCD(int protocol);
ZELTELE_API int ZelCamTele_Cam_f(int protocol);
// Opens the camera's COM port (once per port) or, for protocol 12, its slot of "AxisZelMem", and
// starts the sender thread. `unused` is not read; `flags` selects protocol variants. 0, or -1 when
// the camera cannot be reached.
ZELTELE_API int ZelCamTele_Open(TTeleCommand* rec, int unused, uint8_t flags);
// Closes the record's COM port for every camera on it. 0.
ZELTELE_API int ZelCamTele_Close(TTeleCommand* rec);
// Queues a command for the camera (replacing the waiting one of its kind) and wakes the sender. 0.
ZELTELE_API int ZelCamTele_WriteTele(TTeleCommand* rec, TZelTeleFunction code);
