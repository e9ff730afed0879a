#pragma once
// A fresh machine, virtual time, recorded message boxes and the window built headless.
#include "avititler/AviFont.h"
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/registry/registry.h"
#include "platform/ui/vcl/application.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace avititler::testing {

struct Box {
    std::string text, caption;
    uint32_t flags;
};

class AviTitlerTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // Builds the window as the program does (it reads the registry while it is built).
    TForm1& build();
    // Writes a complete "Current" group as the window saves it, with `changes` applied.
    static void storeCurrent(const std::vector<zel::reg::Value>& changes = {});
    static zel::reg::Key current();

    zel::os::ScopedMachineRoot root;
    std::unique_ptr<TApplication> app;
    TForm1* form = nullptr;
    std::vector<Box> boxes;
    std::vector<int> exits;
};

} // namespace avititler::testing
