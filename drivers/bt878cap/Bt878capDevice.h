#pragma once
// Bt878cap: one device per Bt878 capture chip. The device class carries the lifecycle and the
// request handlers; the capture interrupt, the deferred procedure and the switcher worker are
// split over capture_interrupt.cpp, switcher_worker.cpp and chip_registers.cpp.
//
// Locking: the capture state belongs to the interrupt routine. Request handlers and the worker
// touch it only inside interrupt_.synchronize, so the three never see each other half-way.
// What a linked device reaches of another device (its switch requests and its worker's wake
// event) lives in a SwitchPort shared through the driver's device table; removing a device
// clears its table entry, so nothing of it is reachable afterwards.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/kernel/driver_kit.h"

namespace bt878cap {

using namespace zel::kernel;

inline constexpr int kMaxUnits = 64;      // entries of the device table
inline constexpr int kInputTable = 1024;  // per-input and per-tag tables
inline constexpr int kListItems = 1024;   // items of each request list
// The chip's vertical window (VACTIVE 0x202 frame lines) gives 257 lines a field: a program line
// beyond them waits for a line that never comes.
inline constexpr int kMaxLastLine = 256;
inline constexpr int kMaxLineBytes = 2048;
// The horizontal scaler only shrinks: above 912 samples a line its scale word turns negative.
inline constexpr int kMaxWidth = 912;
inline constexpr int kChipInputs = 4;  // multiplexer inputs of modes 2 and 3
inline constexpr int kColourWidthLimit = 768;
inline constexpr uint32_t kRiscPageBytes = 4096;
inline constexpr int kSegments = 36;
inline constexpr uint32_t kSegmentBytes = 0x10000;
inline constexpr uint32_t kCaptureStateBytes = 41344;
inline constexpr uint32_t kPoolTag = makeTag("Wdm ");
// The watchdog on the board answers this three-byte write; TDigInit.WdGuard switches it on.
inline constexpr uint32_t kKeepAliveWord = 0xA055AA87;

// What a linked device may reach of the device that owns a switcher.
struct SwitchPort {
    std::atomic<int32_t> serialRequest[4];
    std::atomic<uint8_t> serialPending[4];
    std::atomic<int32_t> outputRequest[8];
    std::atomic<uint8_t> outputPending[8];
    // An output's switch words on the bus, and when the last of them went out (interrupt clock).
    std::atomic<uint8_t> outputSwitching[8];
    std::atomic<int64_t> outputSwitched[8];
    KernelEvent wake{EventType::Synchronization};
    SwitchPort() {
        for (auto& r : serialRequest) r = -1;
        for (auto& p : serialPending) p = 0;
        for (auto& r : outputRequest) r = -1;
        for (auto& p : outputPending) p = 0;
        for (auto& p : outputSwitching)
            p = 0;
        for (auto& t : outputSwitched)
            t = 0;
    }
};

// Driver-wide state (the driver class's extension).
struct Bt878capDriver {
    uint32_t m_Unit = 0;
    uint32_t m_bBreakOnEntry = 0;
    std::array<std::shared_ptr<SwitchPort>, kMaxUnits> DeviceTable;
    std::array<std::atomic<int32_t>, kInputTable> ChannelPhase{};
    std::array<std::atomic<int64_t>, kInputTable> ChannelTime{};
    std::array<int32_t, 64> ResultTable{};

    std::shared_ptr<SwitchPort> port(int unit) const {
        if (unit < 0 || unit >= kMaxUnits)
            return nullptr;
        return std::atomic_load(&DeviceTable[unit]);
    }
    void enter(int unit, const std::shared_ptr<SwitchPort>& p) {
        if (unit >= 0 && unit < kMaxUnits)
            std::atomic_store(&DeviceTable[unit], p);
    }
    void leave(int unit, const SwitchPort* p) {
        if (unit < 0 || unit >= kMaxUnits)
            return;
        auto cur = std::atomic_load(&DeviceTable[unit]);
        if (cur.get() == p)
            std::atomic_store(&DeviceTable[unit], std::shared_ptr<SwitchPort>());
    }
};

const TraceChannel& trace();

// The capture state of one device (one block from non-paged pool).
struct CaptureState {
    // Set-up
    int32_t Board = 0;
    int32_t Mode = 1;
    int32_t Model = 1;
    int32_t ReqCount = 0;
    uint8_t AdcFlag = 0;
    int32_t SortByPhase = 0;
    bool keepAliveEnabled = false;
    int32_t linkMinusOne = -1;
    int64_t keepAliveDeadline = 0;
    int64_t lastI2cDone = 0;
    bool capturing = false;
    int32_t serialLinkBoard = -1, serialLinkChannel = 0;
    int32_t i2cLinkBoard = -1, i2cLinkChannel = 0;
    int32_t Counters[14] = {};
    int32_t ProbeFlags = 0;
    int32_t SlotState[4] = {};

    // Request lists
    int32_t nA = 0, nB = -1, listIndex = 0;

    // I2C word queue: words 1..count, sent from the highest index down.
    int32_t i2cCount = 0;
    uint32_t i2cWords[9] = {};
    uint32_t i2cLastSent = 0;
    int32_t switchingOutput = -1; // the output whose switch the words under way make, -1 none

    // Per-output bookkeeping of the I2C switches (requests live in the SwitchPort).
    int32_t connectedChip[8] = {};
    int32_t outputCamera[8] = {};
    int32_t refreshChip[8] = {};
    int32_t walkOutput = 0, walkChip = 0;
    bool walkToggle = false;
    int32_t monitorOutput = 7;
    bool scanStep = false;
    int32_t relayTable[64] = {};
    int32_t relayNext = 0;

    // Serial switcher
    bool guardLine = false;
    int64_t lastSendTime = 0;

    // Capture
    int32_t phase = 0;
    int32_t skip = 0;
    int32_t curSlot = 0;
    bool noFreeSlot = false;
    int32_t nextInput = 0, selectedInput = -1;
    bool start = false, skipOnce = false, waitingForSwitch = false, inPlace = false, sameNext = false;
    bool dmaJustStarted = false, lastNoVideo = false;
    uint32_t dstatus = 0;
    int32_t vsyncCount = 0;
    int32_t fifoErrors = 0;
    int32_t w = 0;
    int8_t lastFieldMark = 0;
    int64_t lastDeliveredPhase = 0;
    int64_t captureStartTime = 0;

    // Per-input tables
    int32_t timeouts[kInputTable] = {};
    int64_t lastMeasTime[kInputTable] = {};
    int64_t inputPhase[kInputTable] = {};
    int32_t measCount[kInputTable] = {};
    int32_t repeatCount[kInputTable] = {};
    int8_t lastMark[kInputTable] = {};
};
static_assert(sizeof(CaptureState) <= kCaptureStateBytes);

class Bt878capDevice : public QueuedDevice {
public:
    Bt878capDevice(DeviceObject& object, PhysicalDevice& pdo, uint32_t unit, Bt878capDriver& driver);
    ~Bt878capDevice() override;

    uint32_t notReady() const { return notReady_; }

    NTSTATUS Create(Irp& irp) override;
    NTSTATUS Close(Irp& irp) override;
    NTSTATUS InternalDeviceControl(Irp& irp) override;
    NTSTATUS OnStartDevice(Irp& irp) override;
    NTSTATUS OnStopDevice(Irp& irp) override;
    NTSTATUS OnRemoveDevice(Irp& irp) override;
    NTSTATUS OnDevicePowerUp(Irp& irp) override;
    NTSTATUS OnDeviceSleep(Irp& irp) override;

private:
    // ---- request handling (Bt878capDevice.cpp) ----
    void dispatchControl(Irp& irp) override;
    void Serial_BT878CAP_IOCTL_READRG_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_WRITERG_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_INIT_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_DIG_REQ_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_OUTLIST_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_GETSTATUS_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_GETRESULT_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_RESERVE1_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_RESERVE2_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_RESERVE3_Handler(Irp& irp);
    void Serial_BT878CAP_IOCTL_I2C_Handler(Irp& irp);
    uint32_t initLocked(const uint8_t* in);
    bool itemAcceptable(const TDigReq& item, int32_t mode) const;

    // ---- chip registers (chip_registers.cpp) ----
    static int registerWidth(uint32_t reg);
    bool registerInside(uint32_t reg) const;
    uint32_t readRegister(uint32_t reg) const;
    uint32_t writeRegister(uint32_t reg, uint32_t value) const;
    void InitChipRegisters();
    void SetVideoFormat();
    void LoadRiscStart();
    void StartDma();
    void StopDma();
    void EnableChipInterrupts();
    void DisableChipInterrupts();
    void writeI2c(uint32_t word);

    // ---- capture (capture_interrupt.cpp) ----
    bool CaptureInterrupt();
    void CaptureDpc();
    void onRisci(int64_t now, bool evenField, uint32_t stat);
    void onVsync(int64_t now);
    void onError(uint32_t stat);
    void complete(int64_t now);
    void advance(int64_t now);
    void prepare();
    void sortByPhase();
    int BuildRiscProgram(bool fields);
    int MeasureSyncPhase(int64_t now, bool evenField);
    int64_t inputPhaseOf(int input) const;

    // ---- switching (switcher_worker.cpp) ----
    void SwitcherThread();
    void SwitcherStep();
    void manageSerialPort();
    void SelectInput();
    bool SerialSwitchDone() const;
    bool I2cSwitchDone() const;
    bool switchOutput(std::shared_ptr<SwitchPort>* port, int* k) const;
    bool SwitchedBeforeCapture() const;
    void startOutputSwitch(int64_t now, int k, int count);
    void endOutputSwitch(int64_t now);
    void dropOutputSwitch();
    bool NextI2cWord(uint32_t* word);
    void QueueScanStep();
    void keepAlive(int64_t now);
    void onI2cDone(int64_t now, uint32_t stat);
    bool keepAliveExpired(int64_t now) const;
    void startI2cSequence(int64_t now, int count);
    std::shared_ptr<SwitchPort> serialMaster() const;
    std::shared_ptr<SwitchPort> i2cMaster() const;
    int32_t boardMessage(const uint8_t* in, uint32_t inLen);

    uint32_t unit_;
    Bt878capDriver& driver_;
    uint32_t notReady_ = 0;
    MemoryRange registers_;
    Interrupt interrupt_;
    std::unique_ptr<Dpc> dpc_ = std::make_unique<Dpc>(); // reset first at removal: waits for a running call

    DmaAdapter adapter1_, adapter2_;
    CommonBuffer riscPage_;
    std::array<CommonBuffer, kSegments> segments_;
    // The openers' views: the RISC page, then the segments.
    SharedUserViews views_{viewedBuffers()};
    std::array<uint32_t, kSegments> callerSeg_{};
    std::vector<CommonBuffer*> viewedBuffers();

    CaptureState* st_ = nullptr;
    TDigReq* cur_ = nullptr;
    TDigReq* scratch_ = nullptr;
    TDigReq* listA_ = nullptr; // kListItems items, then list B
    TDigReq* listB_ = nullptr;
    TVideoOut* ring_ = nullptr;

    int64_t ticksPerFrame_ = 0, ticksPerField_ = 0, ticksPerLine_ = 0;

    // Switching and worker
    std::shared_ptr<SwitchPort> port_;
    SystemThread worker_;
    std::atomic<bool> run_{false};
    std::atomic<bool> openRequest_{false}, closeRequest_{false};
    std::shared_ptr<SerialDevice> serial_; // worker thread only
    std::atomic<bool> portOpen_{false};
    // The switcher's last reply byte; shared with the read completions, which may outlive the device.
    std::shared_ptr<std::atomic<int32_t>> serialReply_ = std::make_shared<std::atomic<int32_t>>(-1);

    // The opener's event, signalled by CaptureDpc.
    std::shared_ptr<UserEvent> event_;
    std::atomic<bool> eventMarked_{false};
};

} // namespace bt878cap
