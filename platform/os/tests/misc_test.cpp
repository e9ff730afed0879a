/*
 * Checks the message box answers given without a window, the hook that replaces them, and the log
 * that stands in for a real restart. The hook is process-wide state, so the test that sets it also
 * clears it.
 */
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/restart.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zel::os;

TEST(MessageBox, DefaultAnswerFollowsTheButtonsAndTheDefaultButton) {
    // The default button's position picks the answer from the box's buttons: Yes, No, Cancel with
    // MB_DEFBUTTON3 gives the third, IDCANCEL.
    const struct {
        uint32_t flags;
        int result;
    } cases[] = {
        {MB_OK | MB_ICONERROR | MB_SYSTEMMODAL, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_OK | MB_DEFBUTTON3, IDOK}, // a default beyond the buttons falls back to the first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(defaultButtonResult(c.flags), c.result) << std::hex << c.flags;
        EXPECT_EQ(messageBox("text", "caption", c.flags), c.result);
    }
}

TEST(MessageBox, TheWindowLayerHookAnswers) {
    std::string seen;
    uint32_t seenFlags = 0;
    setMessageBoxHook([&](const std::string& text, const std::string& caption, uint32_t flags) {
        seen = caption + "|" + text;
        seenFlags = flags;
        return IDCANCEL;
    });
    EXPECT_EQ(messageBox("Ошибка, иниц памяти", "Ошибка", MB_OK | MB_ICONERROR), IDCANCEL);
    EXPECT_EQ(seen, "Ошибка|Ошибка, иниц памяти");
    EXPECT_EQ(seenFlags, MB_OK | MB_ICONERROR);
    // An empty hook brings the default answer back, which the next call shows with IDOK instead of
    // the hook's IDCANCEL.
    setMessageBoxHook({});
    EXPECT_EQ(messageBox("t", "c", MB_OK), IDOK);
}

TEST(Restart, RequestsAreRecordedNotCarriedOut) {
    // The log lies under the machine root, so a fresh root makes the count of exactly two lines
    // below hold.
    ScopedMachineRoot root;
    EXPECT_TRUE(enableShutdownPrivilege());
    EXPECT_TRUE(requestRestart(EWX_REBOOT, 4));
    EXPECT_TRUE(requestRestart(EWX_REBOOT | EWX_FORCEIFHUNG, 0));
    ASSERT_EQ(restartLogPath(), root.path() / "restart-requests.log");
    std::ifstream in(restartLogPath());
    std::string first, second, more;
    ASSERT_TRUE(std::getline(in, first));
    ASSERT_TRUE(std::getline(in, second));
    EXPECT_FALSE(std::getline(in, more));
    EXPECT_NE(first.find("flags=0x00000002 reason=0x00000004"), std::string::npos) << first;
    EXPECT_NE(first.find("image=os_tests.exe"), std::string::npos) << first;
    // EWX_REBOOT is 0x02 and EWX_FORCEIFHUNG 0x10, which together give 0x12.
    EXPECT_NE(second.find("flags=0x00000012"), std::string::npos) << second;
}
