#pragma once
// The block CapHub hands to IpCamLink's open call: number of IP camera groups, the first IP channel,
// then the number of cameras in each group (cameras are numbered across the groups in this order).
#include <cstddef>
#include <cstdint>

inline constexpr int kIpCamLayoutMaxGroups = 14;

#pragma pack(push, 1)
struct TIpCamLayout {
    int32_t Groups;                             // IP camera groups
    int32_t FirstChannel;                       // first IP channel
    int32_t Cameras[kIpCamLayoutMaxGroups];     // cameras of group 1..14
};
#pragma pack(pop)

static_assert(sizeof(TIpCamLayout) == 64);
static_assert(offsetof(TIpCamLayout, Groups) == 0);
static_assert(offsetof(TIpCamLayout, FirstChannel) == 4);
static_assert(offsetof(TIpCamLayout, Cameras) == 8);
