// The exported functions over the one library instance of the process.
#include "zeltele/ZelTele.h"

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

} // namespace

int ZelCamTele_GetProtocolCount() {
    return zeltele::kProtocolCount;
}

const char* ZelCamTele_GetProtocolName(int n) {
    return zeltele::protocolNameRow(n);
}

int ZelCamTele_CamExtraMode(int protocol) {
    const zeltele::CamParamRow* row = paramRow(protocol);
    return row && row->ExtraMode ? 1 : 0;
}

int ZelCamTele_Cam_SizeCCD(int protocol) {
    const zeltele::CamParamRow* row = paramRow(protocol);
    return row ? row->SizeCCD : 0;
}

int ZelCamTele_Cam_f(int protocol) {
    const zeltele::CamParamRow* row = paramRow(protocol);
    return row ? row->FocalF : 0;
}

int ZelCamTele_Open(TTeleCommand* rec, int, uint8_t flags) {
    return gLibrary.open(rec, flags);
}

int ZelCamTele_Close(TTeleCommand* rec) {
    return gLibrary.close(rec);
}

int ZelCamTele_WriteTele(TTeleCommand* rec, TZelTeleFunction code) {
    return gLibrary.writeTele(rec, code);
}
