#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

bool ServerProcess::start(const std::vector<std::string>& argv, int timeoutMs, std::string* error) {
    stop();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = "pipe: " + std::string(std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) {
        pid_ = -1;
        *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        stop();
        return false;
    }
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        char buf[64];
        ssize_t n = 0;
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            (n = ::read(out_, buf, sizeof buf)) <= 0) {
            *error = argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " printed no port (exited or too slow); output \"" +
                     line + "\"";
            stop();
            return false;
        }
        line.append(buf, static_cast<size_t>(n));
    }
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) {
        *error = argv[0] + " printed \"" + line + "\" in place of a port";
        stop();
        return false;
    }
    return true;
}

void ServerProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            ::usleep(10000);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    pid_ = -1;
    if (out_ >= 0)
        ::close(out_);
    out_ = -1;
}

void ServerProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    stop();
}

std::string testDataDir() {
    return ZEL_IPCAM_TEST_DIR;
}

std::vector<std::string> gstCameraArgs(const std::string& auth, const std::string& user, const std::string& password,
                                       uint16_t port, const std::string& size, int rate) {
    return {"/usr/bin/python3", testDataDir() + "/gst_rtsp_camera.py", "--auth", auth, "--user", user,
            "--password", password, "--port", std::to_string(port), "--size", size, "--rate", std::to_string(rate)};
}
