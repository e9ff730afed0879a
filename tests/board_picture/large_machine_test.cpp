// CapHub on machines with more chips than a device family has names.
#include <gtest/gtest.h>

#include "caphub/CapHub.h"
#include "common/TDdllStatus.h"
#include "drivers/bt878cap/tests/driver_fixture.h"
#include "tests/board_picture/large_machine.h"

namespace {

// Chips beyond the 32 names are not used, and the user is told so instead of losing them unseen.
TEST(LargeMachine, ChipsBeyondTheNamesAreToldOnStderr) {
    zel::test::LargeMachineFile file(36);
    bt878cap::test::DriverMachine host(file.path());
    ASSERT_EQ(host.startStatus(), 0u) << zel::kernel::traceText("Host");
    DDLLInit(1);
    TDdllOpenInfo info{};
    ::testing::internal::CaptureStderr();
    const int channels = DDLLOpen(&info);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.BtFound, 32);
    EXPECT_EQ(channels, 33); // 32 chips and one IP group
    EXPECT_NE(said.find("Bt878capDevice32"), std::string::npos) << said;
    DDLLClose();
}

} // namespace
