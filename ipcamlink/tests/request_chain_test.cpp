// The request chain of a camera's command connection (PTZ requests) against a camera on loopback
// that takes a request and does not answer yet: a client shut down meanwhile, as a closing host
// shuts its cameras down, is freed with everything it holds.
#include "ipcamlink/AsioHttpClient.h"
#include "ipcamlink/AsioStatus.h"
#include "ipcamlink/LogFile.h"
#include "loopback_socket.h"
#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

TEST(RequestChain, AClientShutDownWithARequestInFlightIsFreed) {
    zel::os::ScopedMachineRoot root;
    uint16_t port = 0;
    const int listener = testnet::listenLoopback(0, 1, &port);
    ASSERT_GE(listener, 0);
    auto log = std::make_shared<CLogFile>((root.path() / "chain.log").string(), true, true);
    auto client = std::make_shared<CAsioHttpClient>(log, std::make_shared<CAsioStatus>());
    CAsioHttpClientParams params;
    ASSERT_TRUE(client->SetParams(params));
    client->AddRequest("http://127.0.0.1:" + std::to_string(port) + "/axis-cgi/com/ptz.cgi?continuouspantiltmove=10,0", 0);
    client->SendNextRequest(TFunction());

    // The camera takes the request and keeps the answer back.
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    char request[512];
    ASSERT_GT(::recv(peer, request, sizeof request, 0), 0);

    client->WaitForShutdown();
    const std::weak_ptr<CAsioHttpClient> left = client;
    client.reset();
    // Handlers that still hold the client end on the network thread.
    for (int i = 0; i < 500 && !left.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(left.expired()) << "the client holds itself through its pending request";
    ::close(peer);
    ::close(listener);
}

} // namespace
