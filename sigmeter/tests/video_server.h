#pragma once
// The simulated video server (bin/zel_video_server) as a child process on a loopback port of its
// own, tied to the test process; the including target defines ZEL_BIN_DIR and links zel_tied_child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tied_child.h"

namespace sgm::test {

// The simulated server as a child process.
class VideoServer {
  public:
    explicit VideoServer(const std::vector<std::string>& args) {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        const std::string program = std::string(ZEL_BIN_DIR) + "/zel_video_server";
        std::vector<const char*> argv{program.c_str()};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const int error = zel::test::startTied(pid_, argv.data(), {.output = out[1]});
        EXPECT_EQ(error, 0) << program << ": " << std::strerror(error);
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        if (error != 0 || std::fscanf(in, "port %d", &port_) != 1)
            port_ = 0;
        fclose(in);
    }
    ~VideoServer() { Stop(); }
    VideoServer(const VideoServer&) = delete;
    VideoServer& operator=(const VideoServer&) = delete;
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace sgm::test
