#pragma once
// A fresh machine, scripted devices installed as the process's device provider, and the test
// stand-in for IpCamLink reset; CapHub is closed again after each test.
#include <gtest/gtest.h>

#include <memory>

#include "caphub/CapHub.h"
#include "caphub/tests/fake_devices.h"
#include "caphub/tests/fake_ipcamlink.h"
#include "platform/os/device_io.h"
#include "platform/os/machine_root.h"

namespace caphub_test {

class CapHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devices = std::make_shared<FakeDevices>();
        zel::os::setDeviceProvider(devices);
        ip = FakeIpCamLink_State();
        *ip = FakeIpCamLinkState{};
    }
    void TearDown() override
    {
        DDLLClose();
        zel::os::setDeviceProvider(nullptr);
    }
    int32_t open()
    {
        DDLLInit(1);
        const int32_t n = DDLLOpen(&info);
        devices->clearLog();
        return n;
    }

    zel::os::ScopedMachineRoot root;
    std::shared_ptr<FakeDevices> devices;
    FakeIpCamLinkState* ip = nullptr;
    TDdllOpenInfo info{};
};

} // namespace caphub_test
