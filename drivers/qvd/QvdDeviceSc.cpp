// QvdDeviceSc: construction, open and close, Plug and Play, and the request handlers.
#include "drivers/qvd/QvdDeviceSc.h"

#include <cstring>
#include <string>

#include "common/TBufEmptyReq.h"
#include "common/TDdllStatus.h"
#include "common/TDigInit.h"
#include "common/TDigReqList.h"
#include "common/TOutListReq.h"
#include "common/TQvdMessage.h"
#include "common/TQvdMessageReply.h"
#include "common/TRegReq.h"
#include "common/bt878_ioctl.h"

namespace qvd {

using namespace zel::capture;

namespace {

// Width of a register as READRG and WRITERG see it: 32 bits take precedence over 16.
unsigned registerWidth(uint32_t reg) {
    // An offset inside a range gets that range's width even when it is not aligned. For example
    // 0x201 counts as 4 bytes wide, and registerInside then refuses it because 0x201 % 4 is 1.
    if (reg == 0x074 || reg == 0x0B4 || (reg >= 0x200 && reg <= 0x2FF) || (reg >= 0x381 && reg <= 0x3FF))
        return 4;
    if (reg == 0x000 || (reg >= 0x044 && reg <= 0x05F) || reg == 0x068 || reg == 0x06C || reg == 0x070 ||
        (reg >= 0x084 && reg <= 0x09F) || reg == 0x0A8 || reg == 0x0AC || reg == 0x0B0)
        return 2;
    return 1;
}

// Width 4 is a case of its own because shifting a 32-bit value by 32 is undefined. Width 2 gives
// (1 << 16) - 1 = 0xFFFF.
uint32_t widthMask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// A register access stays inside the window and on its width's alignment.
bool registerInside(uint32_t reg, unsigned width) {
    // The width is subtracted from the window and not added to reg, so an offset such as
    // 0xFFFFFFFF cannot wrap round and pass. For width 4 the last offset accepted is
    // kRegisterWindow - 4.
    return reg < kRegisterWindow && reg <= kRegisterWindow - width && reg % width == 0;
}

// A request item whose picture the card cannot put in a slot (or whose width would divide by 0).
bool itemFits(const TDigReq& item) { return item.Width > 0 && item.Width <= kMaxWidth; }

} // namespace

// ---- construction ------------------------------------------------------------------------------

QvdDeviceSc::QvdDeviceSc(DeviceObject& object, PhysicalDevice& pdo, uint32_t unit)
    : QueuedDevice(object, pdo, trace(), "QvdDeviceSc", QVD_IOCTL_READRG, QVD_IOCTL_RESERVE3), unit_(unit) {
    // A constructor cannot report failure, so each failed step adds to notReady_ and the object
    // stays usable. Create then refuses to open the device, and the handlers that need the buffers
    // answer "not ready".
    trace().trace("Entering QvdDeviceSc::QvdDeviceSc (constructor)\n");
    watchdogDpc_.initialize([this] { StallWatchdog(); });
    switchDpc_.initialize([this] { SwitchDpc(); });

    DeviceDescription pictures;
    pictures.interfaceType = InterfaceType::PCMCIABus;
    pictures.maximumLength = kPictureAdapterMax;
    DeviceDescription tables = pictures;
    tables.maximumLength = kPageTableBytes;
    if (!NT_SUCCESS(pictureAdapter_.initialize(pictures)))
        ++notReady_;
    if (!NT_SUCCESS(tableAdapter_.initialize(tables)))
        ++notReady_;
    // An adapter that failed has been counted above, so its buffers are not tried. A slot's page
    // table is filled only when both the slot and the table exist.
    for (int k = 0; k < kSlots; ++k) {
        if (pictureAdapter_.initialized() && !NT_SUCCESS(slots_[k].allocate(pictureAdapter_, kSlotBytes)))
            ++notReady_;
        if (tableAdapter_.initialized() && !NT_SUCCESS(pageTables_[k].allocate(tableAdapter_, kPageTableBytes)))
            ++notReady_;
        if (slots_[k].valid() && pageTables_[k].valid()) {
            auto* entry = reinterpret_cast<uint32_t*>(pageTables_[k].systemAddress());
            // Each entry holds the bus address of one 4096-byte page of the slot: entry 0 is the
            // start, entry 2 the start plus 8192. The sum is made in 64 bits and stored in 32, the
            // size of a table entry.
            for (uint32_t i = 0; i < kSlotPages; ++i)
                entry[i] = uint32_t(slots_[k].busAddress() + 4096ull * i);
        }
    }
    // These blocks are shared with the interrupt routine, where a page fault cannot be served, so
    // they come from non-paged pool.
    st_ = static_cast<WorkingBlock*>(allocatePool(PoolType::NonPaged, sizeof(WorkingBlock), kPoolTag));
    lists_ = static_cast<ItemLists*>(allocatePool(PoolType::NonPaged, sizeof(ItemLists), kPoolTag));
    items_ = static_cast<TDigReq*>(allocatePool(PoolType::NonPaged, sizeof(TDigReq) * kRequestItems, kPoolTag));
    current_ = static_cast<TDigReq*>(allocatePool(PoolType::NonPaged, sizeof(TDigReq), kPoolTag));
    ring_ = static_cast<TVideoOut*>(allocatePool(PoolType::NonPaged, sizeof(TVideoOut) * kRingEntries, kPoolTag));
    for (void* p : {static_cast<void*>(st_), static_cast<void*>(lists_), static_cast<void*>(items_),
                    static_cast<void*>(current_), static_cast<void*>(ring_)})
        if (!p)
            ++notReady_;
    if (lists_ && items_) {
        // Both lists live in the one items_ block, with listB starting kListItems after listA.
        // Only items_ is freed; the pointers in lists_ and st_ own nothing.
        lists_->listA = items_;
        lists_->listB = items_ + kListItems;
    }
    if (st_ && lists_) {
        st_->listA = lists_->listA;
        st_->listB = lists_->listB;
        st_->current = current_;
        // Mode 1 is what the status shows before the first DIG_INIT. The -1 values mark "none
        // yet", as 0 is a valid camera.
        st_->Mode = 1;
        st_->nB = -1;
        st_->switchedCamera = -1;
    }
    counters_[kOpened] = -1;
}

QvdDeviceSc::~QvdDeviceSc() {
    trace().trace("Entering QvdDeviceSc::~QvdDeviceSc() (destructor)\n");
    // Timer and interrupt go first, because their callbacks use the blocks freed below. The views
    // are unmapped before the slot buffers, which are members and are released after this body.
    timer_.cancel();
    interrupt_.disconnect();
    views_.unmapAll();
    freePool(ring_);
    freePool(current_);
    freePool(items_);
    freePool(lists_);
    freePool(st_);
}

// ---- open and close ----------------------------------------------------------------------------

NTSTATUS QvdDeviceSc::Create(Irp& irp) {
    trace().trace("Entering QvdDeviceSc::Create, ", irp);
    NTSTATUS status = STATUS_SUCCESS;
    // Held to the end, so a Close on another thread cannot change the open count or the views
    // between mapping them and storing their addresses.
    std::lock_guard open(views_.lock());
    if (notReady_) {
        // Without its buffers the device has nothing to map: it cannot be opened.
        status = STATUS_DEVICE_NOT_READY;
    } else {
        status = views_.open();
        if (NT_SUCCESS(status))
            interrupt_.synchronize([&] {
                // The addresses are stored under the interrupt lock because st_ is shared with the
                // interrupt routine. The same step brings the chip to its defaults with interrupts
                // off, provided the registers are mapped.
                for (int k = 0; k < kSlots; ++k)
                    st_->callerAddress[k] = views_.userAddress(size_t(k));
                if (registers_.isValid()) {
                    InterruptsOff();
                    LoadChipDefaults();
                }
            });
    }
    trace().trace("QvdDeviceSc::Create Status " + std::to_string(status) + "\n");
    irp.complete(status, 0);
    return status;
}

NTSTATUS QvdDeviceSc::Close(Irp& irp) {
    trace().trace("Entering QvdDeviceSc::Close, ", irp);
    NTSTATUS status = STATUS_SUCCESS;
    std::lock_guard open(views_.lock());
    // A device that is not ready was never opened, and a close without a counted open must not
    // lower the count.
    if (!notReady_ && views_.opens() > 0) {
        // Worked out before views_.close() lowers the count: 1 now means that this close is the
        // last.
        const bool last = views_.opens() == 1;
        interrupt_.synchronize([&] {
            if (registers_.isValid())
                InterruptsOff();
            // The stored addresses are cleared before the views close, so that st_ never holds the
            // address of a mapping that is gone.
            if (last)
                for (uint32_t& a : st_->callerAddress)
                    a = 0;
        });
        views_.close();
    }
    trace().trace("QvdDeviceSc::Close Status " + std::to_string(status) + "\n");
    irp.complete(status, 0);
    return status;
}

// ---- Plug and Play and power -------------------------------------------------------------------

NTSTATUS QvdDeviceSc::OnStartDevice(Irp& irp) {
    trace().trace("Entering QvdDeviceSc::OnStartDevice\n");
    irp.information() = 0;
    const ResourceList* resources = irp.allocatedResourcesTranslated();
    // Starts as a failure, so a missing resource list, memory range or interrupt goes straight to
    // the clean-up at the end.
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (resources && resources->firstMemory() && resources->firstInterrupt()) {
        status = registers_.initialize(resources->firstMemory()->start, resources->firstMemory()->length);
        if (NT_SUCCESS(status)) {
            // The chip is silenced before the routine is connected, so a leftover interrupt does
            // not enter it at once.
            interrupt_.synchronize([this] { InterruptsOff(); });
            status = interrupt_.connect(*resources->firstInterrupt(), [this] { return CaptureInterrupt(); });
        }
    }
    if (NT_SUCCESS(status)) {
        // The watchdog starts only when registers and interrupt are both in place. It first runs
        // after 100 ms and then every 100 ms.
        timer_.set(std::chrono::milliseconds(100), std::chrono::milliseconds(100), &watchdogDpc_);
        return status;
    }
    // Also reached when the registers were mapped but the interrupt could not be connected, so the
    // mapping is undone here too.
    timer_.cancel();
    registers_.invalidate();
    interrupt_.disconnect();
    return status;
}

NTSTATUS QvdDeviceSc::OnStopDevice(Irp&) {
    trace().trace("Entering QvdDeviceSc::OnStopDevice\n");
    // The order matters: the chip is silenced while its registers are still mapped, and the timer
    // is cancelled before its deferred call is removed, or it could queue that call again.
    if (registers_.isValid())
        interrupt_.synchronize([this] { InterruptsOff(); });
    timer_.cancel();
    watchdogDpc_.remove();
    switchDpc_.remove();
    interrupt_.disconnect();
    // Done under the interrupt lock, because the handlers test isValid() under the same lock. A
    // request that runs later finds the registers invalid and does not touch them.
    interrupt_.synchronize([this] { registers_.invalidate(); });
    return STATUS_SUCCESS;
}

NTSTATUS QvdDeviceSc::OnRemoveDevice(Irp& irp) {
    trace().trace("Entering QvdDeviceSc::OnRemoveDevice\n");
    // Runs the full stop even if the device was stopped before; the chip is then left alone
    // because the registers are no longer valid.
    OnStopDevice(irp);
    // The buffers and blocks go with the device (destructor): a request still in the queue
    // must not find them freed.
    return STATUS_SUCCESS;
}

// Nothing is saved or reloaded on a power change here. The chip gets its defaults on open and in
// DIG_INIT.
NTSTATUS QvdDeviceSc::OnDevicePowerUp(Irp&) { return STATUS_SUCCESS; }
NTSTATUS QvdDeviceSc::OnDeviceSleep(Irp&) { return STATUS_SUCCESS; }

// ---- the queue ---------------------------------------------------------------------------------

void QvdDeviceSc::dispatchControl(Irp& irp) {
    // The handler chosen has to complete the request itself, on each of its paths. An unknown code
    // is completed here as an invalid parameter, so it does not stay pending in the queue.
    switch (irp.ioControlCode()) {
    case QVD_IOCTL_READRG: Serial_QVD_IOCTL_READRG_Handler(irp); return;
    case QVD_IOCTL_WRITERG: Serial_QVD_IOCTL_WRITERG_Handler(irp); return;
    case QVD_IOCTL_DIG_INIT: Serial_QVD_IOCTL_DIG_INIT_Handler(irp); return;
    case QVD_IOCTL_DIG_REQ: Serial_QVD_IOCTL_DIG_REQ_Handler(irp); return;
    case QVD_IOCTL_OUTLIST: Serial_QVD_IOCTL_OUTLIST_Handler(irp); return;
    case QVD_IOCTL_GETSTATUS: Serial_QVD_IOCTL_GETSTATUS_Handler(irp); return;
    case QVD_IOCTL_GETRESULT: Serial_QVD_IOCTL_GETRESULT_Handler(irp); return;
    case QVD_IOCTL_RESERVE1: Serial_QVD_IOCTL_RESERVE1_Handler(irp); return;
    case QVD_IOCTL_RESERVE2: Serial_QVD_IOCTL_RESERVE2_Handler(irp); return;
    case QVD_IOCTL_RESERVE3: Serial_QVD_IOCTL_RESERVE3_Handler(irp); return;
    default: finish(irp, STATUS_INVALID_PARAMETER, 0); return;
    }
}

// ---- registers ---------------------------------------------------------------------------------

bool QvdDeviceSc::writeRegister(uint32_t reg, uint32_t value, unsigned width) {
    // Narrow writes drop the upper bits: 0x1FF sent to a one-byte register writes 0xFF. The result
    // is true in all cases, which lets WRITERG chain the call behind its checks.
    if (width == 4)
        registers_.outd(reg, value);
    else if (width == 2)
        registers_.outw(reg, uint16_t(value));
    else
        registers_.outb(reg, uint8_t(value));
    return true;
}

void QvdDeviceSc::Serial_QVD_IOCTL_READRG_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_READRG_Handler, ", irp);
    // The bare return relies on fits having finished the request already when a length is too
    // small. The other handlers use it the same way.
    if (!fits(irp, sizeof(TRegReq), sizeof(TRegReq)))
        return;
    // Input and reply share one system buffer, so the request is copied out before anything is
    // written back.
    TRegReq req = readAt<TRegReq>(irp.systemBuffer(), 0);
    const unsigned width = registerWidth(req.Reg);
    bool ok = false;
    interrupt_.synchronize([&] {
        // Validity is tested inside the lock, since OnStopDevice invalidates the registers under
        // it. A test made outside could be out of date by the time of the access.
        ok = registers_.isValid() && registerInside(req.Reg, width);
        if (ok)
            req.Value = width == 4 ? registers_.ind(req.Reg) : width == 2 ? registers_.inw(req.Reg) : registers_.inb(req.Reg);
    });
    if (!ok)
        return finish(irp, STATUS_INVALID_PARAMETER, 0);
    std::memcpy(irp.systemBuffer(), &req, sizeof req);
    finish(irp, STATUS_SUCCESS, sizeof req);
}

void QvdDeviceSc::Serial_QVD_IOCTL_WRITERG_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_WRITERG_Handler, ", irp);
    if (!fits(irp, sizeof(TRegReq), sizeof(TRegReq)))
        return;
    TRegReq req = readAt<TRegReq>(irp.systemBuffer(), 0);
    const unsigned width = registerWidth(req.Reg);
    bool ok = false;
    interrupt_.synchronize([&] {
        ok = registers_.isValid() && registerInside(req.Reg, width) && writeRegister(req.Reg, req.Value, width);
    });
    if (!ok)
        return finish(irp, STATUS_INVALID_PARAMETER, 0);
    // The reply shows what the register could take and is not read back: 0x12345678 sent to a
    // two-byte register returns 0x5678.
    req.Value &= widthMask(width);
    std::memcpy(irp.systemBuffer(), &req, sizeof req);
    finish(irp, STATUS_SUCCESS, sizeof req);
}

// ---- set-up and requests -----------------------------------------------------------------------

void QvdDeviceSc::Serial_QVD_IOCTL_DIG_INIT_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_DIG_INIT_Handler, ", irp);
    if (!fits(irp, sizeof(TDigInit), 4))
        return;
    const TDigInit in = readAt<TDigInit>(irp.systemBuffer(), 0);
    // A wrong board or a device that is not ready is reported as a result word in a call that
    // succeeds. Mode 0xFFFF passes the checks and changes nothing, so it answers "done" without
    // disturbing a running capture.
    uint32_t result = kReplyDone;
    if (in.Board != int32_t(unit_))
        result = kReplyWrongBoard;
    else if (notReady_ || !registers_.isValid())
        result = kReplyNotReady;
    else if (in.Mode != 0xFFFF)
        interrupt_.synchronize([&] {
            for (int32_t& c : counters_)
                c = 0;
            ticks_ = 0;
            framesAtLastTick_ = 0;
            // The block is wiped as a whole, so the pointers to the lists and the current item,
            // and the caller's mapped addresses, are saved first and put back. A new field that
            // must survive a set-up has to be restored here as well.
            const WorkingBlock keep = *st_;
            std::memset(st_, 0, sizeof *st_);
            st_->listA = keep.listA;
            st_->listB = keep.listB;
            st_->current = keep.current;
            std::memcpy(st_->callerAddress, keep.callerAddress, sizeof st_->callerAddress);
            ZeroRing();
            st_->nA = 0;
            st_->nB = -1;
            st_->index = 0;
            st_->writeIndex = 0;
            st_->Board = in.Board;
            st_->Mode = in.Mode;
            st_->AdcFlag = uint8_t(in.AdcFlag);
            // The chip is silenced and reset before the slots are freed and the camera and input
            // go to 0. Capture does not start here: with nA at 0, the next DIG_REQ with items
            // starts it.
            InterruptsOff();
            LoadChipDefaults();
            FreeSlots();
            SwitchCamera(0);
            SelectInput(0);
            if (in.Mode == 7) {
                SwitchCamera(kDisconnect);
                SwitchCamera(0);
            }
            st_->noFreeSlot = false;
            st_->noVideo = false;
            st_->drop = 0;
        });
    std::memcpy(irp.systemBuffer(), &result, 4);
    finish(irp, STATUS_SUCCESS, 4);
}

void QvdDeviceSc::Serial_QVD_IOCTL_DIG_REQ_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_DIG_REQ_Handler, ", irp);
    // The length is checked in two steps. The head must be there before Count can be read, and
    // only Count tells how long the whole record has to be.
    if (!fits(irp, kDigReqListItemsOffset, 4))
        return;
    const uint8_t* buf = irp.systemBuffer();
    const TDigReqListHead head = readAt<TDigReqListHead>(buf, 0);
    const size_t count = head.Count;
    // The whole list, SortByPhase included, must have come in; every item must fit a slot.
    if (!fits(irp, DigReqListBytes(count), 4))
        return;
    // All items are checked before any state changes, so one bad width fails the call and leaves
    // the list in use as it was.
    for (size_t i = 0; i < count; ++i)
        if (!itemFits(readAt<TDigReq>(buf, kDigReqListItemsOffset + i * sizeof(TDigReq))))
            return finish(irp, STATUS_INVALID_PARAMETER, 0);
    uint32_t result = kReplyDone;
    if (head.Board != unit_)
        result = kReplyWrongBoard;
    else if (notReady_ || !registers_.isValid())
        result = kReplyNotReady;
    else
        interrupt_.synchronize([&] {
            // The count and both lists change under the interrupt lock, so the interrupt routine
            // never sees a list that is half replaced.
            st_->ReqCount = int32_t(count);
            if (count > 0) {
                std::memcpy(st_->listA, buf + kDigReqListItemsOffset, count * sizeof(TDigReq));
                std::memcpy(st_->listB, buf + kDigReqListItemsOffset, count * sizeof(TDigReq));
                // nA is 0 only while no list is running. In that case the capture starts afresh
                // with the first item; otherwise the items are swapped under the running capture.
                if (st_->nA == 0) {
                    *st_->current = st_->listA[0];
                    st_->drop = 1;
                    ZeroRing();
                    FreeSlots();
                    st_->nA = int32_t(count);
                    st_->index = 0;
                    st_->writeIndex = 0;
                    if (st_->Mode == 7)
                        st_->switchedCamera = -1;
                    // Comes last because it starts the capture, which needs the current item, the
                    // empty ring and the free slots set up above.
                    StartCurrentItem();
                } else if (st_->index >= int32_t(count)) {
                    // A shorter list replaces the items in place: keep the index inside it.
                    st_->index = 0;
                }
                // A shorter list takes effect at once: with nA at 8 and 3 new items, nA becomes 3.
                // A longer one leaves nA as it is, so 4 running and 8 new gives nA 4 and nB 8.
                if (st_->nA > int32_t(count))
                    st_->nA = int32_t(count);
                st_->nB = int32_t(count);
            } else {
                // An empty list is the way to stop: interrupts go off first, then the ring, slots
                // and indexes return to the idle state in which the next list starts afresh.
                InterruptsOff();
                ZeroRing();
                FreeSlots();
                st_->nA = 0;
                st_->nB = -1;
                st_->index = 0;
                st_->writeIndex = 0;
            }
        });
    std::memcpy(irp.systemBuffer(), &result, 4);
    finish(irp, STATUS_SUCCESS, 4);
}

void QvdDeviceSc::Serial_QVD_IOCTL_OUTLIST_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_OUTLIST_Handler, ", irp);
    if (!fits(irp, sizeof(TOutListReq), kOutListFullBytes))
        return;
    const TOutListReq req = readAt<TOutListReq>(irp.systemBuffer(), 0);
    int entry = -1;
    TVideoOut out{};
    if (req.Board == unit_ && !notReady_)
        interrupt_.synchronize([&] {
            // The search starts two entries past writeIndex and goes once round, leaving out
            // writeIndex and the entry after it. With eight entries and writeIndex 5 it looks at
            // 7, 0, 1, 2, 3 and 4.
            for (int i = 2; i < kRingEntries; ++i) {
                const int k = (st_->writeIndex + i) % kRingEntries;
                if (ring_[k].Ready == 1) {
                    out = ring_[k];
                    // Cleared under the same lock as the copy, so a picture is handed over once.
                    // Its slot is not freed by this; the caller gives it back with RESERVE1.
                    ring_[k].Ready = 0;
                    entry = k;
                    return;
                }
            }
        });
    uint8_t* reply = irp.systemBuffer();
    // Wrong board, device not ready and nothing to deliver all end here with a short reply,
    // although the caller must offer room for the full one each time.
    if (entry < 0) {
        reply[0] = 0xFF;
        return finish(irp, STATUS_SUCCESS, kOutListEmptyBytes);
    }
    reply[0] = uint8_t(entry);
    // The record starts at byte 1, behind the entry number, and is therefore not aligned; it has
    // to be copied and not written through a pointer.
    std::memcpy(reply + 1, &out, sizeof out);
    finish(irp, STATUS_SUCCESS, kOutListFullBytes);
}

void QvdDeviceSc::fillStatus(int32_t (&words)[30]) {
    // One lock around the whole copy gives a picture of a single moment. The null tests are needed
    // because the status is also answered on a device whose blocks could not be allocated.
    interrupt_.synchronize([&] {
        // The counters fill the front of the array and the slot states start at word 14, so
        // counters_ cannot grow beyond 14 words without moving the rest.
        std::memcpy(words, counters_, sizeof counters_);
        for (int k = 0; k < kSlots; ++k)
            words[14 + k] = st_ ? st_->slotState[k] : 0;
        for (int k = 0; k < kRingEntries; ++k)
            words[18 + k] = ring_ ? ring_[k].Ready : 0;
        words[26] = st_ ? st_->Board : 0;
        // Without a working block the answer is 1, the same mode the constructor sets.
        words[27] = st_ ? st_->Mode : 1;
        words[28] = 0; // no model probe on the card
        words[29] = st_ ? st_->ReqCount : 0;
    });
}

void QvdDeviceSc::Serial_QVD_IOCTL_GETSTATUS_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_GETSTATUS_Handler, ", irp);
    if (!fits(irp, 0, kQvdStatusBytes))
        return;
    int32_t words[30];
    fillStatus(words);
    std::memcpy(irp.systemBuffer(), words, kQvdStatusBytes);
    finish(irp, STATUS_SUCCESS, kQvdStatusBytes);
}

void QvdDeviceSc::Serial_QVD_IOCTL_GETRESULT_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_GETRESULT_Handler, ", irp);
    if (!fits(irp, 0, kQvdResultBytes))
        return;
    // Takes the same snapshot as GETSTATUS and sends it with a reply length of its own.
    int32_t words[30];
    fillStatus(words);
    std::memcpy(irp.systemBuffer(), words, kQvdResultBytes);
    finish(irp, STATUS_SUCCESS, kQvdResultBytes);
}

void QvdDeviceSc::Serial_QVD_IOCTL_RESERVE1_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_RESERVE1_Handler, ", irp);
    if (!fits(irp, 2, kBufEmptyReplyBytes))
        return;
    const uint8_t board = irp.systemBuffer()[0];
    const uint8_t slot = irp.systemBuffer()[1];
    // The checks run from board to device to slot, and the first that fails decides the answer.
    // The slot must be in range before it is used as an index below.
    uint8_t result = kReplyDone;
    if (board != unit_)
        result = kReplyWrongBoard;
    else if (notReady_ || !registers_.isValid())
        result = kReplyNotReady;
    else if (slot >= kSlots)
        result = kReplySlotOutOfRange;
    else
        interrupt_.synchronize([&] {
            // Counted before the slot is released, because only a full set means the capture had
            // stopped. States 2, 2, 2, 2 restart it; with 2, 0, 2, 2 it is still running and must
            // not be started again.
            int filled = 0;
            for (int32_t s : st_->slotState)
                filled += s == 2;
            // Only a delivered picture goes back: the slot being filled stays the chip's.
            if (st_->slotState[slot] == 2)
                st_->slotState[slot] = 0;
            if (filled == kSlots && st_->nA > 0) {
                // The capture had stopped for want of a slot.
                st_->noFreeSlot = false;
                // The restart sets the format first, starts the transfer only if a slot was found,
                // and turns the interrupts on last, when the chip is ready to raise them.
                LoadFormat();
                if (ChooseSlot())
                    DmaStart();
                InterruptsOn();
            }
        });
    irp.systemBuffer()[0] = result;
    finish(irp, STATUS_SUCCESS, kBufEmptyReplyBytes);
}

void QvdDeviceSc::Serial_QVD_IOCTL_RESERVE2_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_RESERVE2_Handler, ", irp);
    if (!fits(irp, sizeof(TQvdMessage), sizeof(TQvdMessageReply)))
        return;
    const TQvdMessage in = readAt<TQvdMessage>(irp.systemBuffer(), 0);
    // Starts zeroed, so a refusal leaves Value at 0 and a success leaves Status at 0. The request
    // only echoes its value and touches no register, so valid registers are not asked for.
    TQvdMessageReply reply{};
    if (in.Board != unit_)
        reply.Status = uint8_t(kReplyWrongBoard);
    else if (notReady_)
        reply.Status = uint8_t(kReplyNotReady);
    else
        reply.Value = in.Value;
    std::memcpy(irp.systemBuffer(), &reply, sizeof reply);
    finish(irp, STATUS_SUCCESS, kQvdMessageReplyBytes);
}

void QvdDeviceSc::Serial_QVD_IOCTL_RESERVE3_Handler(Irp& irp) {
    trace().trace("Entering Serial_QVD_IOCTL_RESERVE3_Handler, ", irp);
    if (!fits(irp, 0, kQvdReserve3ReplyBytes))
        return;
    // No board number comes with this request. The answer is 1 whether or not the registers were
    // mapped, so it does not tell the caller that the pulse was sent.
    interrupt_.synchronize([this] {
        if (registers_.isValid())
            ChipPulse();
    });
    irp.systemBuffer()[0] = 1;
    finish(irp, STATUS_SUCCESS, kQvdReserve3ReplyBytes);
}

} // namespace qvd
