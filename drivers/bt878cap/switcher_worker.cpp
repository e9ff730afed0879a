// Camera switching in step with the capture: the serial switchers (modes 4-6, and 8 through
// another board's switcher), the switch chips on the board's I2C bus (7, 10, 11, 13, 17, 20, and
// 9, 12, 19 through another board's), the worker thread that talks to the serial port and starts
// I2C sequences, the I2C word queue the interrupt routine carries on, board messages and the
// watchdog keep-alive.
#include <cstring>
#include <utility>

#include "common/TBtMessage.h"
#include "drivers/bt878cap/Bt878capDevice.h"

namespace bt878cap {

namespace {

constexpr uint32_t IFORM = 0x004, INT_STAT = 0x100;
// Set in the interrupt status when the addressed chip acknowledged the I2C word.
constexpr uint32_t INT_RACK = 1u << 25;
// Indexed by chip number, and not in numeric order. The switch in onI2cDone maps the same
// addresses back to probe bits 0 to 3, so the two must change together.
constexpr uint8_t kChipAddress[4] = {0x90, 0x96, 0x92, 0x94};

// Modes whose switch sits on this board's own bus. Modes 9, 12 and 19 are left out because they
// only post requests to another board's port.
bool i2cMode(int mode) {
    return mode == 7 || mode == 10 || mode == 11 || mode == 13 || mode == 17 || mode == 20;
}
bool crosspointMode(int mode) { return mode == 7 || mode == 10; }
bool switchMode(int mode) { return mode == 17 || mode == 20; }
bool relayMode(int mode) { return mode == 11 || mode == 13; }

// Connects input r of chip q to output k. For q = 1, k = 2, r = 3 the bytes are 0x96, 0x40, 0x79,
// 0xC7.
uint32_t connectWord(int q, int k, int r) {
    return uint32_t(kChipAddress[q]) << 24 | uint32_t(k * 32) << 16 | uint32_t(0x19 + r * 32) << 8 | 0xC7;
}
// Releases output k on chip c; c = 0, k = 2 gives 0x90401BC7.
uint32_t disconnectWord(int c, int k) {
    return uint32_t(kChipAddress[c]) << 24 | uint32_t(k * 32) << 16 | uint32_t(0x1B) << 8 | 0xC7;
}
// The output takes the top three bits of its byte and the code the lower five, so code must stay
// below 32: k = 1, code = 5 gives 0x02250083.
uint32_t switchWord(int k, int code) { return 0x02u << 24 | uint32_t(k * 32 + code) << 16 | 0x83; }
// v has seven bits and k the one above them: k = 1, v = 5 gives 0x8587.
uint32_t relayOutputWord(int k, int v) { return uint32_t(v + 128 * k) << 8 | 0x87; }
// Entry a is 0..63, with a % 8 in bits 3 to 5, a / 8 in bits 0 to 2 and the state in bit 7. Entry
// 10 with state 1 gives 128 + 64 + 16 + 1 = 0xD1, so the word is 0xD187.
uint32_t relayWord(int a, int state) { return uint32_t(state * 128 + 0x40 + (a % 8) * 8 + a / 8) << 8 | 0x87; }

} // namespace

// ---- links to another board's switcher ---------------------------------------------------------

std::shared_ptr<SwitchPort> Bt878capDevice::serialMaster() const {
    const CaptureState& s = *st_;
    // Callers index the master's serial arrays with this channel, so the range test here also
    // guards their accesses.
    if (s.serialLinkChannel < 0 || s.serialLinkChannel > 3)
        return nullptr;
    return driver_.port(s.serialLinkBoard);
}

std::shared_ptr<SwitchPort> Bt878capDevice::i2cMaster() const {
    const CaptureState& s = *st_;
    if (s.i2cLinkChannel < 0 || s.i2cLinkChannel > 7)
        return nullptr;
    return driver_.port(s.i2cLinkBoard);
}

// ---- interrupt side ----------------------------------------------------------------------------

void Bt878capDevice::SelectInput() {
    // Modes 2 and 3 switch at once through IFORM. The others only post a request and a pending
    // flag, and the switching itself is left to the worker.
    CaptureState& s = *st_;
    // Records the input asked for; in the posted modes the switch has not happened yet.
    s.selectedInput = s.nextInput;
    const int v = s.nextInput;
    switch (s.Mode) {
    case 2:
    case 3: {
        static constexpr uint8_t kIform[4] = {0x5B, 0x7B, 0x3B, 0x1B};
        // An input outside 0..3 falls back to the value of input 0.
        registers_.outb(IFORM, (v >= 0 && v < 4) ? kIform[v] : 0x5B);
        return;
    }
    case 4:
    case 5:
    case 6:
        if (portOpen_) {
            // The request is stored before its flag, since the worker in mode 4 tests the flag
            // without the interrupt lock and then reads the request.
            port_->serialRequest[0] = v;
            port_->serialPending[0] = 1;
            dpc_->queue();
        }
        return;
    case 8:
        if (auto master = serialMaster()) {
            master->serialRequest[s.serialLinkChannel] = v;
            master->serialPending[s.serialLinkChannel] = 1;
            dpc_->queue();
        }
        return;
    case 9:
    case 12:
    case 19:
        if (auto master = i2cMaster()) {
            master->outputRequest[s.i2cLinkChannel] = v;
            master->outputPending[s.i2cLinkChannel] = 1;
            dpc_->queue();
        }
        return;
    default:
        if (i2cMode(s.Mode)) {
            port_->outputRequest[0] = v;
            port_->outputPending[0] = 1;
            dpc_->queue();
        }
        return;
    }
}

// Modes 5, 6 and 8 are done when the worker has put the request back to -1. Mode 4 has no such
// mark and counts as done at once, and so does mode 8 without its master, so that a missing board
// cannot hold up the capture.
bool Bt878capDevice::SerialSwitchDone() const {
    const CaptureState& s = *st_;
    if (s.Mode == 5 || s.Mode == 6)
        return port_->serialRequest[0] == -1;
    if (s.Mode == 8) {
        auto master = serialMaster();
        return !master || master->serialRequest[s.serialLinkChannel] == -1;
    }
    return true;
}

// The port and output that carry this device's camera in the I2C modes; false in the other modes
// and when the master is missing.
bool Bt878capDevice::switchOutput(std::shared_ptr<SwitchPort>* port, int* k) const {
    const CaptureState& s = *st_;
    if (i2cMode(s.Mode)) {
        *port = port_;
        *k = 0;
    } else if (s.Mode == 9 || s.Mode == 12 || s.Mode == 19) {
        *port = i2cMaster();
        *k = s.i2cLinkChannel;
    }
    // In the other modes *port is left as it came, so the caller has to pass an empty pointer.
    return *port != nullptr;
}

bool Bt878capDevice::I2cSwitchDone() const {
    std::shared_ptr<SwitchPort> port;
    int k = 0;
    // The flag falls when the worker takes the request up, not when the words are out;
    // outputSwitching covers the time after that.
    return !switchOutput(&port, &k) || !port->outputPending[k];
}

void Bt878capDevice::QueueScanStep() {
    CaptureState& s = *st_;
    // scanStep stays set until the worker has dealt with it, so repeated calls do not pile up
    // steps.
    if (i2cMode(s.Mode) && !s.scanStep) {
        s.scanStep = true;
        dpc_->queue();
    }
}

bool Bt878capDevice::keepAliveExpired(int64_t now) const {
    // With the keep-alive disabled nothing ever expires.
    return st_->keepAliveEnabled && now >= st_->keepAliveDeadline;
}

void Bt878capDevice::keepAlive(int64_t now) {
    CaptureState& s = *st_;
    // Acts only after more than 100 field times without a completed I2C word, that is, when the
    // bus is idle or stuck.
    if (now - s.lastI2cDone <= 100 * ticksPerField_)
        return;
    s.i2cCount = 0; // a sequence that never completed is dropped
    dropOutputSwitch();
    if (s.keepAliveEnabled && now < s.keepAliveDeadline) {
        // Sent as a one-word sequence, so that onI2cDone counts it down like any other.
        s.i2cWords[1] = kKeepAliveWord;
        s.i2cCount = 1;
        writeI2c(kKeepAliveWord);
    }
}

void Bt878capDevice::onI2cDone(int64_t now, uint32_t stat) {
    CaptureState& s = *st_;
    // Acknowledged before the next word is written; done later, it could wipe out that word's own
    // completion.
    registers_.outd(INT_STAT, 0x100);
    s.lastI2cDone = now;
    if (!(stat & INT_RACK)) {
        if (s.Mode == 2 || relayMode(s.Mode) || switchMode(s.Mode)) {
            s.ProbeFlags |= 1;
        } else if (crosspointMode(s.Mode)) {
            // i2cLastSent still holds the word that just finished, because writeI2c replaces it
            // only further down.
            switch (s.i2cLastSent >> 24) {
            case 0x90: s.ProbeFlags |= 1; break;
            case 0x96: s.ProbeFlags |= 2; break;
            case 0x92: s.ProbeFlags |= 4; break;
            case 0x94: s.ProbeFlags |= 8; break;
            default: break;
            }
        }
    }
    // The count can already be 0 if keepAlive dropped the sequence before this completion came.
    if (s.i2cCount > 0)
        --s.i2cCount;
    if (s.i2cCount > 0) {
        // After expiry the remaining words are held back. The count stays above 0, which keeps the
        // worker from starting a new sequence; keepAlive clears such a leftover.
        if (!keepAliveExpired(now))
            writeI2c(s.i2cWords[s.i2cCount]);
        return;
    }
    endOutputSwitch(now);
    // The worker passes over requests while a sequence is running, so whatever was posted
    // meanwhile needs another round now that the bus is free.
    bool pending = s.scanStep;
    for (int k = 0; k < 4; ++k)
        pending = pending || port_->outputPending[k];
    if (pending)
        dpc_->queue();
}

// Starts a sequence of words 1..count (the highest first) unless the keep-alive has expired.
void Bt878capDevice::startI2cSequence(int64_t now, int count) {
    CaptureState& s = *st_;
    if (keepAliveExpired(now))
        return;
    s.i2cCount = count;
    writeI2c(s.i2cWords[count]);
}

// Starts the words that switch output k; the output counts as switching until the last is out.
void Bt878capDevice::startOutputSwitch(int64_t now, int k, int count) {
    startI2cSequence(now, count);
    // This test works only because the caller made sure that i2cCount was 0 before the call.
    if (st_->i2cCount == 0)
        return; // the keep-alive has expired: nothing goes out
    st_->switchingOutput = k;
    port_->outputSwitching[k] = 1;
}

void Bt878capDevice::endOutputSwitch(int64_t now) {
    // The exchange makes each switch end once. Refresh and keep-alive words leave switchingOutput
    // at -1 and so stamp no time.
    const int k = std::exchange(st_->switchingOutput, -1);
    if (k < 0)
        return;
    port_->outputSwitched[k] = now;
    port_->outputSwitching[k] = 0;
}

void Bt878capDevice::dropOutputSwitch() {
    // Unlike endOutputSwitch it stores no time, because the switch did not complete.
    const int k = std::exchange(st_->switchingOutput, -1);
    if (k >= 0)
        port_->outputSwitching[k] = 0;
}

// One refresh step of the I2C switches: re-sends the monitor outputs' cameras and walks the
// outputs disconnecting the chips that should not drive them.
bool Bt878capDevice::NextI2cWord(uint32_t* word) {
    CaptureState& s = *st_;
    bool made = false;
    if (crosspointMode(s.Mode) || switchMode(s.Mode)) {
        // Calls alternate between refreshing a monitor output and one step of the disconnect walk.
        s.walkToggle = !s.walkToggle;
        if (s.walkToggle) {
            // Cycles through outputs 4 to 7, going from 7 back to 4.
            const int k = s.monitorOutput = s.monitorOutput >= 7 ? 4 : s.monitorOutput + 1;
            const int v = s.outputCamera[k];
            // Six cameras to a chip: camera 13 is input 1 of chip 2. A camera of -1 means none and
            // gives chip -1.
            const int q = v >= 0 ? v / 6 : -1;
            if (crosspointMode(s.Mode)) {
                // When the output has moved to another chip, the walk is sent to the old one, so
                // the very next call disconnects it. Going from camera 5 to 13 connects chip 2 now
                // and releases chip 0 next.
                if (q != s.refreshChip[k]) {
                    s.walkOutput = k;
                    s.walkChip = s.refreshChip[k];
                }
                s.refreshChip[k] = q;
                if (q >= 0 && q <= 3) {
                    *word = connectWord(q, k, v - 6 * q);
                    made = true;
                }
            } else {
                s.refreshChip[k] = q;
                if (v >= 0 && v < 32) {
                    *word = switchWord(k, v);
                    made = true;
                }
            }
        } else if (crosspointMode(s.Mode)) {
            const int o = s.walkOutput, c = s.walkChip;
            // The chip that should drive the output is skipped; disconnecting it would cut the
            // picture.
            if (c >= 0 && c <= 3 && c != s.refreshChip[o]) {
                *word = disconnectWord(c, o);
                made = true;
            }
            // Four chips for each of eight outputs make a full round of 32 steps.
            if (++s.walkChip > 3) {
                s.walkChip = 0;
                s.walkOutput = (s.walkOutput + 1) % 8;
            }
        } else {
            // Here the walk advances before the test, whereas the crosspoint branch tests first.
            if (++s.walkChip > 3) {
                s.walkChip = 0;
                s.walkOutput = (s.walkOutput + 1) % 8;
            }
            if (s.walkChip != s.refreshChip[s.walkOutput]) {
                *word = switchWord(s.walkOutput, s.walkChip + 24);
                made = true;
            }
        }
    } else if (relayMode(s.Mode)) {
        // Starts behind the entry sent last, so the entries take turns; those still at -1 were
        // never set and are passed over.
        for (int i = 0; i < 65 && !made; ++i) {
            const int a = (s.relayNext + i) % 64;
            if (s.relayTable[a] != -1) {
                *word = relayWord(a, s.relayTable[a]);
                s.relayNext = (a + 1) % 64;
                made = true;
            }
        }
    }
    if (made)
        dpc_->queue();
    return made;
}

// ---- the worker --------------------------------------------------------------------------------

void Bt878capDevice::SwitcherThread() {
    SystemThread::setPriority(31);
    while (run_) {
        port_->wake.wait();
        // Tested again because the wait may have been ended by a request to stop.
        if (!run_)
            break;
        bool capturing = false;
        // st_ is looked at under the interrupt lock and may be null while no state exists.
        interrupt_.synchronize([&] { capturing = st_ && st_->capturing; });
        // Port requests are served even when nothing is being captured.
        if (capturing || closeRequest_ || openRequest_)
            SwitcherStep();
    }
    serial_.reset();
    portOpen_ = false;
}

// The serial port: closed at a close request, opened at an open request, whatever the mode now
// is (a set-up that leaves modes 4-6 must not keep the port).
void Bt878capDevice::manageSerialPort() {
    // Closing comes first, so a close and an open that are both waiting end with the port open.
    // The exchange takes each request exactly once.
    if (closeRequest_.exchange(false)) {
        portOpen_ = false;
        serial_.reset();
    }
    if (!openRequest_.exchange(false))
        return;
    portOpen_ = false;
    serial_.reset();
    int mode = 0, link = -1;
    // Mode and link are copied together under the lock, so they match; the slow opening of the
    // port happens outside it.
    interrupt_.synchronize([&] {
        mode = st_->Mode;
        link = st_->linkMinusOne;
    });
    if (link < 0)
        return;
    serial_ = SerialDevice::open("\\Device\\Serial" + std::to_string(link));
    if (!serial_)
        return;
    const uint32_t baud = mode == 4 ? 9600 : 19200;
    serial_->ioControl(IOCTL_SERIAL_SET_BAUD_RATE, &baud, 4);
    if (mode == 5 || mode == 6) {
        serial_->ioControl(IOCTL_SERIAL_CLR_RTS, nullptr, 0);
        // With this first value and zero totals a Windows serial read returns at once with the
        // bytes already received, so the worker does not block waiting for a reply.
        const SerialTimeouts timeouts{0xFFFFFFFF, 0, 0, 0, 0};
        serial_->ioControl(IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof timeouts);
    }
    // Set last, since SelectInput posts serial requests only while this is true.
    portOpen_ = true;
}

void Bt878capDevice::SwitcherStep() {
    const int64_t now = queryPerformanceCounter();
    if (closeRequest_ || openRequest_) {
        manageSerialPort();
        return;
    }
    int mode = 0;
    interrupt_.synchronize([&] { mode = st_->Mode; });
    if (mode >= 4 && mode <= 6) {
        if (!serial_)
            return;
        int byte = -1;
        SwitchPort& p = *port_;
        if (mode == 4) {
            // Mode 4 sends the bare camera number. The request is not put back to -1, which
            // SerialSwitchDone does not look at in this mode.
            if (p.serialPending[0].exchange(0))
                byte = p.serialRequest[0] & 0xFF;
        } else {
            interrupt_.synchronize([&] {
                CaptureState& s = *st_;
                int n = -1;
                // Channel 0, this device's own capture, goes first and ignores the spacing that
                // the linked channels must keep.
                if (p.serialPending[0]) {
                    n = 0;
                    s.guardLine = false;
                } else if (!s.guardLine && now - s.lastSendTime >= 20 * ticksPerLine_) {
                    // The lowest waiting channel wins, and only one byte is sent per step.
                    for (int c = 1; c < 4 && n < 0; ++c)
                        if (p.serialPending[c])
                            n = c;
                }
                if (n >= 0) {
                    const int32_t camera = p.serialRequest[n];
                    if (camera >= 0) {
                        // Channel in bits 5 and 6, camera in the lower five: channel 2 with camera
                        // 5 gives 0x80 + 64 + 5 = 0xC5.
                        byte = 0x80 + n * 32 + camera % 32;
                        s.lastSendTime = now;
                    }
                    // Marks the request as done for SerialSwitchDone, even when the camera was
                    // negative and nothing is sent.
                    p.serialRequest[n] = -1;
                }
                // Channels not served lose their flag too but keep their request; boardMessage
                // with target 0 flags them again.
                for (auto& pending : p.serialPending)
                    pending = 0;
            });
        }
        if (byte < 0)
            return;
        const uint8_t b = uint8_t(byte);
        // The serial calls are made after the interrupt lock has been released.
        serial_->ioControl(IOCTL_SERIAL_IMMEDIATE_CHAR, &b, 1);
        if (mode != 4) {
            // The callback holds its own copy of serialReply_ instead of using the device. A zero
            // byte is ignored and leaves the earlier reply in place.
            serial_->read(1, [reply = serialReply_](NTSTATUS status, const uint8_t* data, uint32_t count) {
                if (NT_SUCCESS(status) && count >= 1 && data[0] != 0)
                    *reply = data[0];
            });
        }
        return;
    }
    if (!i2cMode(mode))
        return;
    // The whole choice is made under the lock because onI2cDone changes the same count and words.
    interrupt_.synchronize([&] {
        CaptureState& s = *st_;
        SwitchPort& p = *port_;
        if (!registers_.isValid())
            return;
        if (switchMode(mode))
            registers_.outb(IFORM, 0x5B);
        // The relay word has a single bit for the output, hence two.
        const int outputs = relayMode(mode) ? 2 : 4;
        // One sequence at a time: overwriting i2cWords during a running one would corrupt what
        // onI2cDone sends next.
        if (s.i2cCount == 0) {
            for (int k = 0; k < outputs; ++k) {
                if (!p.outputPending[k])
                    continue;
                // Cleared before the range tests, so a bad request is dropped and not tried
                // forever.
                p.outputPending[k] = 0;
                registers_.outb(IFORM, 0x5B);
                const int v = p.outputRequest[k];
                if (crosspointMode(mode)) {
                    if (v < 0 || v > 23)
                        break; // no such camera on the crosspoint: nothing to send
                    const int q = v / 6, r = v - 6 * q;
                    s.refreshChip[k] = q;
                    // The higher word goes first: the new chip is connected, then the old one
                    // released.
                    s.i2cWords[2] = connectWord(q, k, r);
                    int old = s.connectedChip[k];
                    // If the camera stays on the same chip, another chip is named for the release,
                    // or the second word would undo the first. Chip 0 gives 1, the others give 0.
                    if (old == q)
                        old = q == 0 ? 1 : 0;
                    s.i2cWords[1] = disconnectWord(old, k);
                    s.connectedChip[k] = q;
                    startOutputSwitch(now, k, 2);
                } else if (switchMode(mode)) {
                    if (v < 0 || v > 31)
                        break;
                    s.refreshChip[k] = v / 6;
                    s.i2cWords[1] = switchWord(k, v);
                    startOutputSwitch(now, k, 1);
                } else {
                    if (v < 0 || v > 127)
                        break;
                    s.i2cWords[1] = relayOutputWord(k, v);
                    startOutputSwitch(now, k, 1);
                }
                // At most one output is taken per step; onI2cDone asks for another round while
                // requests remain.
                break;
            }
        }
        // A camera switch started above has priority. The scan step then stays set and is picked
        // up after the sequence ends.
        if (s.i2cCount == 0 && s.scanStep) {
            uint32_t word = 0;
            if (NextI2cWord(&word)) {
                s.i2cWords[1] = word;
                startI2cSequence(now, 1);
            }
            // Cleared even when no word was due, so that QueueScanStep can ask again.
            s.scanStep = false;
        }
    });
}

// ---- board messages ----------------------------------------------------------------------------

int32_t Bt878capDevice::boardMessage(const uint8_t* in, uint32_t inLen) {
    // The reply is -1 for a message that is too short or has nothing to report; only target 0 in
    // modes 5 and 6 can return something else.
    if (!st_ || inLen < kBtMessageDataOffset + 4)
        return -1;
    TBtMessage head{};
    std::memcpy(&head, in, sizeof head);
    int32_t target = 0;
    std::memcpy(&target, in + kBtMessageDataOffset, 4);
    if (head.Count < 1)
        return -1;
    const int32_t value = head.Value;
    int32_t reply = -1;
    bool wake = false;
    interrupt_.synchronize([&] {
        CaptureState& s = *st_;
        SwitchPort& p = *port_;
        if (s.Mode == 5 || s.Mode == 6) {
            if (target == 0) {
                // Taking the reply resets it to -1, so each one is handed out once.
                reply = serialReply_->exchange(-1);
                for (int n = 1; n < 4; ++n) {
                    if (p.serialRequest[n] != -1) {
                        p.serialPending[n] = 1;
                        wake = true;
                    }
                }
            } else if (target >= 1 && target <= 3 && value >= 0) {
                p.serialRequest[target] = value;
                p.serialPending[target] = 1;
                wake = true;
            }
        } else if (crosspointMode(s.Mode) || switchMode(s.Mode)) {
            // Leaves only the lambda. A value of -1 is allowed and means no camera.
            if (value < -1 || value > 23)
                return;
            if (target >= 0 && target <= 3) {
                // Only stored here; NextI2cWord sends it when its refresh reaches outputs 4 to 7.
                s.outputCamera[4 + target] = value;
            } else if (target >= 11 && target <= 17) {
                // Targets 11 to 17 become outputs 1 to 7. Output 0 belongs to the device's own
                // capture and cannot be reached this way.
                p.outputRequest[target - 10] = value;
                p.outputPending[target - 10] = 1;
            }
        } else if (relayMode(s.Mode)) {
            // Here value names the relay entry and target its state: value 10 with target 5 sets
            // entry 10 to 1.
            if (value >= 0 && value <= 63)
                s.relayTable[value] = target != 0 ? 1 : 0;
        }
    });
    if (wake)
        dpc_->queue();
    return reply;
}

} // namespace bt878cap
