/*
 * Builds the byte sequences of the serial protocols. Each builder appends the header, address and
 * fields to an empty Frame; where the layout has a check byte, it is computed from the bytes
 * already in the frame and appended last. The check ranges are byte positions, so a change to a
 * layout must change its range as well. Builders keep no state and do not test their arguments.
 */
#include "zeltele/tele_frames.h"

namespace zeltele {

void Frame::put(uint8_t b) {
    // Every layout is far shorter than the buffer; a longer frame would be a coding error here.
    if (size_ < kCapacity)
        data_[size_++] = b;
}

void Frame::put(std::string_view text) {
    for (char c : text)
        put(uint8_t(c));
}

void Frame::put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        put(b);
}

namespace {

// Both ends are included. The sum is cut to its low byte, so 0x1A0 gives A0.
uint8_t sumOf(const Frame& f, std::size_t first, std::size_t last) {
    unsigned sum = 0;
    for (std::size_t i = first; i <= last; ++i)
        sum += f[i];
    return uint8_t(sum);
}

uint8_t xorOf(const Frame& f, std::size_t first, std::size_t last) {
    uint8_t x = 0;
    for (std::size_t i = first; i <= last; ++i)
        x ^= f[i];
    return x;
}

} // namespace

Frame dtmrxFrame(uint8_t address, uint8_t command) {
    Frame f;
    f.put({uint8_t(address + 0x80), command});
    return f;
}

Frame pelcoPFrame(uint8_t address, uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4) {
    Frame f;
    f.put({0xA0, address, data1, data2, data3, data4, 0xAF});
    // The range takes in A0 and AF: A0 01 00 20 00 00 AF gives 2E.
    f.put(xorOf(f, 0, 6));
    return f;
}

Frame pelcoDFrame(uint8_t address, uint8_t command1, uint8_t command2, uint8_t data1, uint8_t data2) {
    Frame f;
    f.put({0xFF, address, command1, command2, data1, data2});
    // The leading FF stays out of the sum: FF 01 00 20 00 00 gives 21.
    f.put(sumOf(f, 1, 5));
    return f;
}

Frame lengthPrefixedFrame(uint8_t address, uint8_t operation, std::initializer_list<uint8_t> data) {
    Frame f;
    // Bytes after the length byte: 00, address, operation, the data and the check.
    f.put(uint8_t(0x80 + 3 + data.size() + 1));
    f.put({0x00, address, operation});
    f.put(data);
    // The length byte counts in the sum, and the mask keeps the check below 0x80. Address 1,
    // operation 02, data 00 04: the frame 86 00 01 02 00 04 sums to 8D, so 0D is sent.
    f.put(uint8_t(sumOf(f, 0, f.size() - 1) & 0x7F));
    return f;
}

Frame samsungFrame(uint8_t address, uint8_t group, std::initializer_list<uint8_t> data) {
    Frame f;
    f.put({0xA0, 0x00, address, group});
    f.put(data);
    // For address 1, group 01 and data 20 00 00 00 the sum from byte 1 is 22, so the check is DD.
    f.put(uint8_t(0xFF - sumOf(f, 1, f.size() - 1)));
    return f;
}

Frame computarSdFrame(uint8_t address, uint8_t group, uint8_t command, uint8_t data) {
    const unsigned n = unsigned(address) + 1;
    Frame f;
    // Address 24 becomes 25 and goes out as F5 02: units first, then tens. The tens byte is a
    // plain number that reaches 25 for address 255.
    f.put({uint8_t(0xF0 + n % 10), uint8_t(n / 10), 0x00, group, command, data});
    f.put(uint8_t(~xorOf(f, 0, 5)));
    return f;
}

Frame lilinFrame(uint8_t addressByte, uint8_t command, uint8_t data) {
    Frame f;
    f.put({addressByte, command, data});
    return f;
}

Frame panasonicFrame(uint8_t address, std::string_view text) {
    Frame f;
    f.put(0x02);
    f.put("AD");
    // Addresses from 100 up give a first character past '9'; it goes out as computed.
    f.put(uint8_t(0x30 + address / 10));
    f.put(uint8_t(0x30 + address % 10));
    f.put(';');
    f.put(text);
    f.put(0x03);
    return f;
}

Frame panasonicBareFrame(std::string_view text) {
    Frame f;
    f.put(0x02);
    f.put(text);
    f.put(0x03);
    return f;
}

Frame fastraxFrame(uint8_t address, uint8_t command, std::initializer_list<uint8_t> data) {
    Frame f;
    f.put({0xA5, address, command});
    f.put(data);
    f.put(0x55);
    // Unlike Pelco-D, the sum starts at byte 0 and takes in both A5 and the closing 55.
    f.put(sumOf(f, 0, f.size() - 1));
    return f;
}

Frame mlp2Frame(uint8_t address, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
    Frame f;
    f.put({0xE0, address, b2, b3, b4, b5});
    // E0 is left out: 01 00 90 00 0F gives A0.
    f.put(sumOf(f, 1, 5));
    return f;
}

Frame jvcFrame(uint8_t address, uint8_t group, uint8_t sub, std::initializer_list<uint8_t> data) {
    Frame f;
    // The count takes in group and sub-command: 82 without data, 83 with one data byte.
    f.put({0xB1, 0x01, address, uint8_t(0x80 + 2 + data.size()), group, sub});
    f.put(data);
    return f;
}

} // namespace zeltele
