#pragma once
// Reply of OUTLIST: the ring entry handed over (0xFF and nothing more when none is ready),
// followed by its descriptor.
#include <cstddef>
#include <cstdint>

#include "common/TVideoOut.h"

#pragma pack(push, 1)
struct TOutListReply {
    uint8_t Entry;  // 0-7, or 0xFF when no picture is ready
    TVideoOut Out;  // present when Entry is not 0xFF
};
#pragma pack(pop)

static_assert(sizeof(TOutListReply) == 105);
static_assert(offsetof(TOutListReply, Entry) == 0);
static_assert(offsetof(TOutListReply, Out) == 1);
