#pragma once
// A private X server (Xvfb) for a test process, on the display number it picks itself, with a real
// window manager (openbox) on it when asked: windows get frames, the close box goes through the
// manager, and the manager pings the windows (_NET_WM_PING) as a desktop does. Qt is sent to it.
#include <gtest/gtest.h>

#include <sys/types.h>

namespace zel::ui::testing {

class PrivateDisplay : public ::testing::Environment {
  public:
    enum class Manager { None, Openbox };
    explicit PrivateDisplay(Manager manager = Manager::None) : manager_(manager) {}
    void SetUp() override;
    void TearDown() override;

  private:
    Manager manager_;
    pid_t server_ = 0;
    pid_t manager_pid_ = 0;
};

} // namespace zel::ui::testing
