#pragma once
// The program entry of ZelTest as an object: single-instance refusal, the command-line switch,
// creating the windows in their order and running the message loop. main() adds only the real
// windows; tests build the same application without a backend, in virtual time.
#include <memory>
#include <string>
#include <vector>

#include "platform/os/instance_lock.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

class ZelTestApp {
  public:
    // args: the command-line words after the program name.
    explicit ZelTestApp(std::vector<std::string> args);
    ~ZelTestApp();
    ZelTestApp(const ZelTestApp&) = delete;
    ZelTestApp& operator=(const ZelTestApp&) = delete;

    zel::ui::vcl::TApplication& app() { return *app_; }
    // The entry up to the message loop. False when the program ends here; exitCode() tells how.
    bool start();
    // The message loop until the main window closes; the program's exit code.
    int run();
    int exitCode() const { return exitCode_; }
    TMainFormT* mainForm() const { return main_; }

  private:
    std::vector<std::string> args_;
    std::unique_ptr<zel::ui::vcl::TApplication> app_;
    std::unique_ptr<zel::os::InstanceLock> lock_;
    TMainFormT* main_ = nullptr;
    int exitCode_ = 0;
};

// The copy-running refusal names this lock.
inline constexpr const char* kInstanceLockName = "ZelTest";

} // namespace zeltest
