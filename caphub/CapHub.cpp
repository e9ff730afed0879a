// The API unit: channels across the device families, routing of every call, open and close.
#include "caphub/CapHub.h"

#include <cstring>

#include "caphub/CapHubfubt.h"
#include "caphub/CapHubfuip.h"
#include "caphub/CapHubfuph.h"
#include "caphub/CapHubfuphnb.h"
#include "caphub/CapHubfutw.h"
#include "platform/os/thread_guard.h"

namespace {

using caphub::CaptureFamily;

// Equals the highest DeviceFamily value, since the loops run from 1 to kFamilies and use the
// counter as the family.
constexpr int kFamilies = 5;

// Family state, indexed by DeviceFamily (slot 0 unused).
int32_t Found[kFamilies + 1];
// Devices each family reported as opened; closeOpened goes by it to decide what to close.
int32_t Opened[kFamilies + 1];
// First channel of each family, the running sum of Found. With two Bt878 chips, one TW6801 board
// and IpCamLink, Base[1] to Base[5] are 0, 2, 2, 3, 3.
int32_t Base[kFamilies + 1];
// Sum of Found, in which IpCamLink counts as one however many groups it has.
int32_t Total = 0;
int32_t IpGroups = 0;
// Kept from Init until Open hands it to IpCamLink.
int32_t ClientKind = 0;

// Family and device index of the call in progress.
int32_t CurFamily = 0;
// RouteChannel writes this pair and the entry reads it straight after, so a second call running at
// the same time would change the route under the first.
int32_t CurIndex = 0;

// There is no driver family for dfIpCam: callers use the result untested, so they must branch off
// the IP family first or loop no further than dfP7134nb.
CaptureFamily* driverFamily(int32_t family)
{
    switch (family) {
    case dfBt878: return &caphub::bt878Family();
    case dfP7134: return &caphub::p7134Family();
    case dfTW6801: return &caphub::tw6801Family();
    case dfP7134nb: return &caphub::p7134nbFamily();
    default: return nullptr;
    }
}

// Maps a channel to its family and device (or group) index; false when out of range.
bool RouteChannel(int32_t channel)
{
    // Total already holds one for IpCamLink, so there are Total + IpGroups - 1 channels and the
    // last is one lower. Three devices and three groups give Total 4 and channels 0 to 5.
    if (channel < 0 || channel > Total + IpGroups - 2)
        return false;
    // Searched from the last family down because an empty family shares its Base with the next
    // one. With bases 0, 2, 2, 3, 3, channel 2 stops at the TW6801 family with index 0; an upward
    // search for a matching base would stop at the empty SAA7134 family.
    for (int32_t k = kFamilies; k >= 1; --k) {
        if (channel >= Base[k]) {
            CurFamily = k;
            CurIndex = channel - Base[k];
            return true;
        }
    }
    return false;
}

// ClientKind is left alone: Open clears the counts before it passes the kind on.
void clearCounts()
{
    std::memset(Found, 0, sizeof Found);
    std::memset(Opened, 0, sizeof Opened);
    std::memset(Base, 0, sizeof Base);
    Total = 0;
}

// Word 0 is Total, word 1 the sum of Opened, then each family k has Found at 2k and Opened at 2k +
// 1, which ends at word 11 for k = 5.
void fillOpenInfo(TDdllOpenInfo* info)
{
    int32_t words[12] = {Total, 0};
    for (int k = 1; k <= kFamilies; ++k) {
        words[1] += Opened[k];
        words[2 * k] = Found[k];
        words[2 * k + 1] = Opened[k];
    }
    std::memcpy(info, words, sizeof words);
}

// Closes every opened device and IpCamLink; true when IpCamLink was closed.
bool closeOpened()
{
    for (int32_t k = dfBt878; k <= dfP7134nb; ++k)
        if (Opened[k] > 0)
            driverFamily(k)->close();
    caphub::IpCamFamily& ip = caphub::ipCamFamily();
    // Must be worked out before clearCounts wipes Opened.
    const bool closeIp = Opened[dfIpCam] > 0 && ip.loaded();
    if (closeIp)
        ip.unload();
    // With the counts at zero, a second close finds nothing to do.
    clearCounts();
    return closeIp;
}

// The entries, each run by its export below.

int32_t Init(int32_t value)
{
    ClientKind = value;
    return 0;
}

// The order matters: the probes give the counts, the counts give the bases, and IpCamLink needs
// its base when it is opened.
int32_t Open(TDdllOpenInfo* info)
{
    closeOpened();  // an open without a close in between: what it replaces is closed, not left mapped
    caphub::IpCamFamily& ip = caphub::ipCamFamily();
    if (!ip.load())
        return 0;  // nothing probed, info untouched
    clearCounts();
    for (int32_t k = dfBt878; k <= dfP7134nb; ++k)
        Found[k] = driverFamily(k)->probe();
    IpGroups = ip.readGroups();
    Found[dfIpCam] = 1;
    // Base[1] is still 0 from clearCounts. The IP family has to come last, as it takes IpGroups
    // channels while its Found is only 1.
    for (int32_t k = 1; k < kFamilies; ++k)
        Base[k + 1] = Base[k] + Found[k];
    for (int32_t k = 1; k <= kFamilies; ++k)
        Total += Found[k];
    // A family with nothing found is skipped and keeps Opened at 0, which still matches its Found
    // in the final comparison.
    for (int32_t k = dfBt878; k <= dfP7134nb; ++k)
        if (Found[k] > 0)
            Opened[k] = driverFamily(k)->open(Found[k]);
    Opened[dfIpCam] = 1;
    ip.open(IpGroups, Base[dfIpCam], ClientKind);
    // Filled in even when the result below is 0, so the caller can see which family opened fewer
    // devices than it found.
    if (info)
        fillOpenInfo(info);
    int32_t openedAll = 0;
    for (int32_t k = 1; k <= kFamilies; ++k)
        openedAll += Opened[k];
    // One device short turns the whole result into 0, but those that did open stay open until
    // Close or the next Open.
    return Total > 0 && openedAll == Total ? Total + IpGroups - 1 : 0;
}

void Close(void)
{
    // The kind is dropped only here, not in closeOpened, so the close at the start of Open keeps
    // what Init stored. After a Close that unloaded IpCamLink, Init must run again for a kind
    // other than 0.
    if (closeOpened())
        ClientKind = 0;
}

int32_t GetModel(int32_t channel)
{
    // RouteChannel has to be the first operand: until it succeeds, CurFamily still belongs to an
    // earlier call.
    if (!RouteChannel(channel) || CurFamily != dfBt878)
        return -1;
    return caphub::bt878Family().model(CurIndex);
}

int32_t Reset(int32_t channel)
{
    if (!RouteChannel(channel))
        return -1;
    // Handled before the driver path, where driverFamily would give a null pointer for this
    // family.
    if (CurFamily == dfIpCam)
        return caphub::ipCamFamily().reset(CurIndex);
    return driverFamily(CurFamily)->reset(CurIndex);
}

int32_t DigInit(int32_t channel, int32_t mode, int32_t link, int32_t guard, uint8_t flag, int32_t event)
{
    if (!RouteChannel(channel))
        return -1;
    if (CurFamily == dfIpCam)
        return caphub::ipCamFamily().digInit(CurIndex, mode, link, guard, flag, event);
    return driverFamily(CurFamily)->setUp(CurIndex, mode, link, guard, flag, event);
}

int32_t DigReq(int32_t channel, int32_t n, TDigReq* items, int32_t sortByPhase)
{
    if (!RouteChannel(channel))
        return -1;
    if (CurFamily == dfIpCam)
        return caphub::ipCamFamily().digReq(CurIndex, n, items, sortByPhase);
    return driverFamily(CurFamily)->requestList(CurIndex, n, items, sortByPhase);
}

uint8_t GetVideoOut(int32_t channel, TVideoOut* desc, void* pixels)
{
    if (!RouteChannel(channel) || !desc || !pixels)
        return 0;  // nowhere to put a picture: it stays for a call that can take it
    const int32_t family = CurFamily;
    uint8_t got = 0;
    if (family == dfIpCam) {
        caphub::IpCamFamily& ip = caphub::ipCamFamily();
        if (!ip.loaded())
            return 0;
        got = ip.getVideoOut(CurIndex, desc, pixels);
    } else {
        got = driverFamily(family)->fetchFrame(CurIndex, desc, static_cast<uint8_t*>(pixels));
    }
    // With two Bt878 chips, Board 0 of the SAA7134 family becomes channel 2.
    desc->Board += Base[family];  // a delivered descriptor carries the channel
    return got;
}

uint8_t GetVideoOutB(int32_t channel, TVideoOut* desc)
{
    if (!RouteChannel(channel) || CurFamily != dfBt878 || !desc)
        return 0;
    // Board needs no shift here: Bt878 is the first family, so its Base is 0 and device index and
    // channel are the same.
    return caphub::bt878Family().fetchDescriptor(CurIndex, desc);
}

int32_t BufEmpty(int32_t channel, int32_t slot)
{
    if (!RouteChannel(channel))
        return -1;
    // No slot is handed back for an IP channel; the call counts as done.
    if (CurFamily == dfIpCam)
        return 0;
    return driverFamily(CurFamily)->releaseSlot(CurIndex, slot);
}

int32_t GetStatus(int32_t channel, int32_t* out)
{
    if (!RouteChannel(channel))
        return -1;
    if (CurFamily == dfIpCam)
        return caphub::ipCamFamily().getStatus(CurIndex);
    return driverFamily(CurFamily)->status(CurIndex, out);
}

int32_t GetResult(int32_t channel, void* out)
{
    if (!RouteChannel(channel) || CurFamily != dfBt878)
        return -1;
    return caphub::bt878Family().result(CurIndex, out);
}

int32_t BtMessage(int32_t channel, int32_t msg, int32_t* data, int32_t n)
{
    if (!RouteChannel(channel) || CurFamily != dfBt878)
        return -1;
    // The reply word and the error share one result, so a reply of -1 looks like a failed request.
    return caphub::bt878Family().message(CurIndex, msg, data, n);
}

int32_t I2C(int32_t channel, int32_t n, const uint8_t* bytes, int32_t* out)
{
    if (!RouteChannel(channel) || CurFamily != dfBt878)
        return -1;
    // Answers 2 for a null bytes pointer as well as for n outside 1 to 255.
    return caphub::bt878Family().i2c(CurIndex, n, bytes, out);
}

int32_t I2C_ON(int32_t channel, int32_t* out)
{
    if (!RouteChannel(channel) || CurFamily != dfBt878)
        return -1;
    // Blocks the caller for at least 222 ms, the sum of the pauses between the pattern's steps.
    return caphub::bt878Family().i2cOn(CurIndex, out);
}

int32_t I2C_OFF(int32_t channel, int32_t* out)
{
    if (!RouteChannel(channel) || CurFamily != dfBt878)
        return -1;
    // Blocks for at least 254 ms in the same way.
    return caphub::bt878Family().i2cOff(CurIndex, out);
}

// Every export runs its entry under the one guard: an exception never reaches the C caller, which
// gets the entry's error result instead, and the reason goes to the error output.
zel::os::ExportReport report(const char* entry)
{
    return {"CapHub", entry};
}

// Result is deduced from `failed` alone, so the picture entries pass uint8_t(0); a plain 0 would
// make it int.
template <class Result, class Entry, class... Args>
Result guarded(const char* entry, Result failed, Entry run, Args... args)
{
    return zel::os::guardedCall(failed, [&] { return run(args...); }, report(entry));
}

} // namespace

extern "C" {

int32_t DDLLInit(int32_t value)
{
    // __func__ is the export's own name, which the error output then shows.
    return guarded(__func__, 0, Init, value);
}

int32_t DDLLOpen(TDdllOpenInfo* info)
{
    return guarded(__func__, 0, Open, info);
}

void DDLLClose(void)
{
    // Close has no result, so there is no error value to pass.
    zel::os::guardedRun([&] { Close(); }, report(__func__));
}

int32_t DDLLGetModel(int32_t channel)
{
    // Fails with 0, as model() does; 1 would be read as a single-chip board.
    return guarded(__func__, 0, GetModel, channel);
}

int32_t DDLLReset(int32_t channel)
{
    return guarded(__func__, 1, Reset, channel);
}

int32_t DDLLDigInit(int32_t channel, int32_t mode, int32_t link, int32_t guard, uint8_t flag, int32_t event)
{
    return guarded(__func__, 1, DigInit, channel, mode, link, guard, flag, event);
}

int32_t DDLLDigReq(int32_t channel, int32_t n, TDigReq* items, int32_t sortByPhase)
{
    return guarded(__func__, 1, DigReq, channel, n, items, sortByPhase);
}

uint8_t DDLLGetVideoOut(int32_t channel, TVideoOut* desc, void* pixels)
{
    return guarded(__func__, uint8_t(0), GetVideoOut, channel, desc, pixels);
}

uint8_t DDLLGetVideoOutB(int32_t channel, TVideoOut* desc)
{
    return guarded(__func__, uint8_t(0), GetVideoOutB, channel, desc);
}

int32_t DDLLBufEmpty(int32_t channel, int32_t slot)
{
    return guarded(__func__, 1, BufEmpty, channel, slot);
}

int32_t DDLLGetStatus(int32_t channel, int32_t* out)
{
    return guarded(__func__, 1, GetStatus, channel, out);
}

int32_t DDLLGetResult(int32_t channel, void* out)
{
    return guarded(__func__, 1, GetResult, channel, out);
}

int32_t DDLLBtMessage(int32_t channel, int32_t msg, int32_t* data, int32_t n)
{
    // Fails with -1, as message() does, because 1 could be a genuine reply word.
    return guarded(__func__, -1, BtMessage, channel, msg, data, n);
}

int32_t DDLLI2C(int32_t channel, int32_t n, const uint8_t* bytes, int32_t* out)
{
    return guarded(__func__, 1, I2C, channel, n, bytes, out);
}

int32_t DDLLI2C_ON(int32_t channel, int32_t* out)
{
    return guarded(__func__, 1, I2C_ON, channel, out);
}

int32_t DDLLI2C_OFF(int32_t channel, int32_t* out)
{
    return guarded(__func__, 1, I2C_OFF, channel, out);
}

// The same entries under their decorated names, as callers that look them up by name expect.
#define CAPHUB_DECORATED(ret, name, params) ret _##name params __attribute__((alias(#name)));
// Each alias is a second symbol for the same function, such as _DDLLInit for DDLLInit, so the
// guard covers it too. GCC needs the target defined in the same translation unit under its
// unmangled name, so these lines must stay in this file and inside extern "C".
CAPHUB_DECORATED(int32_t, DDLLInit, (int32_t))
CAPHUB_DECORATED(int32_t, DDLLOpen, (TDdllOpenInfo*))
CAPHUB_DECORATED(void, DDLLClose, (void))
CAPHUB_DECORATED(int32_t, DDLLGetModel, (int32_t))
CAPHUB_DECORATED(int32_t, DDLLReset, (int32_t))
CAPHUB_DECORATED(int32_t, DDLLDigInit, (int32_t, int32_t, int32_t, int32_t, uint8_t, int32_t))
CAPHUB_DECORATED(int32_t, DDLLDigReq, (int32_t, int32_t, TDigReq*, int32_t))
CAPHUB_DECORATED(uint8_t, DDLLGetVideoOut, (int32_t, TVideoOut*, void*))
CAPHUB_DECORATED(uint8_t, DDLLGetVideoOutB, (int32_t, TVideoOut*))
CAPHUB_DECORATED(int32_t, DDLLBufEmpty, (int32_t, int32_t))
CAPHUB_DECORATED(int32_t, DDLLGetStatus, (int32_t, int32_t*))
CAPHUB_DECORATED(int32_t, DDLLGetResult, (int32_t, void*))
CAPHUB_DECORATED(int32_t, DDLLBtMessage, (int32_t, int32_t, int32_t*, int32_t))
CAPHUB_DECORATED(int32_t, DDLLI2C, (int32_t, int32_t, const uint8_t*, int32_t*))
CAPHUB_DECORATED(int32_t, DDLLI2C_ON, (int32_t, int32_t*))
CAPHUB_DECORATED(int32_t, DDLLI2C_OFF, (int32_t, int32_t*))
#undef CAPHUB_DECORATED

} // extern "C"
