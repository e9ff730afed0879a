#pragma once
// The simulated video server (bin/zel_video_server) as a child process on a loopback port of its
// own; the including target defines ZEL_BIN_DIR.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sgm::test {

// The simulated server as a child process.
class VideoServer {
  public:
    explicit VideoServer(std::vector<std::string> args) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            const std::string program = std::string(ZEL_BIN_DIR) + "/zel_video_server";
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        if (std::fscanf(in, "port %d", &port_) != 1)
            port_ = 0;
        fclose(in);
    }
    ~VideoServer() { Stop(); }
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
