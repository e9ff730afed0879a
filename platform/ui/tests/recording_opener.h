#pragma once
// A stand-in for the desktop's opener of addresses (ZEL_URL_OPENER): a script that records how it
// was called, the number of its arguments and then each on a line of its own. The opener runs on
// its own, started without waiting; a test takes the record once the opener has ended, so that
// nothing it started runs on after it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/os/process.h"

namespace zel::ui::testing {

class RecordingOpener {
  public:
    // The script and its record in `folder`.
    explicit RecordingOpener(const std::filesystem::path& folder)
        : script_(folder / "opener"), record_(folder / "opened") {
        // Its own pid first, so that the test can wait for it; the record appears whole.
        const std::string part = record_.string() + ".part";
        std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$#\" \"$@\" > '" << part << "' && mv '" << part
                               << "' '" << record_.string() << "'\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    const std::filesystem::path& path() const { return script_; }

    // What the opener got ("<count>\n<argument>\n..."), once it has ended; empty when it did not
    // run within half a minute.
    std::string arguments() const {
        for (int i = 0; i < 3000 && !std::filesystem::exists(record_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record_);
        std::string pid;
        std::getline(in, pid);
        if (pid.empty())
            return {};
        EXPECT_EQ(zel::os::waitProgram(std::stoi(pid), 30000), 0) << "the opener still runs";
        std::stringstream rest;
        rest << in.rdbuf();
        return rest.str();
    }

  private:
    std::filesystem::path script_, record_;
};

} // namespace zel::ui::testing
