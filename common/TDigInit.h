#pragma once
// Set-up record of a capture device (INIT): the caller fills words 0-5, the last eight bytes stay zero.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TDigInit {
    int32_t Board;      // unit number of the device addressed
    int32_t Mode;       // 0 stops capture; 1-20 set-ups
    int32_t Link;       // switcher port, or board unit and switcher channel in the slave modes
    int32_t WdGuard;    // keep-alive of the I2C watchdog runs only with the guard value
    int32_t AdcFlag;    // nonzero: ADC register 0x80 at each set-up, zero: 0x90
    uint32_t Event;     // handle of the caller's event signalled per frame; 0 none
    uint8_t Reserved[8];
};
#pragma pack(pop)

static_assert(sizeof(TDigInit) == 32);
static_assert(offsetof(TDigInit, Board) == 0);
static_assert(offsetof(TDigInit, Mode) == 4);
static_assert(offsetof(TDigInit, Link) == 8);
static_assert(offsetof(TDigInit, WdGuard) == 12);
static_assert(offsetof(TDigInit, AdcFlag) == 16);
static_assert(offsetof(TDigInit, Event) == 20);
static_assert(offsetof(TDigInit, Reserved) == 24);
