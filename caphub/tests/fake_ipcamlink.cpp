// Test stand-in for IpCamLink: the entries CapHub binds by name (no reset entry, like the real
// library), recording their arguments.
#include "caphub/tests/fake_ipcamlink.h"

#include <cstring>
#include <type_traits>

#include "common/IpCamLinkApi.h"

namespace {
// One instance serves the whole process and nothing here clears it, so counts and recorded
// arguments build up until a test resets them through the pointer.
FakeIpCamLinkState state;
}

extern "C" {

FakeIpCamLinkState* FakeIpCamLink_State() { return &state; }

int32_t _IpCamLinkCount() { return 1; }

int32_t _IpCamLinkOpen(int32_t, int32_t clientKind, TIpCamLayout* layout)
{
    ++state.opens;
    state.openClientKind = clientKind;
    // Copied by value, so a test can still inspect the layout after the caller's block is gone.
    state.openLayout = *layout;
    return layout->Groups;
}

int32_t _IpCamLinkClose()
{
    ++state.closes;
    return 0;
}

int32_t _IpCamLinkDigInit(int32_t group, int32_t mode, int32_t link, int32_t guard, int32_t flag, int32_t event)
{
    ++state.digInits;
    // Same order as the parameters: digInitArgs[0] is the group, digInitArgs[5] the event.
    const int32_t args[6] = {group, mode, link, guard, flag, event};
    std::memcpy(state.digInitArgs, args, sizeof args);
    return 0;
}

int32_t _IpCamLinkDigReq(int32_t group, int32_t n, TDigReq* items, int32_t)
{
    ++state.digReqs;
    state.digReqGroup = group;
    state.digReqCount = n;
    // With n of 0 or less, items is not read and the tag becomes 0.
    state.digReqFirstTag = n > 0 ? items[0].Tag : 0;
    return 0;
}

int32_t _IpCamLinkGetVideoOut(int32_t group, TVideoOut* desc, void* pixels)
{
    ++state.videoOuts;
    state.videoGroup = group;
    // A zero answer leaves desc and pixels untouched, though the call is already counted.
    if (!state.videoAnswer)
        return 0;
    *desc = state.videoDesc;
    // Only one byte is written, whatever picture size the descriptor states.
    static_cast<uint8_t*>(pixels)[0] = state.videoByte;
    return state.videoAnswer;
}

int32_t _IpCamLinkGetStatus(int32_t camera)
{
    state.statusCamera = camera;
    return state.statusAnswer;
}

} // extern "C"

// The entries must keep the signatures CapHub looks them up with.
static_assert(std::is_same_v<decltype(&_IpCamLinkOpen), TIpCamLinkOpenFn>);
// Lookup by name checks no types, so a mismatch must fail here at compile time.
static_assert(std::is_same_v<decltype(&_IpCamLinkDigInit), TIpCamLinkDigInitFn>);
static_assert(std::is_same_v<decltype(&_IpCamLinkDigReq), TIpCamLinkDigReqFn>);
static_assert(std::is_same_v<decltype(&_IpCamLinkGetVideoOut), TIpCamLinkGetVideoOutFn>);
static_assert(std::is_same_v<decltype(&_IpCamLinkGetStatus), TIpCamLinkGetStatusFn>);
