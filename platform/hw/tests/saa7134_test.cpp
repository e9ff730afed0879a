/*
 * Drives a SAA7134 card through its registers as a driver would, and checks the pictures it writes
 * to memory, the interrupts it reports and its I2C controller. The Card fixture builds the
 * machine, lays out a page table and acknowledges interrupts, and its capture method programs one
 * picture and moves the card's time on. Pictures are recognised by the code drawn into them, which
 * gives back the camera's number. The last test asks two other boards for pictures directly,
 * without registers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/hw/i2c_devices.h"
#include "platform/hw/machine.h"
#include "platform/hw/saa7134_card.h"
#include "platform/hw/tests/chip_fixture.h"
#include "platform/hw/test_pattern.h"

using namespace zel::hw;
using namespace zel::hw::testing;

namespace {

constexpr uint32_t kTable = TestMemory::kBase;
// The picture starts one page after the table. The table's 254 entries of 4 bytes take 1016 bytes,
// so they fit in the page before it.
constexpr uint32_t kPicture = TestMemory::kBase + 0x1000;
constexpr uint32_t kPages = 254;

// Members are initialised in the order they are declared: card refers to an object owned by
// machine, so machine has to stay ahead of it.
struct Card {
    Card()
        : machine(Machine::fromJson(nlohmann::json::parse(R"({
            "cameras": [ {"id": "a", "number": 21}, {"id": "x", "number": 77, "phaseLines": 300} ],
            "pci": [ {"type": "saa7134-pcmcia", "bus": 5, "slot": 0,
                      "inputs": [{"from": "xp", "output": 0}, "a", null],
                      "i2c": [ {"type": "crosspoint", "id": "xp", "chips": 2, "inputs": [null, "x"]} ] } ] })"),
                                    "t")),
          card(*dynamic_cast<Saa7134Card*>(machine->otherBoards().at(0))), mem(0x1000 + kPages * 4096)
    {
        auto* table = reinterpret_cast<uint32_t*>(mem.at(kTable));
        // Entry i holds the bus address of the picture's page i, so entry 1 is kPicture + 0x1000.
        // The pages lie one after another, which lets line() treat the picture as one block.
        for (uint32_t i = 0; i < kPages; ++i)
            table[i] = kPicture + 4096 * i;
        card.setBusResolver(&mem);
        card.setInterruptLine([this](bool up) {
            if (up) {
                // Bits are gathered over all interrupts, because writing the values back
                // acknowledges them and a later read would no longer show them.
                report |= card.read32(0x2CC);
                card.write32(0x2CC, card.read32(0x2CC));
                card.write32(0x2D0, card.read32(0x2D0));
            }
        });
    }
    // Times given to advanceTo are absolute, so this is meant to be called once per Card: a second
    // call would ask for 1 s after the card has reached 1.1 s.
    void capture(uint8_t input, uint32_t tableBus = kTable)
    {
        card.write8(0x102, input);
        card.write8(0x10A, 0x80);
        card.write8(0x10B, 0x44);
        card.write8(0x10C, 0x40);
        card.write8(0x040, 5);
        card.write16(0x05E, 0x100);
        // 0xB4000 is 737280, and divided by the width of 720 it gives 1024.
        card.write16(0x06C, 0xB4000 / 720);
        card.write8(0x300, 0);
        // Bytes from one line to the next, 720 pixels of 2 bytes; line() steps by the same amount.
        card.write32(0x208, 1440);
        card.write32(0x200, 0);
        // The table is named by its page number, so its address must be a multiple of 4096. The
        // address 0x70000000 becomes 0x70000, and the register gets 0x00F70000.
        card.write32(0x20C, tableBus / 4096 + 0x00F00000);
        card.write32(0x2C8, 0x383);
        card.advanceTo(1'000'000'000);
        card.write8(0x004, 1);
        // 100 ms is two and a half frames of 40 ms, enough for a whole picture wherever in a frame
        // the capture began.
        card.advanceTo(1'100'000'000);
    }
    const uint8_t* line(int j) { return mem.at(kPicture) + j * 1440; }

    std::unique_ptr<Machine> machine;
    Saa7134Card& card;
    TestMemory mem;
    uint32_t report = 0;
};

} // namespace

TEST(Saa7134Card, CapturesAPictureThroughItsPageTable)
{
    Card c;
    c.capture(0xC2); // input 1: camera 21
    EXPECT_EQ(c.report & 1, 1u);
    auto code = readCode(c.line(3), 720, 2, 1); // Cb Y0 Cr Y1
    ASSERT_TRUE(code);
    EXPECT_EQ(code->camera, 21);
    EXPECT_EQ(c.card.identity().vendorId, 0x1131);
    // Line 255 is written, 256 not.
    EXPECT_NE(c.line(255)[1], 0xEE);
    // 0xEE is what the test memory holds where nothing was written, so this byte shows that the
    // card stopped after 256 lines.
    EXPECT_EQ(c.line(256)[1], 0xEE);
}

TEST(Saa7134Card, EmptyInputGivesThePictureWithoutSignal)
{
    Card c;
    c.capture(0xC0); // input 2: nothing
    EXPECT_EQ(c.report & 1, 1u);
    for (int j = 0; j < 256; j += 17)
        EXPECT_EQ(c.line(j)[j % 1440], 0x01);
}

TEST(Saa7134Card, BadPageTableAddressReportsABusError)
{
    Card c;
    // Copied after the fixture has filled in the page table, so the comparison below covers the
    // table as well as the picture.
    std::vector<uint8_t> before = c.mem.bytes;
    c.capture(0xC2, 0x70000000);
    EXPECT_EQ(c.report & 0x10, 0x10u);
    EXPECT_EQ(c.report & 1, 0u);
    EXPECT_EQ(c.mem.bytes, before);
}

TEST(Saa7134Card, I2cControllerDrivesTheCardsSwitchChips)
{
    Card c;
    // The data byte goes in first, because the write to 0x180 starts the transfer. attr lands in
    // bits 6 and 7: 3 opens with the address, 2 sends a byte and 1 sends the last one. The low
    // four bits read back are the outcome, 1 for done and 9 for no answer.
    auto send = [&](uint8_t attr, uint8_t data) {
        c.card.write8(0x181, data);
        c.card.write8(0x180, attr << 6);
        return c.card.read8(0x180) & 0x0F;
    };
    EXPECT_EQ(send(3, 0x90), 1u);
    EXPECT_EQ(send(2, 0x00), 1u);
    EXPECT_EQ(send(1, 0x19 + 1 * 32), 1u); // camera 1 of chip 0x90 onto output 0
    EXPECT_EQ(c.machine->crosspoint("xp")->connectedInput(0), 1);
    EXPECT_EQ(send(3, 0x92), 9u) << "the third chip is not fitted";
    c.capture(0xC3); // input 0: the switch's output 0
    auto code = readCode(c.line(5), 720, 2, 1);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->camera, 77);
}

TEST(OtherBoards, IdentityAndPictureForTheStandInDrivers)
{
    auto m = Machine::fromJson(nlohmann::json::parse(R"({
        "cameras": [ {"id": "a", "number": 42} ],
        "pci": [ {"type": "saa7134", "bus": 6, "slot": 2, "inputs": [null, "a"]},
                 {"type": "tw6801", "bus": 6, "slot": 3, "inputs": ["a"]} ] })"),
                               "t");
    ASSERT_EQ(m->otherBoards().size(), 2u);
    EXPECT_EQ(m->otherBoards()[0]->hardwareId().substr(0, 17), "VEN_1131&DEV_7134");
    EXPECT_EQ(m->otherBoards()[1]->hardwareId().substr(0, 17), "VEN_1797&DEV_6801");
    std::vector<uint8_t> pic(1440 * 20);
    Camera* cam = m->camera("a");
    Nanoseconds t = 3'000'000'000;
    for (bool frame : {false, true}) {
        EXPECT_TRUE(m->otherBoards()[1]->takePicture(0, t, 720, 20, true, frame, pic.data(), 1440));
        int row = frame ? 2 * 3 : 3; // picture line 3 of the first field
        auto code = readCode(pic.data() + row * 1440, 720, 2, 0);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->camera, 42);
        int64_t k = cam->fieldIndexAt(t);
        // Two fields make a frame, so fields 150 and 151 both carry frame number 75.
        EXPECT_EQ(code->frame, static_cast<uint32_t>(k / 2));
        if (frame) {
            EXPECT_EQ(code->parity, 0);
        }
    }
    // Input 0 of this board has no camera: the call returns false, and the picture is expected to
    // be black, 16 in the usual video range.
    EXPECT_FALSE(m->otherBoards()[0]->takePicture(0, t, 720, 20, false, false, pic.data(), 720));
    EXPECT_EQ(pic[5 * 720 + 100], 16);
}
