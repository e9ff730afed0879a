#pragma once
// The frame layouts of the serial PTZ protocols, each with its own check byte. The command
// encoders fill the command and data fields; nothing here knows what a command means.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zeltele {

// One frame as it goes on the line, byte by byte.
class Frame {
  public:
    static constexpr std::size_t kCapacity = 64;
    void put(uint8_t b);
    void put(std::string_view text);
    void put(std::initializer_list<uint8_t> bytes);
    std::span<const uint8_t> bytes() const { return {data_.data(), size_}; }
    std::size_t size() const { return size_; }
    uint8_t operator[](std::size_t i) const { return data_[i]; }

  private:
    std::array<uint8_t, kCapacity> data_{};
    std::size_t size_ = 0;
};

// Computar-DTMRX pair: the address shifted by 0x80, then the command byte.
Frame dtmrxFrame(uint8_t address, uint8_t command);
// Pelco-P: A0, address, data 1..4, AF, XOR of the bytes before it.
Frame pelcoPFrame(uint8_t address, uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4);
// Pelco-D: FF, address, command 1, 2, data 1, 2, sum of bytes 1..5.
Frame pelcoDFrame(uint8_t address, uint8_t command1, uint8_t command2, uint8_t data1, uint8_t data2);
// Philips / BOSCH: 0x80 + length, 00, address, operation, data, sum AND 7F.
Frame lengthPrefixedFrame(uint8_t address, uint8_t operation, std::initializer_list<uint8_t> data);
// Samsung: A0, 00, address, group, data, FF minus the sum of the bytes after A0.
Frame samsungFrame(uint8_t address, uint8_t group, std::initializer_list<uint8_t> data);
// Computar-SD: address + 1 as decimal units and tens, 00, group, command, data, NOT of the XOR.
Frame computarSdFrame(uint8_t address, uint8_t group, uint8_t command, uint8_t data);
// Lilin triple, no check byte: the (already encoded) address byte, command, data.
Frame lilinFrame(uint8_t addressByte, uint8_t command, uint8_t data);
// Panasonic text: STX "AD", two address characters, ";", text, ETX.
Frame panasonicFrame(uint8_t address, std::string_view text);
// Panasonic text without the address part: STX text ETX.
Frame panasonicBareFrame(std::string_view text);
// Fastrax: A5, address, command, data, 55, sum of the bytes before it.
Frame fastraxFrame(uint8_t address, uint8_t command, std::initializer_list<uint8_t> data);
// Lilin-MLP2: E0, address, four bytes, sum of bytes 1..5.
Frame mlp2Frame(uint8_t address, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);
// JVC: B1, 01, address, 0x80 + count of the bytes after it, group, sub-command, data. No check.
Frame jvcFrame(uint8_t address, uint8_t group, uint8_t sub, std::initializer_list<uint8_t> data = {});

} // namespace zeltele
