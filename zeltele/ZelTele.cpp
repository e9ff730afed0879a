// The exported functions over the one library instance of the process.
#include "zeltele/ZelTele.h"

#include "platform/os/thread_guard.h"
#include "zeltele/tele_library.h"

namespace {

// Built at load, in this order, and torn down in reverse: the sender thread ends before the
// tables, the lock, the ports and the platform it uses.
zeltele::SteadyTeleClock gClock;
zeltele::MachineTelePlatform gPlatform;
zeltele::TeleLibrary gLibrary(gClock, gPlatform);

const zeltele::CamParamRow* paramRow(int protocol) {
    return gLibrary.core().params().row(protocol);
}

// Every export runs under the one guard: no exception reaches the caller, which gets the entry's
// error result (-1 for a call on a camera, what an unknown protocol gives for the tables), and the
// reason goes to the error output.
template <class Result, class Body> Result guarded(const char* entry, Result failed, Body&& body) {
    return zel::os::guardedCall(failed, std::forward<Body>(body), zel::os::ExportReport{"ZelTele", entry});
}

} // namespace

int ZelCamTele_GetProtocolCount() {
    return guarded(__func__, 0, [] { return zeltele::kProtocolCount; });
}

const char* ZelCamTele_GetProtocolName(int n) {
    return guarded(__func__, "", [&] { return zeltele::protocolNameRow(n); });
}

int ZelCamTele_CamExtraMode(int protocol) {
    return guarded(__func__, 0, [&] {
        const zeltele::CamParamRow* row = paramRow(protocol);
        return row && row->ExtraMode ? 1 : 0;
    });
}

int ZelCamTele_Cam_SizeCCD(int protocol) {
    return guarded(__func__, 0, [&] {
        const zeltele::CamParamRow* row = paramRow(protocol);
        return row ? row->SizeCCD : 0;
    });
}

int ZelCamTele_Cam_f(int protocol) {
    return guarded(__func__, 0, [&] {
        const zeltele::CamParamRow* row = paramRow(protocol);
        return row ? row->FocalF : 0;
    });
}

int ZelCamTele_Open(TTeleCommand* rec, int, uint8_t flags) {
    return guarded(__func__, -1, [&] { return gLibrary.open(rec, flags); });
}

int ZelCamTele_Close(TTeleCommand* rec) {
    return guarded(__func__, -1, [&] { return gLibrary.close(rec); });
}

int ZelCamTele_WriteTele(TTeleCommand* rec, TZelTeleFunction code) {
    return guarded(__func__, -1, [&] { return gLibrary.writeTele(rec, code); });
}
