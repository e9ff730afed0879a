#pragma once
// Header of the shared memory "VIDDATA" between ZelTest and the signal meter: sixteen int32 words,
// followed by the picture area.
#include <atomic>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct VidDataHeader {
    int32_t WriterMark;   // kVidWriterPresent, kVidLinkEnd, or 0 after the meter detached
    int32_t FirstChan;
    int32_t LastChan;
    int32_t SourceMode;   // 1 capture board, 3 IP camera
    int32_t ReaderMark;   // kVidReaderPresent, kVidLinkEnd, 0 when handled
    int32_t ReqChan;
    int32_t ReqOptions;   // low 16 bits filter 0-7; bit 16 colour
    int32_t ReqFrame;     // 1 frame, 0 field
    int32_t FrameReady;   // 2 when a picture is in place; the meter writes 0
    int32_t FrameChan;
    int32_t FrameKind;
    int32_t FrameWidth;
    int32_t FrameLines;
    int32_t Unused13;
    int32_t FrameColour;  // nonzero: YCbCr 4:2:2, 0: grey
    int32_t Unused15;
};
#pragma pack(pop)

static_assert(sizeof(VidDataHeader) == 64);
static_assert(offsetof(VidDataHeader, WriterMark) == 0);
static_assert(offsetof(VidDataHeader, FirstChan) == 4);
static_assert(offsetof(VidDataHeader, LastChan) == 8);
static_assert(offsetof(VidDataHeader, SourceMode) == 12);
static_assert(offsetof(VidDataHeader, ReaderMark) == 16);
static_assert(offsetof(VidDataHeader, ReqChan) == 20);
static_assert(offsetof(VidDataHeader, ReqOptions) == 24);
static_assert(offsetof(VidDataHeader, ReqFrame) == 28);
static_assert(offsetof(VidDataHeader, FrameReady) == 32);
static_assert(offsetof(VidDataHeader, FrameChan) == 36);
static_assert(offsetof(VidDataHeader, FrameKind) == 40);
static_assert(offsetof(VidDataHeader, FrameWidth) == 44);
static_assert(offsetof(VidDataHeader, FrameLines) == 48);
static_assert(offsetof(VidDataHeader, Unused13) == 52);
static_assert(offsetof(VidDataHeader, FrameColour) == 56);
static_assert(offsetof(VidDataHeader, Unused15) == 60);

inline constexpr const char* kVidDataName = "VIDDATA";
inline constexpr size_t kVidDataPictureBytes = 12000000;
inline constexpr size_t kVidDataBytes = sizeof(VidDataHeader) + kVidDataPictureBytes;  // 12,000,064
inline constexpr int32_t kVidWriterPresent = 0x5A5A5A5A;
inline constexpr int32_t kVidReaderPresent = static_cast<int32_t>(0xA5A5A5A5);
inline constexpr int32_t kVidLinkEnd = 0x11111111;

// One header word of a mapped "VIDDATA", shared with the other process: the two sides take turns
// through FrameReady and the marks, so every word is read and written whole, in order. Neither
// program touches its view (a page past a block cut short raises SIGBUS): they go through
// VidDataBlock; this is for tests whose block nobody cuts.
#define VID_WORD(base, field) \
    std::atomic_ref<int32_t>(reinterpret_cast<int32_t*>(base)[offsetof(VidDataHeader, field) / 4])
// The low (filter) and high (colour / width request) halves of ReqOptions.
inline std::atomic_ref<uint16_t> VidReqOptionsHalf(void* base, bool high) {
    return std::atomic_ref<uint16_t>(
        reinterpret_cast<uint16_t*>(base)[offsetof(VidDataHeader, ReqOptions) / 2 + (high ? 1 : 0)]);
}
inline uint8_t* VidPicture(void* base) { return static_cast<uint8_t*>(base) + sizeof(VidDataHeader); }
