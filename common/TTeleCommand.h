#pragma once
// Telemetry command record: describes one PTZ camera and the values of its command. Owned by the
// caller; ZelTele keeps only copies.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TTeleCommand {
    uint8_t Protocol;    // 1 to 15
    uint8_t Address;     // camera address on its line (IP camera: group)
    uint8_t ComPort;     // COM port number 0..31 (IP camera: position in the group)
    uint8_t BaudCode;    // 1 1200, 2 2400, 4 4800, 19 19200, else 9600 baud
    uint8_t PanSpeed;    // 0 to 100
    uint8_t TiltSpeed;   // 0 to 100
    uint8_t Unused6[2];
    uint8_t SubCommand;  // preset number or menu key
    uint8_t Unused9;
    uint16_t PanPos;     // hundredths of a degree
    uint16_t TiltPos;    // hundredths of a degree
    uint16_t ZoomPos;    // zoom x 100
};
#pragma pack(pop)

static_assert(sizeof(TTeleCommand) == 16);
static_assert(offsetof(TTeleCommand, Protocol) == 0);
static_assert(offsetof(TTeleCommand, Address) == 1);
static_assert(offsetof(TTeleCommand, ComPort) == 2);
static_assert(offsetof(TTeleCommand, BaudCode) == 3);
static_assert(offsetof(TTeleCommand, PanSpeed) == 4);
static_assert(offsetof(TTeleCommand, TiltSpeed) == 5);
static_assert(offsetof(TTeleCommand, Unused6) == 6);
static_assert(offsetof(TTeleCommand, SubCommand) == 8);
static_assert(offsetof(TTeleCommand, Unused9) == 9);
static_assert(offsetof(TTeleCommand, PanPos) == 10);
static_assert(offsetof(TTeleCommand, TiltPos) == 12);
static_assert(offsetof(TTeleCommand, ZoomPos) == 14);
