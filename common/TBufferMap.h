#pragma once
// Reply of Bt878cap's RESERVE3: the addresses of the 36 capture segments and of the capture program
// page, as the caller process, the system and the bus see them.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TBufferMap {
    uint32_t UserSeg[36];    // caller-process addresses; segment k is slot k / 9, position k mod 9
    uint32_t KernelSeg[36];  // system addresses
    uint64_t PhysSeg[36];    // bus addresses
    uint32_t RiscUser;
    uint32_t RiscKernel;
    uint64_t RiscPhys;
};
#pragma pack(pop)

static_assert(sizeof(TBufferMap) == 592);
static_assert(offsetof(TBufferMap, UserSeg) == 0);
static_assert(offsetof(TBufferMap, KernelSeg) == 144);
static_assert(offsetof(TBufferMap, PhysSeg) == 288);
static_assert(offsetof(TBufferMap, RiscUser) == 576);
static_assert(offsetof(TBufferMap, RiscKernel) == 580);
static_assert(offsetof(TBufferMap, RiscPhys) == 584);
