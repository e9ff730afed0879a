// ZelDll against hostile video servers: a reply is never taken for another request's, a server that
// trickles its reply cannot hold a fetch past one deadline, and closing never waits for a fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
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

// A byte a second, well inside any per-read time-out: the fetch still ends by its one deadline.
TEST_F(ZelDllClient, ATricklingServerCannotHoldAFetchPastItsDeadline) {
    std::future<int> fetch; // waited for after the server has gone, should the fetch hang
    ScriptedServer server(ScriptedServer::Mode::Trickle, 1s);
    const int handle = Open(server);
    const auto start = Clock::now();
    fetch = std::async(std::launch::async, [&] { return Fetch(handle, 1); });
    ASSERT_EQ(fetch.wait_for(8s), std::future_status::ready) << "the fetch is still waiting";
    EXPECT_EQ(fetch.get(), 0);
    EXPECT_LT(Clock::now() - start, 7s);
}

// Closing while a fetch waits on a trickling server returns at once, and so does the fetch.
TEST_F(ZelDllClient, ClosingDoesNotWaitForAStuckFetch) {
    std::future<int> fetch; // waited for after the server has gone, should they hang
    std::future<void> close;
    ScriptedServer server(ScriptedServer::Mode::Trickle, 1s);
    const int handle = Open(server);
    fetch = std::async(std::launch::async, [&] { return Fetch(handle, 1); });
    while (server.PictureRequests() == 0)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    close = std::async(std::launch::async, [] { ZelClient_CloseAll(); });
    ASSERT_EQ(close.wait_for(3s), std::future_status::ready) << "closing waits for the fetch";
    EXPECT_LT(Clock::now() - start, 1s);
    ASSERT_EQ(fetch.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(fetch.get(), 0);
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
