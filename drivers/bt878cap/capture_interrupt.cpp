// The capture interrupt: at each vertical sync decide whether to capture, write the capture
// program for the current request item, follow the program's interrupts through the field,
// measure each camera's vertical phase, switch the next camera in time, and at the field's end
// put a descriptor into the eight-entry output ring. The deferred procedure signals the opener.
#include <algorithm>
#include <cstring>

#include "drivers/bt878cap/Bt878capDevice.h"

namespace bt878cap {

namespace {

constexpr uint32_t DSTATUS = 0x000, INT_STAT = 0x100;
// This equals kErrors plus the RISC, I2C and vertical sync bits: 0x0FF000 + 0x800 + 0x100 + 0x2. A
// cause added to the routine below must be added here too, or it is only acknowledged and reported
// as not handled.
constexpr uint32_t kHandled = 0x0FF902;
constexpr uint32_t kErrors = 0x000FF000;
constexpr uint32_t INT_VSYNC = 1u << 1, INT_I2CDONE = 1u << 8, INT_RISCI = 1u << 11, INT_FBUS = 1u << 12;
constexpr uint32_t DSTATUS_PRES = 1u << 7, DSTATUS_FIELD = 1u << 5;

constexpr uint32_t kRiscSyncFm1 = 0x80000006;
// The end word carries the interrupt bit and sets status bits 1 and 2 together. A program that
// raised bit 2 on no earlier line therefore reaches the switching point and the end of the field
// in one interrupt.
constexpr uint32_t kRiscEnd = 0x8106000C;
constexpr uint32_t kRiscWrite = 0x1C000000;
constexpr uint32_t kRiscIrq = 0x01000000;
// These drive the four status bits that onRisci reads from the top of INT_STAT. A set bit stays
// set for the later interrupts of the same program, until the next program's first line resets all
// four.
constexpr uint32_t kResetAll = 0x00F00000, kSetBit2 = 0x00040000, kSetBit0 = 0x00010000;
constexpr int kFirstIrqLine = 3; // the program's first interrupt, at the end of this line

// N brought into 0-312 the way the waiting rule measures how far two cameras are apart.
int64_t foldPhase(int64_t n) {
    // Values from 0 to 312 pass unchanged. 313 becomes 1 and 624 becomes 312, while -1 becomes 311
    // and -312 becomes 0.
    if (n > 312)
        return ((n - 313) % 312) + 1;
    if (n < 0)
        return 311 - ((-n - 1) % 312);
    return n;
}

int64_t positiveMod(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

} // namespace

int64_t Bt878capDevice::inputPhaseOf(int input) const {
    return (input >= 0 && input < kInputTable) ? st_->inputPhase[input] : 0;
}

bool Bt878capDevice::CaptureInterrupt() {
    CaptureState& s = *st_;
    const uint32_t dstatus = registers_.ind(DSTATUS);
    const uint32_t stat = registers_.ind(INT_STAT);
    const bool evenField = !(dstatus & DSTATUS_FIELD);
    // Without a handled cause, or while capture is off, the bits read are written back to clear
    // them and the capture state stays untouched.
    if (!(stat & kHandled) || !s.capturing) {
        registers_.outd(INT_STAT, stat);
        return false;
    }
    s.dstatus = dstatus;
    DisableChipInterrupts();
    const int64_t now = queryPerformanceCounter();
    // One cause is served per call, errors first. onRisci and onVsync acknowledge only their own
    // bit, so a second cause that is pending stays set in the chip for a later interrupt.
    if (stat & kErrors)
        onError(stat);
    else if (stat & INT_RISCI)
        onRisci(now, evenField, stat);
    else if (stat & INT_VSYNC)
        onVsync(now);
    else
        onI2cDone(now, stat);
    EnableChipInterrupts();
    return true;
}

void Bt878capDevice::onError(uint32_t stat) {
    CaptureState& s = *st_;
    registers_.outd(INT_STAT, 0xFFFFFFFF);
    if (stat & INT_FBUS) {
        s.vsyncCount = 0;
        ++s.fifoErrors;
    }
    StopDma();
    // In phase 4 the next camera may already be switched in, so this item cannot be taken again
    // and the list moves on. In the earlier phases the same item is retried.
    if (s.phase == 4)
        advance(queryPerformanceCounter());
    else
        prepare();
}

void Bt878capDevice::onRisci(int64_t now, bool evenField, uint32_t stat) {
    CaptureState& s = *st_;
    registers_.outd(INT_STAT, INT_RISCI);
    const uint32_t risc = stat >> 28;
    // Phase 0 is idle, 1 lets vertical syncs pass, 2 has a program started but not yet heard from,
    // 3 is inside the field, and 4 is past the switching point and waits for the end.
    switch (s.phase) {
    case 2:
        s.phase = 3;
        s.captureStartTime = now;
        return;
    case 3:
        // The field was already delivered by complete, and this capture only repeats it to pass
        // the time until the serial switch is done. It is never delivered: either the list moves
        // on here, or the program is restarted at the switching point below.
        if (s.waitingForSwitch) {
            if (SerialSwitchDone()) {
                s.waitingForSwitch = false;
                StopDma();
                advance(now);
                return;
            }
            SelectInput();
        }
        if (!I2cSwitchDone()) {
            s.vsyncCount = 0;
            SelectInput();
            StopDma();
            advance(now);
            return;
        }
        if (!SwitchedBeforeCapture()) { // the camera came in during this field: capture the next
            StopDma();
            prepare();
            return;
        }
        if (risc & 1)
            s.guardLine = true;
        if (risc & 4) {
            if (s.waitingForSwitch) {
                StopDma();
                prepare();
                return;
            }
            // A capture that complete will drop anyway needs no measuring. A negative result means
            // the wrong field or a phase not yet settled; skip is already 0 here, so prepare
            // starts the same item again at once.
            if (!s.start && !s.skipOnce && MeasureSyncPhase(now, evenField) < 0) {
                StopDma();
                prepare();
                return;
            }
            s.phase = 4;
            // Asking for the next camera before the field ends gives the switch a head start. With
            // skipOnce set, the same item is captured again afterwards, so its camera has to stay.
            if (!s.sameNext && !s.skipOnce)
                SelectInput();
        }
        if (risc & 2)
            complete(now);
        return;
    case 4:
        if (risc & 2)
            complete(now);
        return;
    default: return;
    }
}

// The camera of this capture was in place before its first line: its switch words were out by
// then (a worker run late sends them while the field is already being captured).
bool Bt878capDevice::SwitchedBeforeCapture() const {
    std::shared_ptr<SwitchPort> port;
    int k = 0;
    if (!switchOutput(&port, &k))
        return true;
    const int64_t began = st_->captureStartTime - (kFirstIrqLine + 1) * ticksPerLine_;
    return !port->outputSwitching[k] && port->outputSwitched[k] <= began;
}

void Bt878capDevice::onVsync(int64_t now) {
    CaptureState& s = *st_;
    registers_.outd(INT_STAT, INT_VSYNC);
    if (s.nA > 0) {
        // Syncs spent waiting for a free slot are not counted, so a slow reader is not mistaken
        // for a missing camera.
        if (!s.noFreeSlot)
            ++s.vsyncCount;
        // The 33rd counted sync without a finished capture is one timeout and restarts the item.
        // The fifth timeout reports no video, after about 165 syncs; a delivered entry sets the
        // input's count back to 0.
        if (s.vsyncCount > 32) {
            const int input = cur_->Input;
            if (++s.timeouts[input] > 4) {
                s.dstatus &= ~DSTATUS_PRES;
                // The no-video entry is delivered even when the capture after an earlier one
                // was to be dropped: dropping it would capture this item again, on the input
                // just switched to, and deliver that camera under this item's tag.
                s.skipOnce = false;
                SelectInput();
                complete(now);
            } else {
                s.vsyncCount = 0;
                StopDma();
                prepare();
            }
            return;
        }
    }
    s.guardLine = false;
    keepAlive(now);
    QueueScanStep();
    switch (s.phase) {
    case 0:
        s.start = true;
        StopDma();
        advance(now);
        return;
    case 1:
        if (s.skip > 0)
            --s.skip;
        prepare();
        return;
    case 2:
        // The first sync after StartDma is let pass. A second one while still in phase 2 means the
        // program never reached its first interrupt, so it is built and started again.
        if (s.dmaJustStarted) {
            s.dmaJustStarted = false;
            return;
        }
        StopDma();
        prepare();
        return;
    default: return;
    }
}

void Bt878capDevice::complete(int64_t now) {
    CaptureState& s = *st_;
    const bool noVideo = !(s.dstatus & DSTATUS_PRES);
    s.lastNoVideo = noVideo;
    StopDma();
    s.vsyncCount = 0;
    // The first capture after idling is thrown away and the list moves on. The one after a
    // no-video entry is also thrown away, but there the same item is captured again.
    if (s.start) {
        s.start = false;
        advance(now);
        return;
    }
    if (s.skipOnce) {
        s.skipOnce = false;
        prepare();
        return;
    }
    s.skipOnce = noVideo;
    s.phase = 0;
    const TDigReq& item = *cur_;
    s.timeouts[item.Input] = 0;
    s.lastDeliveredPhase = s.inputPhase[item.Input];

    TVideoOut& e = ring_[s.w];
    std::memset(static_cast<void*>(&e), 0, sizeof e);
    e.FrameNo = 0;
    e.Board = s.Board;
    e.Mode = s.Mode;
    e.FieldMark = s.lastFieldMark;
    e.Tag = item.Tag;
    e.Width = item.Width;
    e.LastLine = item.LastLine;
    e.Colour = item.Colour;
    e.Kind = item.Kind;
    e.NoVideo = noVideo ? 1 : 0;
    e.Slot = s.curSlot;
    e.Time = now;
    e.Phase = int32_t(s.inputPhase[item.Input]);
    e.FifoErrors = uint8_t(s.fifoErrors);
    s.fifoErrors = 0;
    for (int k = 0; k < 9; ++k)
        e.Seg[k] = callerSeg_[s.curSlot * 9 + k];
    e.Spare = 0;
    // State 2 keeps BuildRiscProgram from choosing this slot again while its picture is out with
    // the reader. Ready is written after this and after all other fields of the entry.
    s.SlotState[s.curSlot] = 2;
    const int written = s.w;
    s.w = (s.w + 1) % 8;
    ring_[written].Ready = 1;

    if (!SerialSwitchDone()) {
        s.waitingForSwitch = true;
        prepare();
        return;
    }
    eventMarked_ = true;
    dpc_->queue();
    advance(now);
}

void Bt878capDevice::advance(int64_t now) {
    CaptureState& s = *st_;
    const bool hadList = s.nA > 0;
    if (hadList) {
        s.inPlace = cur_->Input == s.selectedInput;
        *cur_ = listA_[s.listIndex];
        // The item just copied to cur_ is entry 0, and sorting leaves that entry where it is, so
        // the copy and the list still agree afterwards.
        if (s.listIndex == 0 && s.SortByPhase)
            sortByPhase();
        s.listIndex = (s.listIndex + 1) % s.nA;
        s.nextInput = listA_[s.listIndex].Input;
    }
    // nB is -1 when no new list waits, so 0 is a real list: it empties the current one and capture
    // goes idle. When a list was running, the item already taken from it is still captured first,
    // because its camera was the one switched to.
    if (s.nB >= 0) {
        s.nA = s.nB;
        std::memcpy(static_cast<void*>(listA_), listB_, sizeof(TDigReq) * size_t(s.nB));
        s.nB = -1;
        s.listIndex = 0;
        if (s.nA > 0 && !hadList) {
            *cur_ = listA_[0];
            s.nextInput = cur_->Input;
            s.inPlace = s.nextInput == s.selectedInput;
            SelectInput();
        }
        if (s.nA > 0) {
            s.listIndex = (s.listIndex + 1) % s.nA;
            s.nextInput = listA_[s.listIndex].Input;
        }
    }
    if (s.nA == 0) {
        s.phase = 0;
        return;
    }
    // How many vertical syncs to let pass before the capture.
    int skip = 8;
    const int input = cur_->Input;
    const int64_t apart = int32_t(uint32_t(s.lastMeasTime[input]) - uint32_t(now));
    const bool recent = (apart < 0 ? -apart : apart) < 50 * ticksPerField_;
    bool near = false;
    if (recent) {
        const int64_t n = foldPhase(s.lastDeliveredPhase - s.inputPhase[input]);
        // The next camera counts as near if its sync comes up to 27 lines after the last delivered
        // one, or up to 4 before. With phases 10 and then 20, n is -10, folds to 302 and is near;
        // with 10 and then 100 it folds to 222 and is not.
        near = n < 5 || n > 284;
    }
    const int mode = s.Mode;
    if (mode == 2) {
        skip = cur_->FieldPeriod == 1 ? 4 : 8;
    } else if ((mode >= 3 && mode <= 13) || mode == 17 || mode == 19 || mode == 20) {
        if (cur_->FieldPeriod == 0)
            skip = near ? 1 : 2;
        else if (cur_->FieldPeriod == 1)
            skip = near ? 0 : 1;
    }
    if (!recent && skip < 2)
        skip = 2;
    if (!hadList && skip < 2)
        skip = 2;
    // The order of these rules matters: a camera in place cancels the minimums above, but the
    // no-video minimum comes after it and still holds. For example, a near camera with FieldPeriod
    // 1 in mode 4 gets 0, or 2 if the last entry had no video.
    if (s.inPlace)
        skip = 0;
    if (s.lastNoVideo && skip < 2)
        skip = 2;
    s.skip = skip;
    s.sameNext = cur_->Input == s.nextInput;
    prepare();
}

void Bt878capDevice::prepare() {
    CaptureState& s = *st_;
    s.phase = 1;
    s.noFreeSlot = false;
    if (s.nA == 0) {
        s.phase = 0;
        return;
    }
    // onVsync counts skip down and calls again. With skip 2 the capture starts on the second sync;
    // with 0 it starts directly from advance.
    if (s.skip != 0)
        return;
    // Only the working copy is narrowed, not the list, and complete reports this width to the
    // reader. It has to happen before the format and the program are made from it.
    if (cur_->Colour && cur_->Width > kColourWidthLimit)
        cur_->Width = kColourWidthLimit;
    SetVideoFormat();
    if (BuildRiscProgram(cur_->Kind == 1) != 0) {
        s.noFreeSlot = true;
        // With no slot to fill, this makes the next vertical sync try again.
        s.skip = 1;
        return;
    }
    s.phase = 2;
    s.dmaJustStarted = true;
    StartDma();
}

void Bt878capDevice::sortByPhase() {
    CaptureState& s = *st_;
    const int n = s.nA;
    // Distances are taken from entry 0, whose own distance is 0. As only a strictly greater
    // distance is swapped, that entry never moves.
    const int64_t base = inputPhaseOf(listA_[0].Input);
    for (int p = n - 1; p >= 1; --p) {
        for (int k = 1; k <= p; ++k) {
            const int64_t K = listA_[k].FieldPeriod == 1 ? 312 : 625;
            const int64_t L = positiveMod(inputPhaseOf(listA_[k - 1].Input) - base, K);
            const int64_t M = positiveMod(inputPhaseOf(listA_[k].Input) - base, K);
            if (L > M)
                std::swap(listA_[k - 1], listA_[k]);
        }
    }
}

// Returns 0 when the program is written, 1 when no slot is free, and 2 when fields is set and
// fewer than two are. DMA must be stopped, as the new program overwrites the old one in the same
// page.
int Bt878capDevice::BuildRiscProgram(bool fields) {
    CaptureState& s = *st_;
    if (fields) {
        int free = 0;
        for (int slot : s.SlotState)
            free += (slot == 0 || slot == 1) ? 1 : 0;
        if (free < 2)
            return 2;
    }
    const int c = (s.curSlot + 1) % 4;
    int chosen = -1;
    for (int i = 0; i < 4 && chosen < 0; ++i) {
        const int slot = (c + i) % 4;
        // State 1 marks a slot whose capture was begun but not delivered, so it may be taken
        // again. The search starts after the current slot to use the slots in turn.
        if (s.SlotState[slot] == 0 || s.SlotState[slot] == 1)
            chosen = slot;
    }
    if (chosen < 0)
        return 1;
    s.curSlot = chosen;
    s.SlotState[chosen] = 1;

    const TDigReq& item = *cur_;
    const int last = item.LastLine;
    int e = last + 1, g = last + 1;
    switch (s.Mode) {
    case 4:
    case 8: e = last - 13; break;
    case 5:
    case 6:
        e = last - 13;
        g = last - 33;
        break;
    case 7:
    case 9:
    case 10: e = last; break;
    case 11:
    case 12:
    case 13: e = last - 10; break;
    case 17:
    case 19:
    case 20: e = last - 3; break;
    default: break;
    }
    const uint32_t bytes = uint32_t(item.Width) * (item.Colour ? 2 : 1);
    uint32_t* prog = reinterpret_cast<uint32_t*>(riscPage_.systemAddress());
    int pc = 0;
    auto put = [&](uint32_t ins, uint32_t addr) {
        prog[pc++] = ins;
        prog[pc++] = addr;
    };
    put(kRiscSyncFm1, 0);
    for (int j = 0; j <= last; ++j) {
        uint32_t ins = kRiscWrite | bytes;
        bool irq = j == kFirstIrqLine || j == e || j == g;
        // Mode 8 asks for the linked switch every 39 lines as well.
        if (s.Mode == 8 && j >= 8 && (j - 8) % 39 == 0)
            irq = true;
        if (j == 0)
            ins |= kResetAll;
        if (j == e)
            ins |= kSetBit2;
        if (j == g)
            ins |= kSetBit0;
        if (irq)
            ins |= kRiscIrq;
        const int seg = std::min(j / 32, 8);
        const uint32_t offset = j < 288 ? uint32_t(j % 32) * 2048 : uint32_t(j - 288) * 2048;
        put(ins, uint32_t(segments_[chosen * 9 + seg].busAddress()) + offset);
    }
    put(kRiscEnd, 0);
    put(kRiscSyncFm1, 0);
    put(kRiscSyncFm1, 0);
    return 0;
}

int Bt878capDevice::MeasureSyncPhase(int64_t now, bool evenField) {
    CaptureState& s = *st_;
    const TDigReq& item = *cur_;
    const int input = item.Input;
    const uint32_t tag = item.Tag;
    // P is the line, 0 to 624, at which the interrupt falls in a frame counted off the system's
    // clock. All cameras are measured against that one clock, which makes their phases comparable.
    const int64_t P = (now % ticksPerFrame_) / ticksPerLine_;
    int64_t e = (now - s.lastMeasTime[input]) / ticksPerField_ + 1;
    s.lastMeasTime[input] = now;
    int32_t& count = s.measCount[input];
    // After more than 128 fields the stored phase is stale. If some device measured the same tag
    // more recently its phase is taken over; otherwise the count restarts at -9, which rejects
    // eight calls and measures afresh on the ninth.
    if (e > 128) {
        const int64_t e2 = (now - driver_.ChannelTime[tag].load(std::memory_order_relaxed)) / ticksPerField_ + 1;
        if (e2 > 128)
            count = -9;
        else
            s.inputPhase[input] = driver_.ChannelPhase[tag].load(std::memory_order_relaxed);
    }
    if (count > 9 * input + 4096)
        count = -9;
    if (count < 0)
        ++count;
    else
        count = int32_t(std::min<int64_t>(int64_t(count) + e, INT32_MAX));
    if (count < 0)
        return -1;
    int flag;
    int64_t m;
    if (count == 0) {
        count = 10 * input;
        flag = evenField ? 1 : 0;
        m = P + 312 * flag;
    } else {
        // The known phase tells which field this is, without the chip's field bit. With 100
        // stored, P = 103 is 3 lines off and gives flag 0. P = 415 is 315 off and gives flag 1,
        // and 415 + 312 - 625 stores 102, so the phase follows a drifting camera.
        const int64_t D = positiveMod(P - s.inputPhase[input], 625);
        if (D < 156 || D >= 469) {
            flag = 0;
            m = P;
        } else {
            flag = 1;
            m = P + 312;
        }
    }
    s.inputPhase[input] = m >= 625 ? m - 625 : m;
    driver_.ChannelPhase[tag].store(int32_t(s.inputPhase[input]), std::memory_order_relaxed);
    driver_.ChannelTime[tag].store(now, std::memory_order_relaxed);

    int result = -1;
    int8_t mark = s.lastFieldMark;
    // A negative Parity accepts either field and marks it -9 or -11. Otherwise only the matching
    // field is accepted, and the caller retries until it comes.
    if (item.Parity < 0) {
        mark = int8_t(-9 - 2 * flag);
        result = flag;
    } else if (item.Parity == flag) {
        mark = int8_t(flag);
        result = flag;
    }
    if (result >= 0)
        s.lastFieldMark = mark;
    if (item.Parity < 0) {
        for (int i = 0; i < 128; ++i)
            ++s.repeatCount[i];
        // When an input keeps giving the same field and its count has passed 36, one capture is
        // refused so that the other field gets a chance. A change of field restarts the count.
        if (item.RepeatGuard) {
            if (s.lastMark[input] == mark) {
                if (s.repeatCount[input] > 36) {
                    result = -1;
                    s.repeatCount[input] = 0;
                }
            } else {
                s.repeatCount[input] = 0;
            }
        }
        s.lastMark[input] = mark;
    }
    return result;
}

void Bt878capDevice::CaptureDpc() {
    // The exchange clears the mark as it is read, so a run queued for another reason does not
    // signal the opener again.
    if (eventMarked_.exchange(false)) {
        if (auto event = std::atomic_load(&event_))
            event->set();
    }
    int mode = 0, serialBoard = -1, i2cBoard = -1;
    interrupt_.synchronize([&] {
        mode = st_->Mode;
        serialBoard = st_->serialLinkBoard;
        i2cBoard = st_->i2cLinkBoard;
    });
    // Holding the shared pointer keeps the port alive through wake.set even if its device is
    // removed meanwhile. An unset link of -1 yields null and wakes nobody.
    std::shared_ptr<SwitchPort> target;
    switch (mode) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 10:
    case 11:
    case 13:
    case 17:
    case 20: target = port_; break;
    case 8: target = driver_.port(serialBoard); break;
    case 9:
    case 12:
    case 19: target = driver_.port(i2cBoard); break;
    default: break;
    }
    if (target)
        target->wake.set();
    // Open and close requests are for this device's own worker, which the switch above may have
    // passed over in favour of a linked one.
    if (openRequest_ || closeRequest_)
        port_->wake.set();
}

} // namespace bt878cap
