#include "caphub/CapHubfuip.h"

#include <optional>
#include <vector>

#include "common/ChanRec.h"
#include "common/TDigReqList.h"
#include "platform/os/library.h"
#include "platform/registry/registry.h"

namespace caphub {

namespace {

constexpr const char* kZelKey = "HKEY_LOCAL_MACHINE\\Software\\qx\\zel";
constexpr const char* kChannelsValue = "Channels";

// The raw bytes of "Channels"; nullopt when the key or the value cannot be read.
std::optional<std::vector<uint8_t>> readChannelsValue()
{
    try {
        const std::optional<zel::reg::Key> key = zel::reg::Key::open(kZelKey);
        if (!key)
            return std::nullopt;
        return key->readBinary(kChannelsValue);
    } catch (const zel::reg::Error&) {
        return std::nullopt;  // a damaged store reads as a missing value
    }
}

template <typename Fn>
Fn entry(void* library, const char* name)
{
    return reinterpret_cast<Fn>(zel::os::libraryProc(library, name));
}

} // namespace

int formIpGroups(const uint8_t* value, size_t bytes, TIpCamLayout& layout)
{
    const size_t entries = std::min(bytes / sizeof(ChanRec), static_cast<size_t>(kChanRecCount));
    int groups = 0;
    int lastId = -1;
    for (size_t k = 0; k < entries; ++k) {
        const uint8_t* rec = value + k * sizeof(ChanRec);
        if (rec[offsetof(ChanRec, Kind)] != kChanKindIpCam)
            continue;
        const int id = rec[offsetof(ChanRec, Board)];
        if (groups > 0 && id == lastId) {
            ++layout.Cameras[groups - 1];
        } else {
            if (groups == kIpCamLayoutMaxGroups)
                break;  // the layout holds no further group
            layout.Cameras[groups++] = 1;
        }
        lastId = id;
    }
    return groups;
}

IpCamFamily& ipCamFamily()
{
    static IpCamFamily family;
    return family;
}

bool IpCamFamily::load()
{
    library_ = nullptr;
    entries_ = Entries{};
    library_ = zel::os::loadLibraryBeside(reinterpret_cast<const void*>(&ipCamFamily), kIpCamLinkFileName);
    if (!library_)
        return false;
    entries_.count = entry<TIpCamLinkCountFn>(library_, kIpCamLinkCountName);
    entries_.open = entry<TIpCamLinkOpenFn>(library_, kIpCamLinkOpenName);
    entries_.close = entry<TIpCamLinkCloseFn>(library_, kIpCamLinkCloseName);
    entries_.reset = entry<TIpCamLinkResetFn>(library_, kIpCamLinkResetName);
    entries_.digInit = entry<TIpCamLinkDigInitFn>(library_, kIpCamLinkDigInitName);
    entries_.digReq = entry<TIpCamLinkDigReqFn>(library_, kIpCamLinkDigReqName);
    entries_.getVideoOut = entry<TIpCamLinkGetVideoOutFn>(library_, kIpCamLinkGetVideoOutName);
    entries_.getStatus = entry<TIpCamLinkGetStatusFn>(library_, kIpCamLinkGetStatusName);
    return true;
}

void IpCamFamily::unload()
{
    if (!library_)
        return;
    void* library = library_;
    const TIpCamLinkCloseFn close = entries_.close;
    library_ = nullptr;
    entries_ = Entries{};
    if (close)
        close();
    zel::os::freeLibrary(library);
}

int IpCamFamily::readGroups()
{
    const std::optional<std::vector<uint8_t>> value = readChannelsValue();
    const int groups = value ? formIpGroups(value->data(), value->size(), layout_) : 0;
    return groups > 0 ? groups : 1;  // without IP entries there is still one (empty) group
}

void IpCamFamily::open(int groups, int firstChannel, int clientKind)
{
    layout_.Groups = groups;
    layout_.FirstChannel = firstChannel;
    if (entries_.open)
        entries_.open(1, clientKind, &layout_);
}

int32_t IpCamFamily::reset(int group)
{
    return library_ && entries_.reset ? entries_.reset(group) : -1;
}

int32_t IpCamFamily::digInit(int group, int32_t mode, int32_t link, int32_t guard, int32_t flag, int32_t event)
{
    return library_ && entries_.digInit ? entries_.digInit(group, mode, link, guard, flag, event) : -1;
}

int32_t IpCamFamily::digReq(int group, int32_t n, TDigReq* items, int32_t sortByPhase)
{
    // The same bound as a driver's list: at most 255 items, and items behind a nonzero count.
    if (n < 0 || n > static_cast<int32_t>(kDigReqListMaxItems) || (n > 0 && !items))
        return 1;
    return library_ && entries_.digReq ? entries_.digReq(group, n, items, sortByPhase) : -1;
}

uint8_t IpCamFamily::getVideoOut(int group, TVideoOut* desc, void* pixels)
{
    return library_ && entries_.getVideoOut && entries_.getVideoOut(group, desc, pixels) != 0 ? 1 : 0;
}

int32_t IpCamFamily::getStatus(int group)
{
    if (!library_ || !entries_.getStatus)
        return -1;
    // The status entry numbers cameras across all groups: a group reports its first camera.
    int camera = 0;
    for (int g = 0; g < group && g < kIpCamLayoutMaxGroups; ++g)
        camera += layout_.Cameras[g];
    return entries_.getStatus(camera);
}

} // namespace caphub
