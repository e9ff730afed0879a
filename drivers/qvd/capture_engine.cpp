// The card's capture engine: chip defaults, the capture switches, slot choice, the interrupt
// routine that hands pictures to the ring, the stall watchdog and the camera switch.
#include <cstring>

#include "drivers/qvd/QvdDeviceSc.h"

namespace qvd {

namespace {

// Registers of the chip.
constexpr uint32_t kTaskControl = 0x004;
constexpr uint32_t kStatusByte = 0x007;
constexpr uint32_t kTaskCondition = 0x040;
constexpr uint32_t kAnalogInCtrl1 = 0x102;
constexpr uint32_t kLumaCtrl = 0x109;
constexpr uint32_t kI2cAttr = 0x180;
constexpr uint32_t kI2cData = 0x181;
constexpr uint32_t kRsPitch0 = 0x208;
constexpr uint32_t kRsControl0 = 0x20C;
constexpr uint32_t kMainCtrl = 0x2A8;
constexpr uint32_t kIrq1 = 0x2C4;
constexpr uint32_t kIrq2 = 0x2C8;
constexpr uint32_t kIrqReport = 0x2CC;
constexpr uint32_t kIrqStatus = 0x2D0;
constexpr uint32_t kFormat = 0x300;

constexpr uint32_t kReportDone = 1u << 0;
constexpr uint32_t kReportBusErrors = (1u << 4) | (1u << 5);
constexpr uint32_t kReportTaskErrors = (1u << 11) | (1u << 12) | (1u << 13);

// ANALOG_IN_CTRL1 for inputs 0-3.
constexpr uint8_t kInputSelect[4] = {0xC3, 0xC2, 0xC0, 0xC1};

// LUMA_CTRL by Filter.
constexpr uint8_t kLumaByFilter[7] = {12, 11, 10, 9, 8, 0, 4};

// The I2C controller's attributes (bits 6-7 of 0x180).
constexpr uint8_t kI2cStart = 0xC0, kI2cContinue = 0x80, kI2cStop = 0x40;
// Reads of the status nibble before the switch gives up even when no watchdog tick comes (a
// switch run from the watchdog itself sees no further tick).
constexpr int kI2cPollLimit = 100000;
constexpr uint32_t kSwitchGiveUpTicks = 10;

struct Reg8 {
    uint16_t reg;
    uint8_t value;
};
struct Reg16 {
    uint16_t reg;
    uint16_t value;
};

constexpr Reg8 kDefaultsHead[] = {{0x006, 0x01}, {0x007, 0x50}, {0x040, 0x07}, {0x041, 0x01}};
constexpr Reg16 kDefaultsScaler[] = {{0x042, 0x001A}, {0x044, 0x0000}, {0x046, 0x02F0}, {0x048, 0x0004},
                                     {0x04A, 0x0010}, {0x04C, 0x02D0}, {0x04E, 0x0013}, {0x054, 0x0000},
                                     {0x056, 0x02CF}, {0x05C, 0x02D0}, {0x058, 0x0018}, {0x05A, 0x0117},
                                     {0x05E, 0x0100}};
constexpr Reg8 kDefaultsDecoder[] = {
    {0x101, 0x48}, {0x102, 0xC3}, {0x103, 0x04}, {0x104, 0x90}, {0x105, 0x90}, {0x106, 0x00}, {0x107, 0x00},
    {0x108, 0x3B}, {0x109, 0x41}, {0x10A, 0x80}, {0x10B, 0x44}, {0x10C, 0x40}, {0x10D, 0x00}, {0x10E, 0x05},
    {0x10F, 0xC0}, {0x110, 0x0A}, {0x111, 0x80}, {0x114, 0x01}, {0x115, 0x15}, {0x116, 0x34}, {0x117, 0x04}};
constexpr Reg8 kDefaultsTwice[] = {{0x118, 0x40}, {0x119, 0x80}, {0x11E, 0x00}, {0x11F, 0x00}};

} // namespace

// ---- chip switches -----------------------------------------------------------------------------

void QvdDeviceSc::LoadChipDefaults() {
    const MemoryRange& r = registers_;
    r.outd(0x000, 0x6004);
    r.outb(kTaskControl, 0x80);
    r.outb(kTaskControl, 0x00);
    for (const Reg8& x : kDefaultsHead)
        r.outb(x.reg, x.value);
    for (const Reg16& x : kDefaultsScaler)
        r.outw(x.reg, x.value);
    r.outb(0x060, 0x01);
    r.outw(0x06C, 0x0400);
    r.outb(0x080, 0x00);
    r.outb(0x081, 0x00);
    r.outw(0x082, 0x0001);
    for (const Reg8& x : kDefaultsDecoder)
        r.outb(x.reg, x.value);
    for (int pass = 0; pass < 2; ++pass)
        for (const Reg8& x : kDefaultsTwice)
            r.outb(x.reg, x.value);
    r.outb(0x192, 0x03);
    r.outd(0x200, 0);
    r.outd(0x204, 0);
    r.outd(0x208, 1440);
    for (uint32_t a = 0x20C; a <= 0x21C; a += 4)
        r.outd(a, 0);
    r.outd(0x2A0, 0x08080808);
    r.outd(0x2A4, 0x01010101);
    r.outd(kMainCtrl, 0xF901);
    for (uint32_t a = 0x2AC; a <= 0x2BC; a += 4)
        r.outd(a, 0);
    r.outw(0x2C0, 0);
    for (uint32_t a = 0x2C4; a <= 0x2D0; a += 4)
        r.outd(a, 0);
    for (uint32_t a = 0x300; a <= 0x305; ++a)
        r.outb(a, 0);
    for (uint32_t a = 0x308; a <= 0x30B; ++a)
        r.outb(a, 0);
    r.outb(0x180, 0x00);
    r.outb(0x181, 0x00);
    r.outb(0x182, 0x00);
    r.outb(0x183, 0xF0);
}

void QvdDeviceSc::InterruptsOn() {
    registers_.outd(kIrq1, 3);
    registers_.outd(kIrq2, 0x383);
}

void QvdDeviceSc::InterruptsOff() {
    registers_.outd(kIrq1, 0);
    registers_.outd(kIrq2, 0);
}

void QvdDeviceSc::DmaStart() {
    const int slot = st_->currentSlot;
    registers_.outd(kRsControl0, uint32_t(pageTables_[slot].busAddress() / 4096) + 0x00F00000);
    registers_.outb(kTaskControl, 0x01);
    ++counters_[kDmaStarts];
}

void QvdDeviceSc::DmaStop() {
    registers_.outw(kTaskControl, 0);
    registers_.outd(kMainCtrl, 0xF901);
}

void QvdDeviceSc::ChipPulse() {
    registers_.outb(kTaskControl, 0x80);
    registers_.outb(kTaskControl, 0x00);
}

void QvdDeviceSc::SelectInput(int input) {
    registers_.outb(kAnalogInCtrl1, kInputSelect[input >= 0 && input < 4 ? input : 0]);
}

void QvdDeviceSc::LoadFormat() {
    const TDigReq& item = *st_->current;
    const bool colour = item.Colour != 0;
    // The request list was checked when it came in; a width of 0 (a cleared item) still must not
    // divide.
    const int width = item.Width > 0 && item.Width <= kMaxWidth ? item.Width : 720;
    const MemoryRange& r = registers_;
    r.outb(kTaskCondition, item.Kind ? 7 : 5);
    r.outb(0x041, 1);
    r.outb(0x060, 1);
    r.outw(0x06C, uint16_t(0xB4000 / width));
    const uint8_t luma = item.Filter < 7 ? kLumaByFilter[item.Filter] : 1;
    r.outb(kLumaCtrl, uint8_t(luma + (colour ? 0x40 : 0x80)));
    r.outb(0x10A, 0x80);
    r.outb(0x10B, 0x40);
    r.outb(0x10C, uint8_t(item.SatU < 512 ? item.SatU / 4 : 127));
    r.outb(0x10E, colour ? 5 : 4);
    r.outb(0x10F, 0xD4);
    r.outd(kRsPitch0, uint32_t(colour ? 2 * width : width));
    r.outd(kMainCtrl, 0xF901);
    r.outb(kFormat, colour ? 0 : 6);
    // Outside Mode 7 the item's Input picks the card's input; in Mode 7 the crosspoint does.
    if (st_->Mode != 7)
        SelectInput(item.Input);
}

bool QvdDeviceSc::ChooseSlot() {
    for (int i = 1; i <= kSlots; ++i) {
        const int k = (st_->currentSlot + i) % kSlots;
        if (st_->slotState[k] == 0) {
            st_->currentSlot = k;
            st_->slotState[k] = 1;
            return true;
        }
    }
    st_->noFreeSlot = true;
    return false;
}

void QvdDeviceSc::FreeSlots() {
    for (int32_t& s : st_->slotState)
        s = 0;
}

void QvdDeviceSc::ZeroRing() { std::memset(ring_, 0, sizeof(TVideoOut) * kRingEntries); }

// ---- the camera switch -------------------------------------------------------------------------

int QvdDeviceSc::SwitchCamera(int camera) {
    const uint8_t chipA = camera > 5 ? 0x96 : 0x90;
    const uint8_t chipB = chipA == 0x96 ? 0x90 : 0x96;
    const uint8_t connect = camera == kDisconnect ? 0x1B : uint8_t(0x19 + (camera % 6) * 32);
    switchStartTick_ = ticks_;
    int result = 0;
    auto send = [&](uint8_t byte, uint8_t attribute) {
        registers_.outb(kI2cData, byte);
        registers_.outb(kI2cAttr, attribute);
        for (int poll = 0; poll < kI2cPollLimit; ++poll) {
            result = registers_.inb(kI2cAttr) & 0x0F;
            if (result == 1 || result > 8 || ticks_ - switchStartTick_ >= kSwitchGiveUpTicks)
                break;
        }
        return result == 1;
    };
    auto transaction = [&](uint8_t chip, uint8_t value) {
        send(chip, kI2cStart) && send(0x00, kI2cContinue) && send(value, kI2cStop);
    };
    transaction(chipA, connect);
    transaction(chipB, 0x1B);
    st_->switchResult = result;
    st_->switchedCamera = camera;
    return result;
}

void QvdDeviceSc::StartCurrentItem() {
    if (st_->Mode == 7) {
        const int want = st_->current->Input >= 0 && st_->current->Input < kSwitchCameras ? st_->current->Input : 0;
        if (want != st_->switchedCamera) {
            // The switch polls the I2C controller: not at interrupt level.
            switchDpc_.queue();
            return;
        }
    }
    LoadFormat();
    if (ChooseSlot())
        DmaStart();
    InterruptsOn();
}

// Dispatch level: switches the crosspoint to the current item's camera, then starts its capture.
void QvdDeviceSc::SwitchDpc() {
    interrupt_.synchronize([this] {
        if (!registers_.isValid() || st_->nA <= 0)
            return;
        const int want = st_->current->Input >= 0 && st_->current->Input < kSwitchCameras ? st_->current->Input : 0;
        SwitchCamera(want);
        LoadFormat();
        if (ChooseSlot())
            DmaStart();
        InterruptsOn();
    });
}

// ---- the interrupt routine ---------------------------------------------------------------------

bool QvdDeviceSc::NoVideoTest(int slot) const {
    const TDigReq& item = *st_->current;
    const uint8_t* picture = slots_[slot].systemAddress();
    const int n = item.LastLine < 256 ? item.LastLine : 256;
    const size_t start = item.Colour ? 1 : 0;
    const size_t step = item.Colour ? 2 * size_t(item.Width) + 2 : size_t(item.Width) + 1;
    for (int i = 0; i < n; i += 2) {
        const size_t at = start + step * size_t(i);
        if (at >= kSlotBytes)
            break;
        if (picture[at] != 1)
            return false;
    }
    return true;
}

void QvdDeviceSc::DeliverFrame() {
    ++counters_[kFramesCompleted];
    DmaStop();
    const uint8_t status = registers_.inb(kStatusByte);
    const int slot = st_->currentSlot;
    const TDigReq& item = *st_->current;
    TVideoOut& e = ring_[st_->writeIndex];
    e.FrameNo = uint32_t(counters_[kFramesCompleted]);
    e.Board = st_->Board;
    e.Mode = st_->Mode;
    e.Tag = item.Tag;
    e.Width = item.Width;
    e.LastLine = item.LastLine;
    e.Colour = item.Colour;
    e.Kind = item.Kind;
    e.FieldMark = int8_t((status >> 4) & 1);
    e.Slot = slot;
    e.Seg[slot] = st_->callerAddress[slot];
    const bool noVideo = NoVideoTest(slot);
    e.NoVideo = noVideo ? 1 : 0;
    e.Time = queryPerformanceCounter();
    if (noVideo) {
        st_->noVideo = false;
    } else if (st_->drop > 0) {
        --st_->drop;
        DmaStart(); // the same slot again
        InterruptsOn();
        return;
    }
    st_->slotState[slot] = 2;
    const int written = st_->writeIndex;
    st_->writeIndex = (st_->writeIndex + 1) % kRingEntries;
    ring_[st_->writeIndex].Ready = 0;
    ring_[written].Ready = 1;
    NextItem();
}

void QvdDeviceSc::NextItem() {
    if (st_->nA > 0) {
        st_->index = (st_->index + 1) % st_->nA;
        *st_->current = st_->listA[st_->index];
        st_->drop = 0;
    }
    StartCurrentItem();
}

bool QvdDeviceSc::CaptureInterrupt() {
    const uint32_t report = registers_.ind(kIrqReport);
    // A shared line: an interrupt without a report bit is another device's.
    if (report == 0)
        return false;
    ++counters_[kInterrupts];
    InterruptsOff();
    registers_.outd(kIrqReport, report);

    if (report & (kReportBusErrors | kReportTaskErrors)) {
        ++counters_[kErrorInterrupts];
        DmaStop();
        st_->slotState[st_->currentSlot] = 0;
        ChipPulse();
        if (report & kReportBusErrors) {
            registers_.outb(0x041, 0x81);
        } else {
            LoadFormat();
        }
        if (ChooseSlot())
            DmaStart();
        InterruptsOn();
        return true;
    }

    const uint32_t status = registers_.ind(kIrqStatus);
    if (status)
        registers_.outd(kIrqStatus, status);
    counters_[kLastIrqStatus] = int32_t(status & 0x0F);
    if (report & kReportDone)
        DeliverFrame();
    else
        InterruptsOn();
    return true;
}

// ---- the stall watchdog ------------------------------------------------------------------------

void QvdDeviceSc::RestartFromFirstItem() {
    DmaStop();
    FreeSlots();
    ChipPulse();
    ++counters_[kWatchdogRestarts];
    *st_->current = st_->listA[0];
    st_->drop = 1;
    ZeroRing();
    FreeSlots();
    st_->noFreeSlot = false;
    st_->nA = st_->ReqCount;
    st_->index = 0;
    st_->writeIndex = 0;
    if (st_->Mode == 7)
        st_->switchedCamera = -1; // switch to the item's camera afresh
    StartCurrentItem();
}

void QvdDeviceSc::StallWatchdog() {
    interrupt_.synchronize([this] {
        ++ticks_;
        if (!registers_.isValid() || !st_)
            return;
        int filled = 0, filling = 0;
        for (int32_t s : st_->slotState) {
            filled += s == 2;
            filling += s == 1;
        }
        if (counters_[kFramesCompleted] == framesAtLastTick_ && filled <= 3 && filling > 0 && st_->ReqCount > 0)
            RestartFromFirstItem();
        framesAtLastTick_ = counters_[kFramesCompleted];
    });
}

} // namespace qvd
