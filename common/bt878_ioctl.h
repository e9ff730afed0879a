#pragma once
// Device names, I/O control codes and reply status values shared by the capture drivers (Bt878cap,
// Qvd), CapHub and the tests that talk to them.
#include <cstdint>

// CTL_CODE(device type, function, method, access) as the Windows headers compute it.
constexpr uint32_t ZelCtlCode(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access)
{
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

inline constexpr uint32_t ZEL_FILE_DEVICE_UNKNOWN = 0x22;
inline constexpr uint32_t ZEL_METHOD_BUFFERED = 0;
inline constexpr uint32_t ZEL_FILE_ANY_ACCESS = 0;

constexpr uint32_t ZelCaptureIoctl(uint32_t i)
{
    return ZelCtlCode(ZEL_FILE_DEVICE_UNKNOWN, 0x800 + i, ZEL_METHOD_BUFFERED, ZEL_FILE_ANY_ACCESS);
}

// Bt878cap's names of the eleven codes.
inline constexpr uint32_t BT878CAP_IOCTL_READRG = ZelCaptureIoctl(0);
inline constexpr uint32_t BT878CAP_IOCTL_WRITERG = ZelCaptureIoctl(1);
inline constexpr uint32_t BT878CAP_IOCTL_INIT = ZelCaptureIoctl(2);
inline constexpr uint32_t BT878CAP_IOCTL_DIG_REQ = ZelCaptureIoctl(3);
inline constexpr uint32_t BT878CAP_IOCTL_OUTLIST = ZelCaptureIoctl(4);
inline constexpr uint32_t BT878CAP_IOCTL_GETSTATUS = ZelCaptureIoctl(5);
inline constexpr uint32_t BT878CAP_IOCTL_GETRESULT = ZelCaptureIoctl(6);
inline constexpr uint32_t BT878CAP_IOCTL_RESERVE1 = ZelCaptureIoctl(7);
inline constexpr uint32_t BT878CAP_IOCTL_RESERVE2 = ZelCaptureIoctl(8);
inline constexpr uint32_t BT878CAP_IOCTL_RESERVE3 = ZelCaptureIoctl(9);
inline constexpr uint32_t BT878CAP_IOCTL_I2C = ZelCaptureIoctl(10);

// Qvd's names of the same numbers (it has no I2C code).
inline constexpr uint32_t QVD_IOCTL_READRG = ZelCaptureIoctl(0);
inline constexpr uint32_t QVD_IOCTL_WRITERG = ZelCaptureIoctl(1);
inline constexpr uint32_t QVD_IOCTL_DIG_INIT = ZelCaptureIoctl(2);
inline constexpr uint32_t QVD_IOCTL_DIG_REQ = ZelCaptureIoctl(3);
inline constexpr uint32_t QVD_IOCTL_OUTLIST = ZelCaptureIoctl(4);
inline constexpr uint32_t QVD_IOCTL_GETSTATUS = ZelCaptureIoctl(5);
inline constexpr uint32_t QVD_IOCTL_GETRESULT = ZelCaptureIoctl(6);
inline constexpr uint32_t QVD_IOCTL_RESERVE1 = ZelCaptureIoctl(7);
inline constexpr uint32_t QVD_IOCTL_RESERVE2 = ZelCaptureIoctl(8);
inline constexpr uint32_t QVD_IOCTL_RESERVE3 = ZelCaptureIoctl(9);

static_assert(BT878CAP_IOCTL_READRG == 0x222000);
static_assert(BT878CAP_IOCTL_INIT == 0x222008);
static_assert(BT878CAP_IOCTL_OUTLIST == 0x222010);
static_assert(BT878CAP_IOCTL_RESERVE1 == 0x22201C);
static_assert(BT878CAP_IOCTL_I2C == 0x222028);

namespace zel::capture {

// Kernel-side device and link names: "\Device\" + base + N and "\DosDevices\" + base + N.
inline constexpr const char* kBt878capBaseName = "Bt878capDevice";
inline constexpr const char* kQvdBaseName = "QvdDeviceSc";
inline constexpr const char* kDeviceDir = "\\Device\\";
inline constexpr const char* kDosDevicesDir = "\\DosDevices\\";

// User-mode prefixes that CapHub opens, followed by the decimal unit number 0..31.
inline constexpr const char* kBt878capUserPrefix = "\\\\.\\Bt878capDevice";
inline constexpr const char* kP7134UserPrefix = "\\\\.\\P7134Device";
inline constexpr const char* kTW6801UserPrefix = "\\\\.\\TW6801Device";
inline constexpr const char* kQvdUserPrefix = "\\\\.\\QvdDevice";
inline constexpr int kMaxDeviceUnits = 32;

// First word of the replies to INIT, DIG_REQ, RESERVE1, I2C and Qvd's RESERVE2.
inline constexpr uint32_t kReplyDone = 0;
inline constexpr uint32_t kReplyWrongBoard = 1;
inline constexpr uint32_t kReplyNotReady = 2;
inline constexpr uint32_t kReplySlotOutOfRange = 3;

// Completion status of a code the driver does not know (STATUS_INVALID_PARAMETER).
inline constexpr uint32_t kStatusInvalidParameter = 0xC000000D;

// Reply lengths (the Information field) per code.
inline constexpr uint32_t kRegReplyBytes = 8;
inline constexpr uint32_t kStatusReplyBytes = 4;
inline constexpr uint32_t kOutListEmptyBytes = 1;
inline constexpr uint32_t kOutListFullBytes = 105;
inline constexpr uint32_t kBtStatusBytes = 128;
inline constexpr uint32_t kQvdStatusBytes = 120;
inline constexpr uint32_t kBtResultBytes = 256;
inline constexpr uint32_t kQvdResultBytes = 104;
inline constexpr uint32_t kBufEmptyReplyBytes = 1;
inline constexpr uint32_t kBtMessageReplyBytes = 4;
inline constexpr uint32_t kQvdMessageReplyBytes = 2;
inline constexpr uint32_t kBufferMapBytes = 592;
inline constexpr uint32_t kQvdReserve3ReplyBytes = 1;
inline constexpr uint32_t kI2CReplyBytes = 4;

// OUTLIST's Entry when nothing is ready.
inline constexpr uint8_t kOutListNone = 0xFF;

// Capture layout of a Bt878 (and TW6801) slot: nine segments of 32 lines, 2048 bytes apart.
inline constexpr int kSlotCount = 4;
inline constexpr int kSegmentsPerSlot = 9;
inline constexpr int kLinesPerSegment = 32;
inline constexpr int kLineStride = 2048;
inline constexpr int kSegmentBytes = 65536;
inline constexpr int kOutputRingEntries = 8;

// Driver version reported in word 30 of the Bt878 status (6.7.2).
inline constexpr int32_t kBt878capVersion = 672;

// Value of TDigInit.WdGuard that switches the I2C watchdog keep-alive on.
inline constexpr int32_t kWdGuardValue = 0x57444F47;

} // namespace zel::capture
