// ZelDll against hostile video servers: a reply is never taken for another request's, a server that
// trickles its reply cannot hold a fetch past one deadline, and closing never waits for a fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/ZelDllApi.h"
#include "outside/zeldll/tests/scripted_server.h"
#include "tests/failing_allocations.h"

extern "C" {
int ZelClient_OpenServer(const char*, const char* ip, int port, int, int);
void ZelClient_Data(TServerData* data, const char* password, int handle);
int ZelClient_GetRealSerialAJPG(int server, int* count, TRealCamReqFromServer* request, unsigned char* picture);
void ZelClient_CloseAll();
}

namespace {

using zeldll::test::ScriptedServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// The deadline of a request and its reply.
constexpr auto kDeadline = std::chrono::milliseconds(zeldll::kMessageTimeoutMs);

class ZelDllClient : public ::testing::Test {
  protected:
    void TearDown() override { ZelClient_CloseAll(); }
    int Open(const ScriptedServer& server) {
        const int handle = ZelClient_OpenServer(nullptr, "127.0.0.1", server.port(), 524288, 1);
        TServerData data{};
        ZelClient_Data(&data, "        ", handle);
        EXPECT_EQ(data.words[1], 15);
        return handle;
    }
    // One fetch of `camera`: the call's result, and the picture's first byte in *first.
    int Fetch(int handle, int camera, int* first = nullptr) {
        TRealCamReqFromServer request{};
        request.camera = camera, request.width = 3000, request.height = 2000, request.compressedSize = -1;
        int one = 1;
        const int got = ZelClient_GetRealSerialAJPG(handle, &one, &request, picture.data());
        if (first)
            *first = picture[0];
        return got;
    }
    std::vector<unsigned char> picture = std::vector<unsigned char>(3000 * 2000 * 2);
};

// The server answers each request twice: the second answer, read before the next request's, is
// passed over, and each fetch returns the picture of the camera it asked for.
TEST_F(ZelDllClient, EachFetchGetsTheReplyToItsOwnRequest) {
    ScriptedServer server(ScriptedServer::Mode::Twice);
    const int handle = Open(server);
    for (int camera : {1, 2, 3, 3, 7}) {
        int first = -1;
        ASSERT_EQ(Fetch(handle, camera, &first), 1) << camera;
        EXPECT_EQ(first, 16 + 8 * camera);
        std::this_thread::sleep_for(50ms); // the second answer is there before the next request
    }
}

// A byte a second, well inside any per-read time-out: the fetch still ends by its one deadline. A
// fetch that outlives two of its deadlines is held by the server.
TEST_F(ZelDllClient, ATricklingServerCannotHoldAFetchPastItsDeadline) {
    std::future<int> fetch; // waited for after the server has gone, should the fetch hang
    ScriptedServer server(ScriptedServer::Mode::Trickle, 1s);
    const int handle = Open(server);
    fetch = std::async(std::launch::async, [&] { return Fetch(handle, 1); });
    ASSERT_EQ(fetch.wait_for(2 * kDeadline), std::future_status::ready) << "the fetch is still waiting";
    EXPECT_EQ(fetch.get(), 0);
}

// Closing while a fetch waits on a trickling server cuts it: closing returns, and the fetch with it,
// before the fetch's own deadline, which is the soonest either could end had closing waited for the
// fetch. No guess of the machine's speed: a busy machine only moves both nearer that deadline.
TEST_F(ZelDllClient, ClosingDoesNotWaitForAStuckFetch) {
    std::future<Clock::time_point> fetch; // waited for after the server has gone, should they hang
    std::future<Clock::time_point> close;
    ScriptedServer server(ScriptedServer::Mode::Trickle, 1s);
    const int handle = Open(server);
    const auto start = Clock::now(); // the fetch's deadline runs from a moment later
    fetch = std::async(std::launch::async, [&] {
        EXPECT_EQ(Fetch(handle, 1), 0);
        return Clock::now();
    });
    while (server.HeldReplies().empty())
        std::this_thread::sleep_for(10ms);
    close = std::async(std::launch::async, [] {
        ZelClient_CloseAll();
        return Clock::now();
    });
    ASSERT_EQ(close.wait_for(2 * kDeadline), std::future_status::ready) << "closing hangs";
    ASSERT_EQ(fetch.wait_for(2 * kDeadline), std::future_status::ready) << "the fetch hangs";
    EXPECT_LT(close.get() - start, kDeadline) << "closing waited for the fetch";
    EXPECT_LT(fetch.get() - start, kDeadline) << "the fetch ran on after closing";
}

// An exception inside an export (here memory runs out as the server is opened) never reaches the
// meter: the entry answers its error result and says why on the error output.
TEST_F(ZelDllClient, ExceptionInsideAnExportBecomesItsErrorResult) {
    testing::internal::CaptureStderr();
    zel::test::failAllocations(1);
    const int handle = ZelClient_OpenServer(nullptr, "127.0.0.1", 9, 524288, 1);
    zel::test::failAllocations(0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(handle, 0);
    EXPECT_NE(said.find("ZelDll: ZelClient_OpenServer: std::bad_alloc"), std::string::npos) << said;
}

} // namespace
