#pragma once
// IP camera family: the groups of IP cameras that ZelTest stores in "Channels", served by the
// library IpCamLink, which is loaded by name from CapHub's own folder at every open.
#include <cstddef>
#include <cstdint>

#include "common/IpCamLinkApi.h"
#include "common/TIpCamLayout.h"

namespace caphub {

// Forms the IP camera groups from the bytes of "Channels" (8-byte entries): runs of IP entries
// with one group id make one group, other entries neither count nor end a group. Writes the camera
// count of each group into layout.Cameras and returns the number of groups (0 when none). Groups
// beyond the layout's fourteen are not formed.
int formIpGroups(const uint8_t* value, size_t bytes, TIpCamLayout& layout);

class IpCamFamily {
public:
    // Drops any earlier binding (without closing it) and loads the library; false when it cannot.
    bool load();
    bool loaded() const { return library_ != nullptr; }
    // Calls the close entry and frees the library.
    void unload();
    // Reads "Channels" and forms the groups: at least one.
    int readGroups();
    // Hands the layout to the library's open entry.
    void open(int groups, int firstChannel, int clientKind);

    // -1 (frame fetch 0) when the library or the entry is missing.
    int32_t reset(int group);
    int32_t digInit(int group, int32_t mode, int32_t link, int32_t guard, int32_t flag, int32_t event);
    int32_t digReq(int group, int32_t n, TDigReq* items, int32_t sortByPhase);
    uint8_t getVideoOut(int group, TVideoOut* desc, void* pixels);
    int32_t getStatus(int group);

    const TIpCamLayout& layout() const { return layout_; }

private:
    struct Entries {
        TIpCamLinkCountFn count = nullptr;
        TIpCamLinkOpenFn open = nullptr;
        TIpCamLinkCloseFn close = nullptr;
        TIpCamLinkResetFn reset = nullptr;
        TIpCamLinkDigInitFn digInit = nullptr;
        TIpCamLinkDigReqFn digReq = nullptr;
        TIpCamLinkGetVideoOutFn getVideoOut = nullptr;
        TIpCamLinkGetStatusFn getStatus = nullptr;
    };

    void* library_ = nullptr;
    Entries entries_;
    TIpCamLayout layout_{};
};

IpCamFamily& ipCamFamily();

} // namespace caphub
