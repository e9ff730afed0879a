#pragma once
// Qvd: the driver of the SAA7130/7134 PCMCIA capture card. One device per card; the chip's video
// task captures one whole picture per DMA start into one of four slot buffers through a page
// table, the interrupt routine hands it to the eight-entry output ring and starts the next, and a
// 100 ms timer (StallWatchdog) restarts a capture that has stalled.
//
// Locking: the capture state belongs to the interrupt routine. Request handlers, the watchdog and
// the camera-switch deferred procedure touch it only inside interrupt_.synchronize.
#include <array>
#include <cstdint>
#include <mutex>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/kernel/driver_kit.h"

namespace qvd {

using namespace zel::kernel;

const TraceChannel& trace();

inline constexpr int kSlots = 4;
inline constexpr int kRingEntries = 8;
inline constexpr uint32_t kSlotBytes = 0xFE000;  // 254 pages
inline constexpr uint32_t kSlotPages = kSlotBytes / 4096;
inline constexpr uint32_t kPageTableBytes = 4096;
inline constexpr uint32_t kPictureAdapterMax = 0x3F8000;
inline constexpr int kRequestItems = 2048;        // list A in the first half, list B in the second
inline constexpr int kListItems = kRequestItems / 2;
inline constexpr int kCounters = 14;
inline constexpr uint32_t kRegisterWindow = 0x400;
inline constexpr uint32_t kPoolTag = makeTag("Qvd ");
// The chip writes 256 lines a field (chip defaults), two fields for a frame, two bytes a pixel in
// colour: the widest line whose picture still fits a slot.
inline constexpr int kMaxWidth = int(kSlotBytes / (2 * 2 * 256));
// Camera numbers of the card's crosspoint (two chips of six inputs); 255 disconnects.
inline constexpr int kSwitchCameras = 12;
inline constexpr int kDisconnect = 255;

// Counter words of TDdllStatus.
enum Counter {
    kOpened = 0,
    kErrorInterrupts = 8,
    kWatchdogRestarts = 9,
    kDmaStarts = 10,
    kInterrupts = 11,
    kLastIrqStatus = 12,
    kFramesCompleted = 13,
};

struct QvdDriver {
    uint32_t m_Unit = 0;
    uint32_t m_bBreakOnEntry = 0;
};

// The item pointers, kept apart from the working block so that clearing it keeps them.
struct ItemLists {
    TDigReq* listA;
    TDigReq* listB;
};

// The capture state the interrupt routine, the watchdog and the handlers share.
struct WorkingBlock {
    int32_t Board;
    int32_t Mode;
    int32_t ReqCount;
    uint8_t AdcFlag;
    TDigReq* current;                // the current-item copy
    int32_t slotState[kSlots];       // 0 free, 1 being filled, 2 filled
    int32_t currentSlot;
    uint32_t callerAddress[kSlots];  // the slots' addresses in the opener
    TDigReq* listA;
    int32_t nA;
    int32_t index;
    TDigReq* listB;
    int32_t nB;
    int32_t writeIndex;              // ring entry the interrupt routine writes next
    int32_t drop;                    // frames to drop before delivering
    bool noVideo;
    bool noFreeSlot;
    int32_t switchResult;            // last I2C status of the camera switch
    int32_t switchedCamera;          // camera the crosspoint carries (Mode 7), -1 unknown
};

class QvdDeviceSc : public QueuedDevice {
  public:
    QvdDeviceSc(DeviceObject& object, PhysicalDevice& pdo, uint32_t unit);
    ~QvdDeviceSc() override;

    NTSTATUS Create(Irp& irp) override;
    NTSTATUS Close(Irp& irp) override;
    NTSTATUS OnStartDevice(Irp& irp) override;
    NTSTATUS OnStopDevice(Irp& irp) override;
    NTSTATUS OnRemoveDevice(Irp& irp) override;
    NTSTATUS OnDevicePowerUp(Irp& irp) override;
    NTSTATUS OnDeviceSleep(Irp& irp) override;

  private:
    // Requests (QvdDeviceSc.cpp).
    void dispatchControl(Irp& irp) override;
    void Serial_QVD_IOCTL_READRG_Handler(Irp& irp);
    void Serial_QVD_IOCTL_WRITERG_Handler(Irp& irp);
    void Serial_QVD_IOCTL_DIG_INIT_Handler(Irp& irp);
    void Serial_QVD_IOCTL_DIG_REQ_Handler(Irp& irp);
    void Serial_QVD_IOCTL_OUTLIST_Handler(Irp& irp);
    void Serial_QVD_IOCTL_GETSTATUS_Handler(Irp& irp);
    void Serial_QVD_IOCTL_GETRESULT_Handler(Irp& irp);
    void Serial_QVD_IOCTL_RESERVE1_Handler(Irp& irp);
    void Serial_QVD_IOCTL_RESERVE2_Handler(Irp& irp);
    void Serial_QVD_IOCTL_RESERVE3_Handler(Irp& irp);
    // Status words 0-25 (counters, slots, Ready bytes) and the four after them.
    void fillStatus(int32_t (&words)[30]);

    // The chip (capture_engine.cpp); all at interrupt level or inside synchronize.
    void LoadChipDefaults();
    void InterruptsOn();
    void InterruptsOff();
    void DmaStart();
    void DmaStop();
    void ChipPulse();
    void LoadFormat();
    bool ChooseSlot();
    void FreeSlots();
    void ZeroRing();
    void SelectInput(int input);
    int SwitchCamera(int camera);
    bool NoVideoTest(int slot) const;
    void DeliverFrame();
    void NextItem();
    void RestartFromFirstItem();
    bool CaptureInterrupt();
    void StallWatchdog();
    void SwitchDpc();
    // Starts the capture of the current item: in Mode 7 through the camera switch when the
    // crosspoint carries another camera, else at once.
    void StartCurrentItem();

    bool writeRegister(uint32_t reg, uint32_t value, unsigned width);

    uint32_t unit_;
    uint32_t notReady_ = 0;
    MemoryRange registers_;
    Interrupt interrupt_;
    Timer timer_;
    Dpc watchdogDpc_;
    Dpc switchDpc_;

    DmaAdapter pictureAdapter_;
    DmaAdapter tableAdapter_;
    std::array<CommonBuffer, kSlots> slots_;
    std::array<CommonBuffer, kSlots> pageTables_;
    SharedUserViews views_{{&slots_[0], &slots_[1], &slots_[2], &slots_[3]}}; // the openers' views of the slots

    WorkingBlock* st_ = nullptr;
    ItemLists* lists_ = nullptr;
    TDigReq* items_ = nullptr;
    TDigReq* current_ = nullptr;
    TVideoOut* ring_ = nullptr;

    int32_t counters_[kCounters] = {};
    uint32_t ticks_ = 0;
    int32_t framesAtLastTick_ = 0;
    uint32_t switchStartTick_ = 0;
};

} // namespace qvd
