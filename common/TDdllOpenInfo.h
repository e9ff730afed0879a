#pragma once
// Filled by DDLLOpen: devices found and opened, in all and per device family.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TDdllOpenInfo {
    int32_t Total;       // devices found in all families (1 for a loaded IpCamLink)
    int32_t OpenedAll;   // devices opened in all families
    int32_t BtFound, BtOpened;
    int32_t P7134Found, P7134Opened;
    int32_t TW6801Found, TW6801Opened;
    int32_t P7134nbFound, P7134nbOpened;
    int32_t IpCamFound, IpCamOpened;
};
#pragma pack(pop)

static_assert(sizeof(TDdllOpenInfo) == 48);
static_assert(offsetof(TDdllOpenInfo, Total) == 0);
static_assert(offsetof(TDdllOpenInfo, OpenedAll) == 4);
static_assert(offsetof(TDdllOpenInfo, BtFound) == 8);
static_assert(offsetof(TDdllOpenInfo, BtOpened) == 12);
static_assert(offsetof(TDdllOpenInfo, P7134Found) == 16);
static_assert(offsetof(TDdllOpenInfo, P7134Opened) == 20);
static_assert(offsetof(TDdllOpenInfo, TW6801Found) == 24);
static_assert(offsetof(TDdllOpenInfo, TW6801Opened) == 28);
static_assert(offsetof(TDdllOpenInfo, P7134nbFound) == 32);
static_assert(offsetof(TDdllOpenInfo, P7134nbOpened) == 36);
static_assert(offsetof(TDdllOpenInfo, IpCamFound) == 40);
static_assert(offsetof(TDdllOpenInfo, IpCamOpened) == 44);
