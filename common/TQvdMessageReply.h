#pragma once
// Reply of Qvd's RESERVE2: status byte, then the input's byte 2 echoed.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TQvdMessageReply {
    uint8_t Status;
    uint8_t Value;
};
#pragma pack(pop)

static_assert(sizeof(TQvdMessageReply) == 2);
static_assert(offsetof(TQvdMessageReply, Status) == 0);
static_assert(offsetof(TQvdMessageReply, Value) == 1);
