/*
 * Connects the open, close and command calls to the port table, the shared IP camera block and the
 * sender thread. An open checks the record, prepares either a block slot or a serial line, and
 * only on success makes sure the single sender exists. Commands go to the core, whose result
 * decides whether the sender is woken.
 */
#include "zeltele/tele_library.h"

#include "zeltele/tele_encoders.h"

namespace zeltele {

TeleLibrary::TeleLibrary(TeleClock& clock, TelePlatform& platform, bool runSender)
    : clock_(clock), platform_(platform), runSender_(runSender),
      ports_(clock,
             [&platform](int com, const zel::serial::LineSettings& line) {
                 return platform.openLine(com, line);
             }),
      core_(clock, ports_, axis_) {}

TeleLibrary::~TeleLibrary() {
    std::lock_guard lock(senderLock_);
    sender_.reset();
}

int TeleLibrary::open(const TTeleCommand* rec, uint8_t flags) {
    if (rec == nullptr || protocolRow(rec->Protocol) == nullptr || rec->ComPort >= kPortCount)
        return -1;
    // The copy keeps the values just checked in use, even if the caller changes its record during
    // the open.
    const TTeleCommand r = *rec;
    const int result = r.Protocol == kAxis ? openAxisCamera(r) : openSerialCamera(r, flags);
    if (result == 0)
        startSender();
    return result;
}

int TeleLibrary::openAxisCamera(const TTeleCommand& rec) {
    const int slot = AxisSlotIndex(rec.Address, rec.ComPort);
    if (slot >= kAxisSlotCount)
        return -1;
    // The block is mapped at the first Axis open. A failed mapping leaves the base null, so the
    // next open tries again.
    if (axis_.base() == nullptr)
        axis_.set(platform_.mapAxisBlock());
    if (axis_.base() == nullptr)
        return -1;
    core_.cam(rec).AxisSlot = slot;
    return 0;
}

int TeleLibrary::openSerialCamera(const TTeleCommand& rec, uint8_t flags) {
    // The first camera opened on a port sets the line for all cameras on it.
    if (!ports_.open(rec.ComPort, lineSettingsFor(rec)))
        return -1;
    encodeStop(core_, rec);
    encodeLens(core_, rec, tfLensStop);
    switch (rec.Protocol) {
    case kPelcoD:
        core_.cam(rec).OpenFlags = flags;
        break;
    case kPanasonicOld:
    case kPanasonicNew:
        core_.send(rec, panasonicBareFrame("RON:7"));
        clock_.sleepMs(10);
        core_.send(rec, panasonicBareFrame("RLM:0"));
        break;
    case kFastrax: {
        core_.cam(rec).OpenFlags = flags;
        // Library-wide: the last Fastrax camera opened decides the scales for all.
        CamParamRow& row = core_.params().fastrax();
        row.ZoomSteps = 16384;
        // Bit 1 of the flags picks the coarser scale, and the preset code multiplies by it: a
        // quarter turn is 2400 steps with the bit set, 9600 without.
        row.PanSteps = (flags & 2) ? 9600 : 38400;
        row.TiltSteps = (flags & 2) ? 2400 : 9600;
        break;
    }
    default:
        break;
    }
    return 0;
}

int TeleLibrary::close(const TTeleCommand* rec) {
    if (rec != nullptr && rec->ComPort < kPortCount)
        ports_.close(rec->ComPort);
    return 0;
}

int TeleLibrary::writeTele(const TTeleCommand* rec, int32_t code) {
    if (rec == nullptr || rec->ComPort >= kPortCount)
        return 0;
    if (core_.writeTele(*rec, code))
        platform_.setWake();
    return 0;
}

void TeleLibrary::startSender() {
    if (!runSender_)
        return;
    // Under the lock, opens on several threads create one sender between them.
    std::lock_guard lock(senderLock_);
    if (!sender_)
        sender_ = std::make_unique<TTeleThread>(core_, platform_);
}

} // namespace zeltele
