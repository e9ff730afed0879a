#pragma once
// CapHub: one flat API over every capture device of the PC and the IP camera groups of IpCamLink.
// Devices and groups are numbered as one range of channels: the Bt878 chips, then the SAA7134
// boards, the TW6801 boards, the notebook card, and last one channel per IP camera group.
//
// Results: 0 done, 1 the device request failed, -1 the channel is out of range or its family does
// not support the call (frame fetches answer 0 instead). Not re-entrant: call from one thread.
#include <cstdint>

#include "common/TDdllOpenInfo.h"
#include "common/TDigReq.h"
#include "common/TVideoOut.h"

// Device families in probe and channel order.
enum DeviceFamily : int32_t { dfBt878 = 1, dfP7134 = 2, dfTW6801 = 3, dfP7134nb = 4, dfIpCam = 5 };

extern "C" {

// Stores the client kind handed to IpCamLink at the next DDLLOpen (ZelTest passes 1). Returns 0.
int32_t DDLLInit(int32_t value);
// Opens every device and IpCamLink. Returns the number of channels, or 0 (IpCamLink missing, or a
// device that answered the probe could not be opened).
int32_t DDLLOpen(TDdllOpenInfo* info);
void DDLLClose(void);

// Bt878: 1 single-chip board, 4 chip of a four-chip board, 0 when the request fails.
int32_t DDLLGetModel(int32_t channel);
int32_t DDLLReset(int32_t channel);
// Sets the channel's device up for capture; mode 0 stops it.
int32_t DDLLDigInit(int32_t channel, int32_t mode, int32_t link, int32_t guard, uint8_t flag, int32_t event);
// Hands the device its request list (at most 255 items); n = 0 stops capture. The SAA7134 and
// notebook families clear the unread bytes of the caller's items.
int32_t DDLLDigReq(int32_t channel, int32_t n, TDigReq* items, int32_t sortByPhase);
// Copies the next finished picture into pixels: 1 delivered, 0 none. The buffer must hold 576 lines
// of the longest requested line (Bt878), 288 lines (TW6801) or 0xFE000 bytes (SAA7134, notebook);
// a descriptor asking for more than that is refused and its slot given back.
uint8_t DDLLGetVideoOut(int32_t channel, TVideoOut* desc, void* pixels);
// Bt878 only: the next descriptor without the picture; frees the slot the previous call returned.
uint8_t DDLLGetVideoOutB(int32_t channel, TVideoOut* desc);
int32_t DDLLBufEmpty(int32_t channel, int32_t slot);
// Copies 136 bytes (Bt878) or 120 bytes of the device status into out; IP channels return the
// status code of the group's first camera and leave out alone.
int32_t DDLLGetStatus(int32_t channel, int32_t* out);
// Bt878 only: 256 bytes of the driver's result table.
int32_t DDLLGetResult(int32_t channel, void* out);
// Bt878 only: a board message with n (at most 1021) data words; the first word of the reply.
int32_t DDLLBtMessage(int32_t channel, int32_t msg, int32_t* data, int32_t n);
// Bt878 only: an I2C request of n bytes (1 to 255; at most six travel); 2 when n is out of range.
int32_t DDLLI2C(int32_t channel, int32_t n, const uint8_t* bytes, int32_t* out);
// Bt878 only: the timed I2C line patterns; out receives bit 1 of the line state read back.
int32_t DDLLI2C_ON(int32_t channel, int32_t* out);
int32_t DDLLI2C_OFF(int32_t channel, int32_t* out);

} // extern "C"
