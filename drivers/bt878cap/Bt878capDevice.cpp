// Bt878cap device: construction, Plug and Play, open and close with the mapping of the capture
// memory into the opener, the request queue and the request handlers.
#include "drivers/bt878cap/Bt878capDevice.h"

#include <cstring>
#include <new>

#include "common/TBufEmptyReq.h"
#include "common/TBufferMap.h"
#include "common/TDdllStatus.h"
#include "common/TDigInit.h"
#include "common/TDigReqList.h"
#include "common/TI2CReq.h"
#include "common/TOutListReq.h"
#include "common/TRegReq.h"
#include "common/bt878_ioctl.h"

namespace bt878cap {

namespace {

// The codes passed to the base class as its range lie 4 apart, from 0x222000 to 0x222028, because
// the function number sits above two method bits.
constexpr uint32_t kFirstCode = BT878CAP_IOCTL_READRG;
constexpr uint32_t kLastCode = BT878CAP_IOCTL_I2C;

// A failed allocation is not thrown but counted in notReady and answered with null; the handlers
// test that count before they use the arrays. No constructor runs, so T has to be usable as zeroed
// bytes.
template <class T>
T* poolArray(size_t count, uint32_t& notReady) {
    void* p = allocatePool(PoolType::NonPaged, sizeof(T) * count, kPoolTag);
    if (!p) {
        ++notReady;
        return nullptr;
    }
    return static_cast<T*>(p); // the pool hands out zeroed memory
}

} // namespace

// The constructor has no status to return, so each failure only raises notReady_. The device
// object then still exists and answers INIT, DIG_REQ, RESERVE1 and I2C with kReplyNotReady, and
// Create maps nothing.
Bt878capDevice::Bt878capDevice(DeviceObject& object, PhysicalDevice& pdo, uint32_t unit, Bt878capDriver& driver)
    : QueuedDevice(object, pdo, trace(), "Bt878capDevice", kFirstCode, kLastCode), unit_(unit), driver_(driver) {
    trace().trace("Entering Bt878capDevice::Bt878capDevice (constructor)\n");

    // Adapter 1 and the page that holds the capture program.
    DeviceDescription d1;
    d1.maximumLength = kRiscPageBytes;
    if (!NT_SUCCESS(adapter1_.initialize(d1)) || !NT_SUCCESS(riscPage_.allocate(adapter1_, kRiscPageBytes)))
        ++notReady_;
    // Adapter 2 and the 36 picture segments, slot by slot.
    DeviceDescription d2;
    // The 36 segments are four slots of nine, 65536 bytes each, so the adapter is described for
    // 2,359,296 bytes in all.
    d2.maximumLength = kSegments * kSegmentBytes;
    if (!NT_SUCCESS(adapter2_.initialize(d2))) {
        ++notReady_;
    } else {
        for (auto& seg : segments_)
            if (!NT_SUCCESS(seg.allocate(adapter2_, kSegmentBytes)))
                ++notReady_;
    }

    // Unlike the records below, the state is built with placement new, so the destructor has to
    // call ~CaptureState itself before it gives the block back.
    void* block = allocatePool(PoolType::NonPaged, kCaptureStateBytes, kPoolTag);
    if (block)
        st_ = new (block) CaptureState();
    else
        ++notReady_;
    cur_ = poolArray<TDigReq>(1, notReady_);
    scratch_ = poolArray<TDigReq>(1, notReady_);
    // One allocation holds both request lists: listB_ points at its second half. That is why only
    // listA_ is freed in the destructor.
    listA_ = poolArray<TDigReq>(2 * kListItems, notReady_);
    if (listA_)
        listB_ = listA_ + kListItems;
    ring_ = poolArray<TVideoOut>(zel::capture::kOutputRingEntries, notReady_);
    if (st_) {
        st_->Mode = 1;
        for (auto& r : st_->relayTable)
            r = -1;
        st_->nB = -1;
        st_->w = 0;
        st_->curSlot = 0;
    }
    port_ = std::make_shared<SwitchPort>();

    int64_t frequency = 0;
    queryPerformanceCounter(&frequency);
    ticksPerFrame_ = frequency / 25;
    ticksPerField_ = (frequency / 25) / 2;
    ticksPerLine_ = (frequency / 25) / 625;
    dpc_->initialize([this] { CaptureDpc(); });
}

// The order matters: first the interrupt, the worker and the deferred call are stopped, since all
// three run code of this object, and only then are the registers, views, buffers and pool blocks
// they may use taken away. run_ is cleared before the wake so that a worker released by it finds
// the flag already false.
Bt878capDevice::~Bt878capDevice() {
    trace().trace("Entering Bt878capDevice::~Bt878capDevice() (destructor)\n");
    interrupt_.disconnect();
    run_ = false;
    port_->wake.set();
    worker_.join();
    dpc_.reset(); // dequeued, and a call still running has returned
    serial_.reset();
    // Nothing of this device stays reachable through the device table.
    for (int u = 0; u < kMaxUnits; ++u)
        driver_.leave(u, port_.get());
    registers_.invalidate();
    // The views show the pages of riscPage_ and segments_ to the opener, so they are unmapped
    // before those buffers are freed.
    views_.unmapAll();
    serial_.reset();
    std::atomic_store(&event_, std::shared_ptr<UserEvent>());
    for (auto& seg : segments_)
        seg.free();
    riscPage_.free();
    if (st_) {
        st_->~CaptureState();
        freePool(st_);
    }
    freePool(cur_);
    freePool(scratch_);
    freePool(listA_);
    freePool(ring_);
}

// The order is a contract: the program page has view index 0 and segment k has index 1 + k. Create
// and the RESERVE3 handler ask views_ for addresses by these numbers.
std::vector<CommonBuffer*> Bt878capDevice::viewedBuffers() {
    std::vector<CommonBuffer*> buffers{&riscPage_};
    for (CommonBuffer& seg : segments_)
        buffers.push_back(&seg);
    return buffers;
}

// ---- open and close ---------------------------------------------------------------------------

NTSTATUS Bt878capDevice::Create(Irp& irp) {
    trace().trace("Entering Bt878capDevice::Create, ", irp);
    NTSTATUS status = STATUS_SUCCESS;
    // Create and Close both hold this lock to their end, so a close cannot slip in between mapping
    // the memory and noting its addresses.
    std::lock_guard open(views_.lock());
    if (!notReady_)
        status = views_.open();
    if (!notReady_ && NT_SUCCESS(status)) {
        std::array<uint32_t, kSegments> seg{};
        for (int k = 0; k < kSegments; ++k)
            seg[k] = views_.userAddress(1 + size_t(k));
        // Every successful open, also a second one, replaces callerSeg_ and, when the registers
        // are mapped, resets the chip and ends a running capture. INIT has to follow before
        // capturing is set again.
        interrupt_.synchronize([&] {
            callerSeg_ = seg;
            if (!registers_.isValid())
                return;
            registers_.outb(0x07C, 0xF0); // SRESET
            InitChipRegisters();
            DisableChipInterrupts();
            StopDma();
            // A four-chip board echoes GPIO bit 6 on bit 5.
            registers_.outb(0x200, 0x40);
            // The mask keeps bits 5 and 6. Reading 0x60 after writing 0x40 shows that bit 5
            // followed bit 6; reading 0 after writing 0 rules out a bit 5 that is simply stuck
            // high. Only both together give Model 4, anything else gives 1.
            const uint32_t a = registers_.ind(0x200) & 0x60;
            registers_.outb(0x200, 0x00);
            const uint32_t b = registers_.ind(0x200) & 0x60;
            st_->Model = (a == 0x60 && b == 0) ? 4 : 1;
            // The chip was reset: whatever ran before stops here.
            st_->capturing = false;
        });
    }
    trace().trace("Bt878capDevice::Create Status " + std::to_string(status) + "\n");
    irp.complete(status, 0);
    return status;
}

NTSTATUS Bt878capDevice::Close(Irp& irp) {
    trace().trace("Entering Bt878capDevice::Close, ", irp);
    NTSTATUS status = STATUS_SUCCESS;
    std::lock_guard open(views_.lock());
    if (!notReady_) {
        interrupt_.synchronize([&] {
            if (registers_.isValid()) {
                DisableChipInterrupts();
                StopDma();
            }
            st_->capturing = false;
            // The count is read before views_.close() below, so 1 means that this is the last
            // opener. The addresses are wiped then, as they point into a mapping that is about to
            // go.
            if (views_.opens() == 1)
                std::fill(std::begin(callerSeg_), std::end(callerSeg_), 0u);
        });
        // INIT takes a new event only while none is held, so the old one is dropped here;
        // otherwise the next opener's event would be ignored.
        eventMarked_ = false;
        std::atomic_store(&event_, std::shared_ptr<UserEvent>());
        views_.close();
    }
    trace().trace("Bt878capDevice::Close Status " + std::to_string(status) + "\n");
    irp.complete(status, 0);
    return status;
}

NTSTATUS Bt878capDevice::InternalDeviceControl(Irp& irp) {
    trace().trace("Entering Bt878capDevice::Internal Device Control, ", irp);
    irp.complete(STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
}

// ---- Plug and Play and power -------------------------------------------------------------------

NTSTATUS Bt878capDevice::OnStartDevice(Irp& irp) {
    trace().trace("Entering Bt878capDevice::OnStartDevice\n");
    irp.information() = 0;
    // Both the register window and the interrupt line must have been assigned; this is checked
    // before the device is touched.
    const ResourceList* resources = irp.allocatedResourcesTranslated();
    if (!resources || !resources->firstMemory() || !resources->firstInterrupt())
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = registers_.initialize(resources->firstMemory()->start, resources->firstMemory()->length);
    if (!NT_SUCCESS(status))
        return status;
    // The chip is silenced before the handler is connected, so that nothing left over from earlier
    // calls CaptureInterrupt during the start.
    interrupt_.synchronize([&] {
        DisableChipInterrupts();
        registers_.outd(0x100, 0xFFFFFFFF);
    });
    status = interrupt_.connect(*resources->firstInterrupt(), [this] { return CaptureInterrupt(); });
    if (!NT_SUCCESS(status)) {
        interrupt_.disconnect();
        return status;
    }
    // Requests left from an earlier run are dropped and run_ is raised before the thread starts,
    // because the thread may look at them at once. If it cannot start, run_ falls back to false
    // and OnStopDevice has nothing to join.
    closeRequest_ = false;
    openRequest_ = false;
    run_ = true;
    if (!NT_SUCCESS(worker_.start([this] { SwitcherThread(); })))
        run_ = false;
    return status;
}

NTSTATUS Bt878capDevice::OnStopDevice(Irp&) {
    trace().trace("Entering Bt878capDevice::OnStopDevice\n");
    // The exchange lets just one caller see true, so the worker is joined once even if the device
    // is stopped twice or was never started.
    if (run_.exchange(false)) {
        port_->wake.set();
        worker_.join();
    }
    interrupt_.disconnect();
    return STATUS_SUCCESS;
}

NTSTATUS Bt878capDevice::OnRemoveDevice(Irp&) {
    trace().trace("Entering Bt878capDevice::OnRemoveDevice\n");
    interrupt_.disconnect();
    for (int u = 0; u < kMaxUnits; ++u)
        driver_.leave(u, port_.get());
    return STATUS_SUCCESS;
}

NTSTATUS Bt878capDevice::OnDevicePowerUp(Irp&) {
    trace().trace("Entering Pm7Device::OnDevicePowerUp\n");
    return STATUS_SUCCESS;
}

NTSTATUS Bt878capDevice::OnDeviceSleep(Irp&) {
    trace().trace("Entering Pm7Device::OnDeviceSleep\n");
    return STATUS_SUCCESS;
}

// ---- the queue ---------------------------------------------------------------------------------

void Bt878capDevice::dispatchControl(Irp& irp) {
    switch (irp.ioControlCode()) {
    case BT878CAP_IOCTL_READRG: Serial_BT878CAP_IOCTL_READRG_Handler(irp); return;
    case BT878CAP_IOCTL_WRITERG: Serial_BT878CAP_IOCTL_WRITERG_Handler(irp); return;
    case BT878CAP_IOCTL_INIT: Serial_BT878CAP_IOCTL_INIT_Handler(irp); return;
    case BT878CAP_IOCTL_DIG_REQ: Serial_BT878CAP_IOCTL_DIG_REQ_Handler(irp); return;
    case BT878CAP_IOCTL_OUTLIST: Serial_BT878CAP_IOCTL_OUTLIST_Handler(irp); return;
    case BT878CAP_IOCTL_GETSTATUS: Serial_BT878CAP_IOCTL_GETSTATUS_Handler(irp); return;
    case BT878CAP_IOCTL_GETRESULT: Serial_BT878CAP_IOCTL_GETRESULT_Handler(irp); return;
    case BT878CAP_IOCTL_RESERVE1: Serial_BT878CAP_IOCTL_RESERVE1_Handler(irp); return;
    case BT878CAP_IOCTL_RESERVE2: Serial_BT878CAP_IOCTL_RESERVE2_Handler(irp); return;
    case BT878CAP_IOCTL_RESERVE3: Serial_BT878CAP_IOCTL_RESERVE3_Handler(irp); return;
    case BT878CAP_IOCTL_I2C: Serial_BT878CAP_IOCTL_I2C_Handler(irp); return;
    default: finish(irp, STATUS_INVALID_PARAMETER, 0); return;
    }
}

// Every handler first makes sure the caller's record and the reply fit (fits): a request too
// short for either is refused with STATUS_INVALID_PARAMETER and changes nothing.

void Bt878capDevice::Serial_BT878CAP_IOCTL_READRG_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_READRG_Handler, ", irp);
    if (!fits(irp, sizeof(TRegReq), sizeof(TRegReq)))
        return;
    // The request is copied out because the reply goes back through the same buffer.
    TRegReq req = readAt<TRegReq>(irp.systemBuffer(), 0);
    bool ok = false;
    // The range check and the access share one stay under the interrupt lock, so the capture
    // interrupt cannot come between them. A register outside the window fails the whole request
    // with no reply bytes.
    interrupt_.synchronize([&] {
        ok = registerInside(req.Reg);
        if (ok)
            req.Value = readRegister(req.Reg);
    });
    if (!ok)
        return finish(irp, STATUS_INVALID_PARAMETER, 0);
    std::memcpy(irp.systemBuffer(), &req, sizeof req);
    finish(irp, STATUS_SUCCESS, sizeof req);
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_WRITERG_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_WRITERG_Handler, ", irp);
    if (!fits(irp, sizeof(TRegReq), sizeof(TRegReq)))
        return;
    TRegReq req = readAt<TRegReq>(irp.systemBuffer(), 0);
    bool ok = false;
    interrupt_.synchronize([&] {
        ok = registerInside(req.Reg);
        // The reply carries what writeRegister returns, which need not be the value the caller
        // sent.
        if (ok)
            req.Value = writeRegister(req.Reg, req.Value);
    });
    if (!ok)
        return finish(irp, STATUS_INVALID_PARAMETER, 0);
    std::memcpy(irp.systemBuffer(), &req, sizeof req);
    finish(irp, STATUS_SUCCESS, sizeof req);
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_INIT_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_INIT_Handler, ", irp);
    // Only the part before Reserved is required, so a caller may leave the tail out; initLocked
    // fills it with zeros.
    if (!fits(irp, offsetof(TDigInit, Reserved), 4))
        return;
    const uint8_t* in = irp.systemBuffer();
    uint32_t status = zel::capture::kReplyDone;
    // A wrong board or a device that is not ready is told in the reply word, while the request
    // itself completes with STATUS_SUCCESS. Callers therefore have to look at both.
    if (readAt<int32_t>(in, offsetof(TDigInit, Board)) != int32_t(unit_))
        status = zel::capture::kReplyWrongBoard;
    else if (notReady_)
        status = zel::capture::kReplyNotReady;
    else
        status = initLocked(in);
    std::memcpy(irp.systemBuffer(), &status, 4);
    finish(irp, STATUS_SUCCESS, 4);
}

// INIT for this device, board and readiness checked.
uint32_t Bt878capDevice::initLocked(const uint8_t* in) {
    const TDigInit init = [&] {
        TDigInit r{};
        std::memcpy(&r, in, offsetof(TDigInit, Reserved));
        return r;
    }();
    bool wakeWorker = false;
    // The event is referenced outside the interrupt lock (the resolver may take locks of its own).
    std::shared_ptr<UserEvent> newEvent;
    // An event already held is kept: a second INIT without a Close in between goes on with the
    // first event. The test is repeated under the lock before the new one is stored.
    if (init.Mode != 0 && !std::atomic_load(&event_))
        newEvent = referenceUserEvent(init.Event);
    interrupt_.synchronize([&] {
        CaptureState& s = *st_;
        // A running capture is ended first, whatever the new mode is. In modes 4 to 6 the worker
        // is also asked to close, which is only flagged here, as the lock is held.
        if (s.capturing) {
            s.capturing = false;
            if (s.Mode >= 4 && s.Mode <= 6) {
                closeRequest_ = true;
                wakeWorker = true;
            }
            s.keepAliveEnabled = false;
        }
        // Mode 0 is a plain stop: the lists, the ring and the old Mode stay as they are, and the
        // reply is still kReplyDone.
        if (init.Mode == 0)
            return;
        s.serialLinkBoard = s.i2cLinkBoard = -1;
        *serialReply_ = -1;
        std::fill(std::begin(s.Counters), std::end(s.Counters), 0);
        s.ProbeFlags = 0;
        s.vsyncCount = 0;
        s.fifoErrors = 0;
        s.start = s.skipOnce = s.waitingForSwitch = s.inPlace = s.sameNext = false;
        s.dmaJustStarted = s.noFreeSlot = false;
        s.walkOutput = s.walkChip = 0;
        s.walkToggle = false;
        s.monitorOutput = 7;
        s.scanStep = false;
        s.i2cCount = 0;
        s.switchingOutput = -1;
        s.nA = 0;
        s.nB = -1;
        s.listIndex = 0;
        s.w = 0;
        // OUTLIST hands out entries whose Ready is 1, so clearing the ring keeps pictures of the
        // previous set-up from reaching the caller.
        std::memset(static_cast<void*>(ring_), 0, sizeof(TVideoOut) * zel::capture::kOutputRingEntries);
        s.phase = 0;
        s.curSlot = 0;
        std::fill(std::begin(s.timeouts), std::end(s.timeouts), 0);
        std::fill(std::begin(s.repeatCount), std::end(s.repeatCount), 0);
        std::fill(std::begin(s.lastMeasTime), std::end(s.lastMeasTime), 0);
        std::fill(std::begin(s.inputPhase), std::end(s.inputPhase), 0);

        s.Board = init.Board;
        s.Mode = init.Mode;
        s.linkMinusOne = int32_t(uint32_t(init.Link) - 1u); // wraps, as the 32-bit word does
        s.keepAliveEnabled = init.WdGuard == zel::capture::kWdGuardValue;
        s.AdcFlag = init.AdcFlag ? 1 : 0;
        if (newEvent && !std::atomic_load(&event_))
            std::atomic_store(&event_, newEvent);

        const int64_t now = queryPerformanceCounter();
        // 500 fields at 50 a second put the deadline ten seconds ahead. Each OUTLIST request that
        // gets past its length check moves it on by the same span.
        s.keepAliveDeadline = now + 500 * ticksPerField_;
        s.lastI2cDone = now;

        if (registers_.isValid()) {
            DisableChipInterrupts();
            StopDma();
        }
        // Zero marks a slot as free; OUTLIST's release and RESERVE1 write the same value for a
        // single slot.
        for (auto& slot : s.SlotState)
            slot = 0;
        // All eight outputs start without a request (-1) and with nothing pending. Their cameras
        // repeat in fours: outputs 0 to 3 and 4 to 7 both get 0 to 3.
        for (int k = 0; k < 8; ++k) {
            port_->outputRequest[k] = -1;
            port_->outputPending[k] = 0;
            port_->outputSwitching[k] = 0;
            s.connectedChip[k] = 0;
            s.refreshChip[k] = -1;
            s.outputCamera[k] = k % 4;
        }

        // Fills i2cWords from the top down and leaves index 0 unused. For four words a, b, c, d it
        // stores a at 4, b at 3, c at 2 and d at 1, sets i2cCount to 4 and sends a; the other
        // three are only stored here. Without registers nothing is sent, but the count is still
        // set.
        auto loadWords = [&](std::initializer_list<uint32_t> words) {
            // Sent in the order listed: the highest-numbered word goes first.
            int i = int(words.size());
            for (uint32_t word : words)
                s.i2cWords[i--] = word;
            s.i2cCount = int(words.size());
            if (registers_.isValid())
                writeI2c(s.i2cWords[s.i2cCount]);
        };
        switch (s.Mode) {
        case 4:
        case 5:
        case 6:
            driver_.enter(unit_, port_);
            for (int n = 0; n < 4; ++n) {
                port_->serialRequest[n] = -1;
                port_->serialPending[n] = 0;
            }
            // The worker is only flagged here; its wake follows once the interrupt lock has been
            // released.
            openRequest_ = true;
            wakeWorker = true;
            break;
        case 8:
            // Link packs two numbers, the board in the low byte and the channel above it: 0x0203
            // means board 3, channel 2. Modes 9, 12 and 19 below split it the same way.
            s.serialLinkBoard = init.Link & 0xFF;
            s.serialLinkChannel = init.Link >> 8;
            break;
        case 9:
        case 12:
        case 19:
            s.i2cLinkBoard = init.Link & 0xFF;
            s.i2cLinkChannel = init.Link >> 8;
            break;
        case 7:
        case 10:
            driver_.enter(unit_, port_);
            loadWords({0x90001B87, 0x96001B87, 0x94001B87, 0x92001B87, 0x90201B87, 0x96201B87, 0x94201B87,
                       0x92201B87});
            // This overrides the neutral values set above: output k asks for input k and is marked
            // pending, so all eight are due to be switched after the set-up.
            for (int k = 0; k < 8; ++k) {
                port_->outputRequest[k] = k;
                port_->outputPending[k] = 1;
            }
            break;
        case 11:
        case 13:
            driver_.enter(unit_, port_);
            for (auto& r : s.relayTable)
                r = -1;
            loadWords({0x00000087});
            break;
        case 17:
        case 20:
            driver_.enter(unit_, port_);
            loadWords({0x02600083, 0x02400083, 0x02200083, 0x02000083});
            break;
        case 2:
            // The device at 0x62 is probed once per set-up.
            loadWords({0x62000083});
            break;
        default: break;
        }
        // Capture starts last, when the state above is complete, and capturing is set before the
        // interrupts are enabled, so the first one already finds it true. Without registers the
        // settings are kept but capture stays off.
        if (registers_.isValid()) {
            LoadRiscStart();
            s.capturing = true;
            EnableChipInterrupts();
        }
    });
    if (wakeWorker)
        port_->wake.set();
    return zel::capture::kReplyDone;
}

// What the capture path relies on in an item: tables of 1024 entries, a positive width the
// scaler can make whose line fits the 2048-byte stride, lines inside the chip's window, and in the
// modes that switch the chip's multiplexer an input it has. A parity other than 0, 1 or negative
// would be rejected at every field, and a kind other than 0-2 would leave slots held by the
// caller; both would stall the list for good.
bool Bt878capDevice::itemAcceptable(const TDigReq& item, int32_t mode) const {
    // Tag is compared as an unsigned number, so one test bounds it, while Input is signed and
    // needs both ends checked.
    if (item.Tag >= uint32_t(kInputTable) || item.Input < 0 || item.Input >= kInputTable)
        return false;
    if ((mode == 2 || mode == 3) && item.Input >= kChipInputs)
        return false;
    if (item.Parity > 1 || item.Kind > 2)
        return false;
    if (item.Width <= 0 || item.LastLine < 0 || item.LastLine > kMaxLastLine)
        return false;
    // A colour width is first cut to its limit and then counted at two bytes a pixel, so 720
    // pixels need 1440 bytes of the line. The 64-bit type keeps the doubling from overflowing.
    const int64_t width = item.Colour ? std::min(item.Width, kColourWidthLimit) : item.Width;
    return width <= kMaxWidth && width * (item.Colour ? 2 : 1) <= kMaxLineBytes;
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_DIG_REQ_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_DIG_REQ_Handler, ", irp);
    // Only the head is required at first, since the full length depends on the Count in it.
    if (!fits(irp, kDigReqListItemsOffset, 4))
        return;
    const uint8_t* in = irp.systemBuffer();
    const TDigReqListHead head = readAt<TDigReqListHead>(in, 0);
    uint32_t status = zel::capture::kReplyDone;
    if (head.Board != unit_) {
        status = zel::capture::kReplyWrongBoard;
    } else if (notReady_) {
        status = zel::capture::kReplyNotReady;
    } else if (irp.inputBufferLength() < DigReqListBytes(head.Count)) {
        // Each item takes 40 bytes and the rest of the record 6, so a list of 3 needs 126. A
        // shorter buffer fails the request itself, unlike the errors told in the reply word.
        finish(irp, STATUS_INVALID_PARAMETER, 0);
        return;
    } else {
        const int32_t mode = interrupt_.synchronize([&] { return st_->Mode; });
        // One bad item refuses the whole list: the loop stops at it, and the list stored before
        // stays in force.
        for (int i = 0; i < head.Count && status == zel::capture::kReplyDone; ++i)
            if (!itemAcceptable(readAt<TDigReq>(in, kDigReqListItemsOffset + i * sizeof(TDigReq)), mode))
                status = zel::capture::kReplySlotOutOfRange;
    }
    if (status == zel::capture::kReplyDone) {
        // Items, count and sort flag change under one lock, so the interrupt side cannot see a
        // half-copied list. The items go to listB_ only, replacing whatever an earlier request
        // left there; listA_ is not touched.
        interrupt_.synchronize([&] {
            CaptureState& s = *st_;
            s.ReqCount = head.Count;
            std::memcpy(static_cast<void*>(listB_), in + kDigReqListItemsOffset, head.Count * sizeof(TDigReq));
            s.nB = head.Count;
            s.SortByPhase = readAt<int32_t>(in, DigReqListSortOffset(head.Count));
        });
    }
    std::memcpy(irp.systemBuffer(), &status, 4);
    finish(irp, STATUS_SUCCESS, 4);
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_OUTLIST_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_OUTLIST_Handler, ", irp);
    // Room for the full 105 bytes is demanded even though an empty answer takes 1, because whether
    // a picture is ready is known only later.
    if (!fits(irp, 4, zel::capture::kOutListFullBytes))
        return;
    const TOutListReq req = [&] {
        TOutListReq r{};
        std::memcpy(&r, irp.systemBuffer(), 4);
        return r;
    }();
    uint8_t* out = irp.systemBuffer();
    int entry = -1;
    const bool ours = req.Board == unit_ && !notReady_;
    interrupt_.synchronize([&] {
        if (ours) {
            CaptureState& s = *st_;
            // The release comes before the search, so one call can give a slot back and fetch the
            // next picture. A slot number of 4 or more is ignored without an error.
            if (req.Release == 1 && req.Slot < 4)
                s.SlotState[req.Slot] = 0;
            // Six of the eight entries are tried, starting two after w: with w at 5 the order is
            // 7, 0, 1, 2, 3, 4, and entries 5 and 6 are left out.
            for (int i = 2; i < 8; ++i) {
                const int e = (s.w + i) % 8;
                if (ring_[e].Ready == 1) {
                    entry = e;
                    // The copy and the clearing of Ready share the lock, so an entry is handed out
                    // once. Byte 0 is left for the entry number, and the record fills the 104
                    // bytes after it.
                    std::memcpy(out + 1, &ring_[e], sizeof(TVideoOut));
                    ring_[e].Ready = 0;
                    break;
                }
            }
        }
        if (st_)
            st_->keepAliveDeadline = queryPerformanceCounter() + 500 * ticksPerField_;
    });
    out[0] = entry < 0 ? zel::capture::kOutListNone : uint8_t(entry);
    finish(irp, STATUS_SUCCESS, entry < 0 ? zel::capture::kOutListEmptyBytes : zel::capture::kOutListFullBytes);
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_GETSTATUS_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_GETSTATUS_Handler, ", irp);
    if (!fits(irp, 0, zel::capture::kBtStatusBytes))
        return;
    TDdllStatus status{};
    // This request is answered even when the constructor failed: without a state block it reports
    // Mode 1 and Model 1, the rest zero. ring_ has its own test because it was allocated
    // separately.
    if (st_) {
        interrupt_.synchronize([&] {
            const CaptureState& s = *st_;
            std::memcpy(status.Counters, s.Counters, sizeof status.Counters);
            std::memcpy(status.SlotState, s.SlotState, sizeof status.SlotState);
            if (ring_)
                for (int e = 0; e < 8; ++e)
                    status.EntryReady[e] = ring_[e].Ready;
            status.Board = s.Board;
            status.Mode = s.Mode;
            status.Model = s.Model;
            status.ReqCount = s.ReqCount;
            status.ProbeFlags = s.ProbeFlags;
        });
    } else {
        status.Mode = 1;
        status.Model = 1;
    }
    status.Version = zel::capture::kBt878capVersion;
    std::memcpy(irp.systemBuffer(), &status, sizeof status);
    finish(irp, STATUS_SUCCESS, sizeof status);
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_GETRESULT_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_GETRESULT_Handler, ", irp);
    if (!fits(irp, 0, zel::capture::kBtResultBytes))
        return;
    // The table belongs to the driver and not to this device, so neither the board nor notReady_
    // is checked.
    std::memcpy(irp.systemBuffer(), driver_.ResultTable.data(), zel::capture::kBtResultBytes);
    finish(irp, STATUS_SUCCESS, zel::capture::kBtResultBytes);
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_RESERVE1_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_RESERVE1_Handler, ", irp);
    if (!fits(irp, 2, 1))
        return;
    const TBufEmptyReq req = [&] {
        TBufEmptyReq r{};
        std::memcpy(&r, irp.systemBuffer(), 2);
        return r;
    }();
    uint8_t status = zel::capture::kReplyDone;
    if (req.Board != unit_)
        status = zel::capture::kReplyWrongBoard;
    else if (notReady_)
        status = zel::capture::kReplyNotReady;
    else if (req.Slot > 3)
        status = zel::capture::kReplySlotOutOfRange;
    else
        interrupt_.synchronize([&] { st_->SlotState[req.Slot] = 0; });
    irp.systemBuffer()[0] = status;
    finish(irp, STATUS_SUCCESS, 1);
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_RESERVE2_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_RESERVE2 Handler, ", irp);
    if (!fits(irp, 0, 4))
        return;
    // No minimum input was demanded above, so boardMessage gets the real length to judge the
    // message by. Its result then overwrites the start of the same buffer.
    const int32_t reply = boardMessage(irp.systemBuffer(), irp.inputBufferLength());
    std::memcpy(irp.systemBuffer(), &reply, 4);
    finish(irp, STATUS_SUCCESS, 4);
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_RESERVE3_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_RESERVE3_Handler, ", irp);
    if (!fits(irp, 0, sizeof(TBufferMap)))
        return;
    TBufferMap map{};
    // Create and Close change callerSeg_ under the interrupt lock, so it is read under it too. The
    // segments below are allocated in the constructor and freed in the destructor, and need no
    // lock here.
    interrupt_.synchronize([&] {
        for (int k = 0; k < kSegments; ++k)
            map.UserSeg[k] = callerSeg_[k];
    });
    for (int k = 0; k < kSegments; ++k) {
        // System addresses are 64-bit here: the record keeps their low half.
        map.KernelSeg[k] = uint32_t(reinterpret_cast<uintptr_t>(segments_[k].systemAddress()));
        map.PhysSeg[k] = segments_[k].busAddress();
    }
    map.RiscUser = views_.userAddress(0);
    map.RiscKernel = uint32_t(reinterpret_cast<uintptr_t>(riscPage_.systemAddress()));
    // Without a valid page there is no bus address to report, and the caller gets this fixed
    // pattern instead.
    map.RiscPhys = riscPage_.valid() ? riscPage_.busAddress() : 0xAAAAAAAA55555555ull;
    std::memcpy(irp.systemBuffer(), &map, sizeof map);
    finish(irp, STATUS_SUCCESS, sizeof map);
}

void Bt878capDevice::Serial_BT878CAP_IOCTL_I2C_Handler(Irp& irp) {
    trace().trace("Entering Serial_BT878CAP_IOCTL_I2C_Handler, ", irp);
    if (!fits(irp, offsetof(TI2CReq, Unused6), 4))
        return;
    TI2CReq req{};
    std::memcpy(&req, irp.systemBuffer(), offsetof(TI2CReq, Unused6));
    uint32_t reply = 0;
    if (req.Board != unit_) {
        reply = zel::capture::kReplyWrongBoard;
    } else if (notReady_) {
        reply = zel::capture::kReplyNotReady;
    } else if (req.Count == 4) {
        // The first byte becomes the highest: 62 00 00 83 gives 0x62000083, the same form as the
        // words INIT loads.
        const uint32_t word = uint32_t(req.Data[0]) << 24 | uint32_t(req.Data[1]) << 16 |
                              uint32_t(req.Data[2]) << 8 | req.Data[3];
        interrupt_.synchronize([&] {
            if (!registers_.isValid())
                return;
            registers_.outd(0x110, word);
            // The reply is the register read straight after the write, with no wait for the
            // transfer to end. Without registers it stays 0.
            reply = registers_.ind(0x110);
        });
    }
    std::memcpy(irp.systemBuffer(), &reply, 4);
    finish(irp, STATUS_SUCCESS, 4);
}


} // namespace bt878cap
