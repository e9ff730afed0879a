// The network source against the simulated video server over loopback, through ZelDll loaded from
// the program's folder: pictures of the chosen camera, the password rule, refused replies, and a
// server that goes away and comes back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CServerLink.h"
#include "sigmeter/tests/video_server.h"
#include "outside/zeldll/tests/scripted_server.h"

namespace {

using sgm::test::VideoServer;
using Clock = std::chrono::steady_clock;

class Viewer : public sgm::LiveView {
  public:
    void SetMarks(bool) override {}
    void ShowYuyvFrame(const uint8_t* p, int w, int h, bool, bool) override { Take(p, w, h, 2); }
    void ShowGreyFrame(const uint8_t* p, int w, int h, bool, bool) override { Take(p, w, h, 1); }
    void ShowRgbFrame(const uint8_t*, int, int, bool, bool) override {}
    std::atomic<int> pictures{0}, width{0}, height{0}, firstByte{-1}, bytesPerPixel{0};

  private:
    void Take(const uint8_t* p, int w, int h, int bpp) {
        width = w, height = h, firstByte = p[0], bytesPerPixel = bpp;
        ++pictures;
    }
};

class ServerLink : public ::testing::Test {
  protected:
    void AddServer(int i, int port, const std::string& password) {
        auto key = zel::reg::Key::create(zel::reg::Hive::LocalMachine, "software\\qx\\ZEL_SGM\\Server " + std::to_string(i));
        key.writeString("ServerIP", "127.0.0.1");
        key.writeString("UserName", password);
        key.writeString("Traffic", "524288");
        key.writeString("Port", std::to_string(port));
    }
    static bool WaitFor(const std::function<bool()>& done, int seconds) {
        for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    // The link on the list, fetching camera `index`.
    std::unique_ptr<CServerLink> Start(int index) {
        auto link = std::make_unique<CServerLink>(&store);
        EXPECT_TRUE(link->IsLoaded());
        if (link->LoadServerList() > 0)
            link->OpenServers();
        link->SelectCamera(index);
        link->SetIntake(true);
        return link;
    }

    zel::os::ScopedMachineRoot root;
    Viewer view;
    CFrameStore store{nullptr, nullptr, nullptr, &view};
};

TEST(ServerPassword, TakesTheKeysOfTheLatinLayout) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xEF\xE0\xF0\xEE", "gfhj    "},            // "паро" typed with the Russian layout
        {"\xCF\xC0\xD0\xCE", "\xCF\xC0\xD0\xCE    "}, // capitals keep their bytes
        {"Secret123456", "secret12"},
        {"", "        "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CServerLink::NormalizeServerPassword(c.in), c.out) << c.in;
}

TEST_F(ServerLink, FetchesTheChosenCameraFromTheServerThatHoldsIt) {
    VideoServer low({"--cameras", "0-3", "--password", "gfhjkm"});
    VideoServer high({"--cameras", "4-15", "--password", "gfhjkm", "--packed"});
    ASSERT_GT(low.port(), 0);
    AddServer(0, low.port(), "пароль"); // typed in the Russian layout: the same keys as "gfhjkm"
    AddServer(1, high.port(), "gfhjkm");
    auto link = Start(6);
    ASSERT_TRUE(WaitFor([&] { return view.pictures >= 3; }, 20));
    EXPECT_EQ(view.width, 768);
    EXPECT_EQ(view.height, 576);
    EXPECT_EQ(view.bytesPerPixel, 2);
    EXPECT_EQ(view.firstByte, 16 + 8 * 6);
    EXPECT_EQ(link->ServerFor(6), link->Entry(1).handle);
    link->SelectCamera(2);
    ASSERT_TRUE(WaitFor([&] { return view.firstByte == 16 + 8 * 2 && view.bytesPerPixel == 1; }, 10));
}

TEST_F(ServerLink, RefusesWrongPasswordsOversizeAndCompressedOnlyReplies) {
    VideoServer wrong({"--cameras", "0-3", "--password", "other"});
    VideoServer oversize({"--cameras", "4-7", "--size", "3000x8", "--oversize"});
    VideoServer compressed({"--cameras", "8-11", "--compressed-only"});
    AddServer(0, wrong.port(), "gfhjkm");
    AddServer(1, oversize.port(), "");
    AddServer(2, compressed.port(), "");
    auto link = Start(0);
    // Ranges known for the servers that took the password; the wrong one names no cameras.
    ASSERT_TRUE(WaitFor([&] { return link->Entry(1).dataReceived && link->Entry(2).dataReceived; }, 10));
    EXPECT_EQ(link->ServerFor(0), 0);
    for (int camera : {0, 4, 8}) {
        link->SelectCamera(camera);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(view.pictures, 0);
    EXPECT_EQ(link->PicturesTaken(), 0u);
}

// The server goes away: the link keeps trying, repairs the connection and fetches again.
TEST_F(ServerLink, RepairsTheConnectionWhenTheServerComesBack) {
    auto server = std::make_unique<VideoServer>(std::vector<std::string>{"--cameras", "0-3"});
    const int port = server->port();
    AddServer(0, port, "");
    auto link = Start(1);
    ASSERT_TRUE(WaitFor([&] { return view.pictures >= 2; }, 20));
    server->Stop();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int before = view.pictures;
    server = std::make_unique<VideoServer>(std::vector<std::string>{"--port", std::to_string(port), "--cameras", "0-3"});
    ASSERT_EQ(server->port(), port);
    // A repair follows ten turns of the state thread (20 s) without a connection.
    EXPECT_TRUE(WaitFor([&] { return view.pictures > before + 2; }, 45));
}

// A server that trickles its reply a byte a second holds the picture thread's fetch until the fetch's
// own deadline. Stopping the fetch (before the server list dialog) and closing the link each cut the
// held reply: the server hears the connection end before that deadline, which is the soonest it
// could hear of a stop or a close that waited for the fetch. No guess of the machine's speed: a busy
// machine only moves the cut nearer the deadline.
TEST_F(ServerLink, StopsAndClosesWithoutWaitingForATricklingServer) {
    using zeldll::test::ScriptedServer;
    ScriptedServer server(ScriptedServer::Mode::Trickle);
    AddServer(0, server.port(), "");
    auto held = [&](size_t replies) {
        return WaitFor([&] { return server.HeldReplies().size() >= replies; }, 10);
    };
    // How long after its request the client left reply `i` (the fetch's deadline runs from its sending).
    const auto deadline = std::chrono::milliseconds(zeldll::kMessageTimeoutMs);
    const int hang = 2 * zeldll::kMessageTimeoutMs / 1000;
    auto heldFor = [&](size_t i) {
        EXPECT_TRUE(WaitFor([&] { return server.HeldReplies()[i].left.has_value(); }, hang))
            << "the client never left the reply";
        const ScriptedServer::HeldReply reply = server.HeldReplies()[i];
        return reply.left.value_or(ScriptedServer::Clock::time_point::max()) - reply.asked;
    };
    auto link = Start(1);
    ASSERT_TRUE(held(1));
    link->StopFetch();
    EXPECT_LT(heldFor(0), deadline) << "StopFetch left the held fetch to its deadline";

    if (link->LoadServerList() > 0)
        link->OpenServers();
    link->SetIntake(true);
    ASSERT_TRUE(held(2));
    link.reset();
    EXPECT_LT(heldFor(1), deadline) << "closing left the held fetch to its deadline";
}

// The list reloaded again and again while both threads run, as the dialog does: no data race
// (the thread sanitizer build, `make test-tsan`, checks it), and pictures come from the new list.
TEST_F(ServerLink, ReloadingTheListWhileItFetchesIsSafe) {
    VideoServer first({"--cameras", "0-3"});
    VideoServer second({"--cameras", "4-7", "--packed"});
    AddServer(0, first.port(), "");
    AddServer(1, second.port(), "");
    auto link = Start(1);
    ASSERT_TRUE(WaitFor([&] { return view.pictures >= 2; }, 20));
    for (int round = 0; round < 10; ++round) {
        if (link->LoadServerList() > 0)
            link->OpenServers();
        link->SelectCamera(round % 2 ? 5 : 1);
        link->SetIntake(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const int before = view.pictures;
    EXPECT_TRUE(WaitFor([&] { return view.pictures > before + 2 && view.firstByte == 16 + 8 * 5; }, 20));
}

} // namespace
