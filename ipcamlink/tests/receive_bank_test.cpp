// The TCP client's receive bank against a peer on loopback: a fresh bank and a reset bank hold
// zeros, in both buffers, past whatever arrived since; the bank dump shows the whole buffer.
#include "ipcamlink/AsioStatus.h"
#include "ipcamlink/AsioTcpClient.h"
#include "ipcamlink/Library.h"
#include "ipcamlink/LogFile.h"
#include "loopback_socket.h"
#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

// The bank as the protocol clients use it, without a protocol of its own.
class BareTcpClient : public CAsioTcpClient {
public:
    using CAsioTcpClient::CAsioTcpClient;
    bool StartStreaming(const std::string&) override { return false; }
};

class ReceiveBankTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = testnet::listenLoopback(0, 1, &port_);
        ASSERT_GE(listener_, 0);
        log_ = std::make_shared<CLogFile>((root_.path() / "bank.log").string(), true, true);
        client_ = std::make_shared<BareTcpClient>(log_, std::make_shared<CAsioStatus>());
        CAsioTcpClientParams p;
        p.Host = "127.0.0.1";
        p.Port = port_;
        ASSERT_TRUE(client_->SetParams(p));
    }
    void TearDown() override {
        if (client_) {
            client_->Disconnect();
            client_->WaitForShutdown();
        }
        if (peer_ >= 0)
            ::close(peer_);
        ::close(listener_);
    }

    // Runs f on the network thread, as every bank operation runs, and waits for its signal.
    void onNetwork(const std::function<void(std::promise<void>&)>& f) {
        std::promise<void> done;
        auto finished = done.get_future();
        boost::asio::post(NetworkPool().Service(), [&] { f(done); });
        ASSERT_EQ(finished.wait_for(kWait), std::future_status::ready);
    }

    void connect() {
        onNetwork([&](std::promise<void>& done) { client_->Connect([&] { done.set_value(); }, nullptr); });
        peer_ = ::accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
    }

    // The peer sends `total` bytes of `fill`; the client takes 100000 of them, marks, and takes
    // `total` - 100000 more, which makes it move the marked bytes to the other buffer.
    void receiveRound(uint8_t fill, int32_t total) {
        const std::vector<uint8_t> data(static_cast<size_t>(total), fill);
        ASSERT_TRUE(testnet::sendAll(peer_, data.data(), data.size()));
        sink_.resize(static_cast<size_t>(total));
        onNetwork([&](std::promise<void>& done) {
            client_->GetBytes(sink_.data(), 100000, [&, total] {
                client_->Mark();
                client_->GetBytes(sink_.data(), total - 100000, [&] { done.set_value(); });
            });
        });
    }

    // The current buffer as the bank dump writes it: the last BANK_SIZE bytes of the log.
    std::vector<uint8_t> dump() {
        onNetwork([&](std::promise<void>& done) {
            client_->BankDump();
            done.set_value();
        });
        std::ifstream f(root_.path() / "bank.log", std::ios::binary);
        const std::vector<uint8_t> all(std::istreambuf_iterator<char>(f), {});
        if (all.size() < static_cast<size_t>(BANK_SIZE))
            return {};
        return std::vector<uint8_t>(all.end() - BANK_SIZE, all.end());
    }

    zel::os::ScopedMachineRoot root_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int peer_ = -1;
    std::shared_ptr<CLogFile> log_;
    std::shared_ptr<BareTcpClient> client_;
    std::vector<uint8_t> sink_;
};

bool allEqual(const std::vector<uint8_t>& v, size_t from, size_t to, uint8_t value) {
    return std::all_of(v.begin() + static_cast<ptrdiff_t>(from), v.begin() + static_cast<ptrdiff_t>(to),
                       [value](uint8_t b) { return b == value; });
}

TEST_F(ReceiveBankTest, FreshBankIsZero) {
    const auto bank = dump();
    ASSERT_EQ(bank.size(), static_cast<size_t>(BANK_SIZE));
    EXPECT_TRUE(allEqual(bank, 0, bank.size(), 0));
}

TEST_F(ReceiveBankTest, ResetLeavesNoEarlierByteInEitherBuffer) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // 100000 bytes of the first round end up in the second buffer.
    ASSERT_NO_FATAL_FAILURE(receiveRound(0xAB, 200000));
    auto bank = dump();
    ASSERT_EQ(bank.size(), static_cast<size_t>(BANK_SIZE));
    EXPECT_TRUE(allEqual(bank, 0, 100000, 0xAB));
    EXPECT_TRUE(allEqual(bank, 100000, bank.size(), 0));

    onNetwork([&](std::promise<void>& done) {
        client_->BankReset();
        done.set_value();
    });
    bank = dump();
    EXPECT_TRUE(allEqual(bank, 0, bank.size(), 0));

    // The second round leaves 60000 bytes in the second buffer: the 40000 behind them that the
    // first round wrote must read as zero.
    ASSERT_NO_FATAL_FAILURE(receiveRound(0xCD, 160000));
    bank = dump();
    ASSERT_EQ(bank.size(), static_cast<size_t>(BANK_SIZE));
    EXPECT_TRUE(allEqual(bank, 0, 60000, 0xCD));
    EXPECT_TRUE(allEqual(bank, 60000, bank.size(), 0));
}

// Heads come out up to their blank line; once the peer has closed, what is left comes out with the
// header mark clear, down to nothing, so the caller sees the end instead of waiting for it.
TEST_F(ReceiveBankTest, HeadsUpToTheirBlankLineAndWhatIsLeftAtTheClose) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::string text = "HTTP/1.0 401 x\r\nA:  1\r\n\r\nB: 2\r\nxy";
    ASSERT_TRUE(testnet::sendAll(peer_, text.data(), text.size()));
    ::shutdown(peer_, SHUT_WR);
    std::vector<std::pair<std::string, bool>> heads;
    std::string head;
    std::function<void()> next;
    onNetwork([&](std::promise<void>& done) {
        next = [&] {
            client_->GetBytesBeforeCRLF(&head, [&] {
                heads.emplace_back(head, client_->HeaderFound());
                if (heads.size() < 3)
                    next();
                else
                    done.set_value();
            });
        };
        next();
    });
    const std::vector<std::pair<std::string, bool>> expected = {
        {"HTTP/1.0 401 x\r\nA:  1\r\n\r\n", true}, {"B: 2\r\nxy", false}, {"", false}};
    EXPECT_EQ(heads, expected);
}

} // namespace
