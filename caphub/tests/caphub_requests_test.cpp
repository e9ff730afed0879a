// The exact request each export sends, per device family, and what it makes of the reply.
#include <cstring>
#include <vector>

#include "caphub/tests/caphub_fixture.h"
#include "common/TDigInit.h"
#include "common/TDigReqList.h"
#include "common/bt878_ioctl.h"

namespace caphub_test {
namespace {

// Takes the object's memory as it lies, so a struct can be compared with the bytes a request
// carried.
Bytes bytesOf(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

// One device of every family, the second of each so that Board carries the index 1.
class CapHubRequests : public CapHubTest {
protected:
    void SetUp() override
    {
        CapHubTest::SetUp();
        for (int n = 0; n < 2; ++n) {
            devices->add(btName(n));
            devices->add(p7134Name(n));
            devices->add(tw6801Name(n));
            devices->add(qvdName(n));
        }
        // A fatal failure here keeps the test body from running, so the channel numbers below are
        // not used after an unexpected open.
        ASSERT_EQ(open(), 9);
    }
    // The one request sent since the log was cleared.
    Request only()
    {
        // A function that returns a value cannot use ASSERT, so a wrong count is only noted and an
        // empty log yields a blank request instead of calling back() on an empty vector.
        EXPECT_EQ(devices->requests().size(), 1u);
        return devices->requests().empty() ? Request{} : devices->requests().back();
    }

    struct Family {
        int channel;  // of device 1
        std::string name;
        // How many bytes of the caller's buffer DDLLGetStatus overwrites for this family.
        size_t statusBytes;
    };
    // Channels run family by family with two devices each, so the second devices sit on the odd
    // channels 1, 3, 5 and 7.
    const std::vector<Family> families = {
        {1, btName(1), 136}, {3, p7134Name(1), 120}, {5, tw6801Name(1), 120}, {7, qvdName(1), 120}};
};

TEST_F(CapHubRequests, SetUpStatusResetAndReleaseInEveryFamily)
{
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        devices->clearLog();
        ASSERT_EQ(DDLLDigInit(f.channel, 7, 0x0102, 4, 0xFF, 0x55), 0);
        Request r = only();
        EXPECT_EQ(r.device, f.name);
        EXPECT_EQ(r.code, BT878CAP_IOCTL_INIT);
        TDigInit init{};
        init.Board = 1;
        init.Mode = 7;
        init.Link = 0x0102;
        init.WdGuard = 4;
        init.AdcFlag = 0xFF;  // the byte widened without sign
        init.Event = 0x55;
        EXPECT_EQ(r.in, bytesOf(&init, sizeof init));
        EXPECT_EQ(r.outLen, 1024u);

        // Status sends the whole set-up block, the last set-up at its head.
        devices->clearLog();
        // The 0xEE filling marks bytes the call leaves alone. 200 bytes leave room beyond the
        // longest copy, 136.
        std::vector<uint8_t> status(200, 0xEE);
        ASSERT_EQ(DDLLGetStatus(f.channel, reinterpret_cast<int32_t*>(status.data())), 0);
        r = only();
        EXPECT_EQ(r.code, BT878CAP_IOCTL_GETSTATUS);
        ASSERT_EQ(r.in.size(), 1024u);
        EXPECT_EQ(Bytes(r.in.begin(), r.in.begin() + 32), bytesOf(&init, sizeof init));
        // The set-up takes 32 of the 1024 bytes; the other 992 must be zero.
        EXPECT_EQ(Bytes(r.in.begin() + 32, r.in.end()), Bytes(1024 - 32, 0));
        int32_t version = 0;
        std::memcpy(&version, status.data() + 120, 4);
        // Version lies at byte 120. The 136 bytes copied for Bt878 include it, while a 120-byte
        // copy stops just short and leaves the four 0xEE bytes standing.
        EXPECT_EQ(version, f.statusBytes > 120 ? zel::capture::kBt878capVersion : static_cast<int32_t>(0xEEEEEEEE));
        EXPECT_EQ(status[f.statusBytes - 1], 0);     // copied (words beyond the reply read 0)
        EXPECT_EQ(status[f.statusBytes], 0xEE);      // not written

        devices->clearLog();
        EXPECT_EQ(DDLLReset(f.channel), 0);
        r = only();
        EXPECT_EQ(r.code, BT878CAP_IOCTL_RESERVE3);
        // Reset takes no set-up of its own: it sends the one from the last DDLLDigInit on this
        // channel again.
        EXPECT_EQ(r.in, bytesOf(&init, sizeof init));

        devices->clearLog();
        EXPECT_EQ(DDLLBufEmpty(f.channel, 3), 0);
        r = only();
        EXPECT_EQ(r.code, BT878CAP_IOCTL_RESERVE1);
        // The board index, then the second argument, padded with zeros to four bytes.
        EXPECT_EQ(r.in, (Bytes{1, 3, 0, 0}));

        // A failed request is 1, a failed release too.
        devices->device(f.name).failRequests = true;
        EXPECT_EQ(DDLLDigInit(f.channel, 2, 0, 0, 0, 0), 1);
        EXPECT_EQ(DDLLGetStatus(f.channel, reinterpret_cast<int32_t*>(status.data())), 1);
        EXPECT_EQ(DDLLReset(f.channel), 1);
        EXPECT_EQ(DDLLBufEmpty(f.channel, 0), 1);
        TDigReq item{};
        EXPECT_EQ(DDLLDigReq(f.channel, 1, &item, 0), 1);
        devices->device(f.name).failRequests = false;
    }
}

TEST_F(CapHubRequests, RequestListsCarryTheFamilyQuirks)
{
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        TDigReq items[2];
        // With no byte zero beforehand, each byte that the library clears shows up in the
        // comparison below.
        std::memset(items, 0xAB, sizeof items);
        items[0].Width = 768;
        items[1].Width = 384;
        TDigReq before[2];
        // Kept apart because the call may change the caller's items as well as the copy it sends.
        std::memcpy(before, items, sizeof items);

        devices->clearLog();
        ASSERT_EQ(DDLLDigReq(f.channel, 2, items, 0x01020304), 0);
        const Request r = only();
        EXPECT_EQ(r.code, BT878CAP_IOCTL_DIG_REQ);
        // Two leading bytes (board and count), two items of 40 bytes and a four-byte tail: 2 + 80
        // + 4 = 86.
        ASSERT_EQ(r.in.size(), 86u);
        EXPECT_EQ(r.in[0], 1);
        EXPECT_EQ(r.in[1], 2);
        // The last argument travels low byte first, so 0x01020304 arrives as 4, 3, 2, 1.
        EXPECT_EQ(Bytes(r.in.begin() + 82, r.in.end()), (Bytes{4, 3, 2, 1}));

        TDigReq expectSent[2];
        std::memcpy(expectSent, before, sizeof before);
        TDigReq expectCaller[2];
        std::memcpy(expectCaller, before, sizeof before);
        for (int k = 0; k < 2; ++k) {
            if (f.name == p7134Name(1) || f.name == qvdName(1)) {
                // For these two families bytes 21 to 23 and 25 to 27 of each item are cleared, in
                // the caller's array too. Bytes 20 and 24 keep their 0xAB.
                for (int b : {21, 22, 23, 25, 26, 27}) {
                    reinterpret_cast<uint8_t*>(&expectSent[k])[b] = 0;
                    reinterpret_cast<uint8_t*>(&expectCaller[k])[b] = 0;
                }
            }
        }
        // The width of 768 goes out as 720, while the second item's 384 is sent unchanged.
        if (f.name == tw6801Name(1))
            expectSent[0].Width = 720;  // the caller's item keeps 768
        EXPECT_EQ(Bytes(r.in.begin() + 2, r.in.begin() + 82), bytesOf(expectSent, sizeof expectSent));
        EXPECT_EQ(bytesOf(items, sizeof items), bytesOf(expectCaller, sizeof expectCaller));

        // An empty list stops capture with six bytes.
        devices->clearLog();
        ASSERT_EQ(DDLLDigReq(f.channel, 0, nullptr, 0), 0);
        // With no items only the two leading bytes and the tail remain, 2 + 4 = 6. A null list is
        // accepted when the count is 0.
        EXPECT_EQ(only().in, (Bytes{1, 0, 0, 0, 0, 0}));

        // A count the one-byte field cannot carry is refused unsent.
        devices->clearLog();
        // In one byte 256 would turn into 0, the stop request above, and -1 into 255. The largest
        // count that fits, 255, must still go out.
        std::vector<TDigReq> many(256);
        EXPECT_EQ(DDLLDigReq(f.channel, 256, many.data(), 0), 1);
        EXPECT_EQ(DDLLDigReq(f.channel, -1, many.data(), 0), 1);
        EXPECT_TRUE(devices->requests().empty());
        ASSERT_EQ(DDLLDigReq(f.channel, 255, many.data(), 0), 0);
        EXPECT_EQ(only().in.size(), DigReqListBytes(255));
    }
}

// A field pair on a Bt878 chip weaves only fields of one kind of line: a grey field (one byte a
// sample) and a colour one (two) can never make a frame, so such a list is refused unsent.
TEST_F(CapHubRequests, Bt878PairOfAGreyAndAColourFieldIsRefused)
{
    // Both fields of a pair are alike except for Kind and Colour, so the outcome of a case depends
    // on the colours alone.
    auto field = [](uint8_t kind, uint8_t colour) {
        TDigReq r{};
        r.Tag = 7;
        r.Kind = kind;
        r.Width = 768;
        r.LastLine = 287;
        r.Parity = -1;
        r.Colour = colour;
        return r;
    };
    const struct {
        const char* what;
        uint8_t colour1, colour2;
        int32_t want;
    } cases[] = {{"grey first, colour second", 0, 1, 1},
                 {"colour first, grey second", 1, 0, 1},
                 {"both grey", 0, 0, 0},
                 {"both colour, told apart only by their colour values", 1, 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDigReq items[2] = {field(1, c.colour1), field(2, c.colour2)};
        devices->clearLog();
        EXPECT_EQ(DDLLDigReq(1, 2, items, 0), c.want);
        // The fake logs a request before it can fail, so an empty log shows that the refusal came
        // before anything was sent.
        EXPECT_EQ(devices->requests().size(), c.want == 0 ? 1u : 0u);
    }
}

TEST_F(CapHubRequests, Bt878ModelResultAndMessage)
{
    devices->device(btName(1)).model = 4;
    EXPECT_EQ(DDLLGetModel(1), 4);
    Request r = only();
    EXPECT_EQ(r.code, BT878CAP_IOCTL_GETSTATUS);
    // The model query sends just the 32-byte set-up, whereas DDLLGetStatus sends 1024 bytes under
    // the same code.
    EXPECT_EQ(r.in.size(), 32u);

    devices->clearLog();
    // GETRESULT has no case of its own in the fake, so this function supplies its reply.
    devices->device(btName(1)).answer = [](uint32_t, const Bytes&) { return Bytes(256, 0x11); };
    std::vector<uint8_t> result(300, 0xEE);
    EXPECT_EQ(DDLLGetResult(1, result.data()), 0);
    r = only();
    EXPECT_EQ(r.code, BT878CAP_IOCTL_GETRESULT);
    EXPECT_EQ(r.in.size(), 1024u);
    EXPECT_EQ(result[255], 0x11);
    // Byte 255 is the last of the reply; byte 256 must keep its mark, which shows that no more
    // than 256 bytes are copied.
    EXPECT_EQ(result[256], 0xEE);

    devices->clearLog();
    devices->device(btName(1)).messageReply = 0x2A;
    int32_t data[2] = {3, 9};
    EXPECT_EQ(DDLLBtMessage(1, 6, data, 2), 0x2A);
    r = only();
    EXPECT_EQ(r.code, BT878CAP_IOCTL_RESERVE2);
    // Five 32-bit words, low byte first: board 1, message 6, count 2, then the data 3 and 9.
    EXPECT_EQ(r.in, (Bytes{1, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0}));

    // The message block holds 1021 data words; a longer message is refused unsent.
    devices->clearLog();
    // Three leading words and 1021 data words fill 1024 words, or 4096 bytes, so 1022 is the first
    // count that does not fit.
    std::vector<int32_t> big(1022, 1);
    EXPECT_EQ(DDLLBtMessage(1, 6, big.data(), 1022), -1);
    EXPECT_EQ(DDLLBtMessage(1, 6, big.data(), -1), -1);
    EXPECT_TRUE(devices->requests().empty());
    EXPECT_EQ(DDLLBtMessage(1, 6, big.data(), 1021), 0x2A);
    EXPECT_EQ(only().in.size(), 4096u);

    devices->device(btName(1)).failRequests = true;
    // Failure looks different in each export: 0 for the model, 1 for the result and -1 for a
    // message.
    EXPECT_EQ(DDLLGetModel(1), 0);
    EXPECT_EQ(DDLLGetResult(1, result.data()), 1);
    EXPECT_EQ(DDLLBtMessage(1, 6, data, 2), -1);
}

TEST_F(CapHubRequests, Bt878I2C)
{
    devices->device(btName(1)).i2cReply = 0x1234;
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int32_t out = 0;
    EXPECT_EQ(DDLLI2C(1, 4, bytes, &out), 0);
    EXPECT_EQ(out, 0x1234);
    Request r = only();
    EXPECT_EQ(r.code, BT878CAP_IOCTL_I2C);
    // Board, count, then the four data bytes; the two unused places are zero.
    EXPECT_EQ(r.in, (Bytes{1, 4, 1, 2, 3, 4, 0, 0}));

    // At most six bytes travel in the eight-byte request.
    devices->clearLog();
    EXPECT_EQ(DDLLI2C(1, 8, bytes, &out), 0);
    // The count byte still says 8, although the bytes 7 and 8 are left out.
    EXPECT_EQ(only().in, (Bytes{1, 8, 1, 2, 3, 4, 5, 6}));

    devices->clearLog();
    out = 99;
    // A bad count gives 2, which tells it apart from the 1 of a failed request, and the caller's
    // output keeps its value.
    EXPECT_EQ(DDLLI2C(1, 0, bytes, &out), 2);
    EXPECT_EQ(DDLLI2C(1, 256, bytes, &out), 2);
    EXPECT_EQ(out, 99);
    EXPECT_TRUE(devices->requests().empty());

    devices->device(btName(1)).failRequests = true;
    EXPECT_EQ(DDLLI2C(1, 4, bytes, &out), 1);
}

TEST_F(CapHubRequests, Bt878I2CLinePatterns)
{
    devices->device(btName(1)).i2cReply = 2;  // line state bit 1 set
    int32_t out = 0;
    EXPECT_EQ(DDLLI2C_ON(1, &out), 0);
    EXPECT_EQ(out, 1);
    std::vector<uint8_t> values;
    for (const Request& r : devices->requests()) {
        EXPECT_EQ(r.code, BT878CAP_IOCTL_I2C);
        ASSERT_EQ(r.in.size(), 8u);
        // Each step is a four-byte I2C request whose first three data bytes are zero. The fourth,
        // at index 5, holds the line pattern and is collected to check the order.
        EXPECT_EQ(Bytes(r.in.begin(), r.in.begin() + 5), (Bytes{1, 4, 0, 0, 0}));
        values.push_back(r.in[5]);
    }
    EXPECT_EQ(values, (std::vector<uint8_t>{3, 1, 0, 2, 2, 3}));

    devices->clearLog();
    // 5 is binary 101, so other bits are set and only bit 1 may decide the result. Starting out at
    // 7 shows that the 0 was really written.
    devices->device(btName(1)).i2cReply = 5;  // bit 1 clear
    out = 7;
    EXPECT_EQ(DDLLI2C_OFF(1, &out), 0);
    EXPECT_EQ(out, 0);
    values.clear();
    for (const Request& r : devices->requests())
        values.push_back(r.in[5]);
    // The same steps as for DDLLI2C_ON, but without the 1 in second place.
    EXPECT_EQ(values, (std::vector<uint8_t>{3, 0, 2, 2, 3}));

    devices->device(btName(1)).failRequests = true;
    EXPECT_EQ(DDLLI2C_OFF(1, &out), 1);
}

TEST_F(CapHubRequests, DescriptorFetchFreesTheSlotItHandedOutBefore)
{
    FakeDevice& dev = devices->device(btName(1));
    // Slots 2 and 3 are queued so that each can be recognised when a later fetch names it.
    dev.queueDescriptor(makeDescriptor(1, 2, 768, 287, false, 0, 0, 1, 0));
    dev.queueDescriptor(makeDescriptor(1, 3, 768, 287, false, 0, 0, 1, 0));
    TVideoOut desc{};
    EXPECT_EQ(DDLLGetVideoOutB(1, &desc), 1);
    EXPECT_EQ(desc.Slot, 2);
    EXPECT_EQ(DDLLGetVideoOutB(1, &desc), 1);
    EXPECT_EQ(DDLLGetVideoOutB(1, &desc), 0);  // ring empty
    const std::vector<Request> lists = devices->requests(BT878CAP_IOCTL_OUTLIST);
    ASSERT_EQ(lists.size(), 3u);
    // The fourth byte names the slot to free. It is 0 on the first fetch, as nothing was handed
    // out yet, then 2, then 3: the third fetch frees slot 3 even though it finds the ring empty.
    EXPECT_EQ(lists[0].in, (Bytes{1, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(lists[1].in, (Bytes{1, 0, 1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(lists[2].in, (Bytes{1, 0, 1, 3, 0, 0, 0, 0}));
    EXPECT_EQ(lists[0].outLen, 1024u);

    // A request list starts again from slot 0.
    TDigReq item{};
    // The last slot handed out was 3, so the 0 expected below can only come from the request list
    // having reset it.
    ASSERT_EQ(DDLLDigReq(1, 1, &item, 0), 0);
    devices->clearLog();
    EXPECT_EQ(DDLLGetVideoOutB(1, &desc), 0);
    EXPECT_EQ(only().in, (Bytes{1, 0, 1, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace caphub_test
