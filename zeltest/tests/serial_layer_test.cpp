// The main window's serial layer against the test's own end of a pseudo-terminal entered in the
// serial-port map: command bytes, line settings, and the decoding of the devices' replies.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/serial/serial_port.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

// A device's end of a line: the master side of a pseudo-terminal whose other side is COM3.
class Peer {
  public:
    explicit Peer(int com) {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd_, 0);
        ::grantpt(fd_);
        ::unlockpt(fd_);
        path_ = ::ptsname(fd_);
        // The subordinate side stays open so the line keeps its settings between openers.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        zel::serial::registerComPort(com, path_);
    }
    ~Peer() {
        ::close(slave_);
        ::close(fd_);
    }
    // Puts bytes on the line: when this returns they have reached the port's end, as on a real
    // line (the kernel moves them across the pseudo-terminal in its own time, which a loaded
    // machine stretches past a reader's window).
    void send(const std::vector<uint8_t>& bytes) {
        const int before = queued();
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const int all = before + static_cast<int>(bytes.size());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
        while (queued() < all && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(queued(), all) << "the bytes never reached the port's end";
    }
    // What the layer sent: everything that arrives within a generous limit, until `n` bytes.
    std::vector<uint8_t> take(size_t n, int ms = kGenerousMs) {
        std::vector<uint8_t> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            uint8_t b[64];
            const ssize_t k = ::read(fd_, b, sizeof b);
            if (k > 0)
                out.insert(out.end(), b, b + k);
        }
        return out;
    }
    const std::string& path() const { return path_; }

  private:
    static constexpr int kGenerousMs = 10000;
    // Bytes waiting at the port's end.
    int queued() const {
        int n = 0;
        return ::ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
    }
    int fd_ = -1, slave_ = -1;
    std::string path_;
};

class ZelTestSerialLayer : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        boards->btModels = {1};
        ASSERT_TRUE(start());
    }
    zeltest::TMainFormT& m() { return main(); }
};

TEST_F(ZelTestSerialLayer, PortIndexNamesTheComPortAndKindSetsTheRate) {
    Peer peer(3);
    EXPECT_FALSE(m().ResetPort(1, 4)); // COM2 is not in the map
    EXPECT_FALSE(m().ComHandle);
    ASSERT_TRUE(m().ResetPort(2, 4));
    EXPECT_EQ(zel::serial::lineOfDevice(peer.path())->baud, 19200u);
    m().ClosePort();
    EXPECT_FALSE(m().ComHandle);
    ASSERT_TRUE(m().ResetPort(2, 1));
    const auto line = zel::serial::lineOfDevice(peer.path());
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, (zel::serial::LineSettings{9600, 8, zel::serial::Parity::None, 1}));
    // Opening again closes the port that was open: the line is not held twice.
    EXPECT_TRUE(m().ResetPort(2, 0));
    m().ClosePort();
}

TEST_F(ZelTestSerialLayer, CommandsGoOutAsTheirFrames) {
    Peer peer(3);
    EXPECT_FALSE(m().WritePort(4)); // no port open
    EXPECT_FALSE(m().WriteWD(0x76));
    ASSERT_TRUE(m().ResetPort(2, 4));
    EXPECT_TRUE(m().WritePort(4));
    EXPECT_EQ(peer.take(1), std::vector<uint8_t>{0x5A});
    EXPECT_TRUE(m().WritePort(1));
    EXPECT_EQ(peer.take(5), (std::vector<uint8_t>{0xFF, 0x02, 0x30, 0x30, 0x03}));
    for (int nothing : {0, 2, 3, -1})
        EXPECT_FALSE(m().WritePort(nothing)) << nothing;
    EXPECT_TRUE(m().WritePort(0x4D));
    EXPECT_TRUE(m().WriteWD(0x76));
    EXPECT_EQ(peer.take(2), (std::vector<uint8_t>{0x4D, 0x76}));
    m().ClosePort();
}

struct ReplyCase {
    const char* name;
    std::vector<uint8_t> reply;
    int method; // 1, 4 or 5
    int expected;
};

TEST_F(ZelTestSerialLayer, RepliesAreSynchronisedOnStxAndDecoded) {
    const std::vector<ReplyCase> cases = {
        {"old switcher 108", {0x02, 0x38, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x03}, 1, 108},
        {"bytes before STX dropped",
         {0x41, 0x00, 0x02, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x03},
         1,
         116},
        {"short frame", {0x02, 0x38, 0x30, 0x30}, 1, 0},
        {"model digits out of range", {0x02, 0x38, 0x46, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x03}, 1, 0},
        {"model 100 or more", {0x02, 0x34, 0x36, 0x30, 0x30, 0x32, 0x30, 0x30, 0x30, 0x03}, 4, 0},
        {"no STX", {0x38, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x03}, 1, 0},
        {"Nx4 416", {0x02, 0x30, 0x31, 0x30, 0x30, 0x32, 0x30, 0x30, 0x30, 0x03}, 4, 416},
        {"Nx4 short", {0x02, 0x30, 0x31, 0x30, 0x30, 0x32}, 4, 0},
        {"DI value", {0x02, 0x34, 0x02, 0x03}, 5, 0x0234},
        {"DI error nibble without ETX", {0x02, 0x00, 0xF3, 0x55}, 5, -2},
        {"DI no ETX", {0x02, 0x34, 0x02, 0x04}, 5, -1},
        {"DI short", {0x02, 0x34}, 5, -1},
    };
    Peer peer(3);
    ASSERT_TRUE(m().ResetPort(2, 4));
    for (const ReplyCase& c : cases) {
        m().ComHandle->purge(true, false);
        peer.send(c.reply);
        const int got = c.method == 1 ? m().ReadPort1() : c.method == 4 ? m().ReadPort4() : m().ReadPort5();
        EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_TRUE(boxes.empty());

    // Only a complete Nx4 frame of the old kind is warned about.
    peer.send({0x02, 0x30, 0x31, 0x30, 0x30, 0x31, 0x30, 0x30, 0x30, 0x03});
    EXPECT_EQ(m().ReadPort4(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Обнаружен коммутатор Nx4 старого типа");
    EXPECT_EQ(boxes[0].caption, "Предупреждение");
    m().ClosePort();
}

// The reader's pauses, as in the hardware search: the windows are served in them, and what the
// test posts runs there, between one poll of the reader and the next.
class Pauses {
  public:
    explicit Pauses(zel::ui::vcl::TApplication& app) : app_(app), busy_(app) {}
    void afterThisPoll(std::function<void()> action) { app_.post(std::move(action)); }

  private:
    zel::ui::vcl::TApplication& app_;
    zel::ui::vcl::TApplication::Busy busy_;
};

// A board that answers a poll late (on a busy machine): its frame, once it starts, is taken whole
// within the reader's window instead of running out of polls after its first bytes. The frame
// comes right after the reader's first poll, so a reader that takes one byte a poll gets three of
// its four bytes.
TEST_F(ZelTestSerialLayer, ReplyThatComesAPollLateIsReadWhole) {
    Peer peer(3);
    ASSERT_TRUE(m().ResetPort(2, 4));
    Pauses pauses(program->app());
    pauses.afterThisPoll([&peer] { peer.send({0x02, 0x34, 0x02, 0x03}); });
    EXPECT_EQ(m().ReadPort5(), 0x0234);
    m().ClosePort();
}

TEST_F(ZelTestSerialLayer, WdReaderReturnsTheFirstOrTheSecondByte) {
    Peer peer(3);
    ASSERT_TRUE(m().ResetPort(2, 4));
    EXPECT_EQ(m().ReadPortWD(1), -1);
    peer.send({0x70});
    EXPECT_EQ(m().ReadPortWD(1), 0x70);
    peer.send({0x70, 0x11, 0x22, 0x03});
    EXPECT_EQ(m().ReadPortWD(4), 0x11);
    peer.send({0x70, 0x11, 0x22});
    EXPECT_EQ(m().ReadPortWD(4), 0x70);
    peer.send({0x70, 0x11, 0x22, 0x03, 0x44});
    EXPECT_EQ(m().ReadPortWD(5), 0x70);
    m().ComHandle->purge(true, false);

    // A reader that the machine holds up past its window after its first byte still takes the
    // reply that came in time: the second byte of four, not the first alone.
    peer.send({0x70, 0x11, 0x22, 0x03});
    Pauses pauses(program->app());
    pauses.afterThisPoll([] {
        const auto held = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < held + std::chrono::milliseconds(4 * 50))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    EXPECT_EQ(m().ReadPortWD(4), 0x11);
    m().ClosePort();
}

} // namespace
} // namespace zeltest_test
