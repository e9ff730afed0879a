/*
 * Runs outside camera programs for tests and prepares what they serve. spawn() starts a program in
 * a process group of its own with its output on a pipe; start() then learns the port from the
 * first printed line, while startOnPort() tries a port the caller chose until it accepts. stop()
 * and kill() end the whole group, and failed starts go through stop() as well. The functions at
 * the end build command lines, and for lighttpd also the picture parts, password files and
 * configuration.
 */
#include "server_process.h"

#include "loopback_socket.h"

#include "ipcamlink/TextCodecs.h"
#include "tests/process_table.h"
#include "tests/tied_child.h"

#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

bool ServerProcess::spawn(const std::vector<std::string>& argv, std::string* error) {
    // A second start on the same object first ends the earlier program and closes its pipe.
    stop();
    int pipeFds[2];
    // Close-on-exec keeps other children from inheriting the ends; a stray copy of the write end
    // would hold back the end of file that start() relies on.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = "pipe: " + std::string(std::strerror(errno));
        return false;
    }
    std::vector<const char*> args;
    for (const auto& a : argv)
        args.push_back(a.c_str());
    // exec-style argument lists end with a null pointer. The others point into argv, which must
    // stay unchanged until the start.
    args.push_back(nullptr);
    const int rc = zel::test::startTied(pid_, args.data(), {.output = pipeFds[1], .ownGroup = true});
    ::close(pipeFds[1]);
    // The parent's write end is closed by now, so reads here see end of file once the last process
    // holding the other end is gone.
    out_ = pipeFds[0];
    if (rc != 0) {
        // With no process to end, the stop() below just closes the pipe.
        pid_ = -1;
        *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        stop();
        return false;
    }
    return true;
}

bool ServerProcess::startOnPort(const std::vector<std::string>& argv, uint16_t port, int timeoutMs,
                                std::string* error) {
    if (!spawn(argv, error))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // A program that dies early is reported at once and not after the full timeout. This call
        // has reaped it, so pid_ is cleared before stop(), which would otherwise signal a number
        // that may by then belong to another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *error = argv[0] + " exited before it served port " + std::to_string(port);
            stop();
            return false;
        }
        // Each try needs a fresh socket. The one that succeeds is closed again, so the server sees
        // a first connection without a request.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up) {
            port_ = port;
            return true;
        }
        ::usleep(10000);
    }
    *error = argv[0] + " did not serve port " + std::to_string(port) + " in time";
    stop();
    return false;
}

bool ServerProcess::start(const std::vector<std::string>& argv, std::string* error) {
    if (!spawn(argv, error))
        return false;
    std::string line;
    // The line may come in pieces, so they are gathered up to the line end. There is no time
    // limit: the loop ends with a line or when the output closes.
    while (line.find('\n') == std::string::npos) {
        char buf[64];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " printed no port (it ended); output \"" +
                     line + "\"";
            stop();
            return false;
        }
        line.append(buf, static_cast<size_t>(n));
    }
    // atoi stops at the first character that is no digit: "8554\n" gives 8554. Text that does not
    // start with a number gives 0 and is refused below.
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) {
        *error = argv[0] + " printed \"" + line + "\" in place of a port";
        stop();
        return false;
    }
    return true;
}

namespace {

// Whether a process of the process group `group` still runs.
bool groupRuns(pid_t group) {
    const auto all = zel::test::runningProcesses();
    return std::any_of(all.begin(), all.end(), [&](const auto& p) { return p.group == group; });
}

// Sends `signal` to the server and to what it started (its group) and waits up to `ms` for all of
// them to end; whether they did.
bool endGroup(pid_t group, int signal, int ms) {
    ::kill(-group, signal);
    // The leader is reaped in each round, as a child that has ended keeps its process entry until
    // then. With ms at 3000 the group is checked at 0, 10 and so on up to 3000, each check adding
    // its own time.
    for (int waited = 0;; waited += 10) {
        ::waitpid(group, nullptr, WNOHANG);
        if (!groupRuns(group))
            return true;
        if (waited >= ms)
            return false;
        ::usleep(10000);
    }
}

} // namespace

// The server with the programs it started (lighttpd's CGI streams): a camera is stopped whole.
void ServerProcess::stop() {
    // The group gets three seconds to end by itself before it is killed, then up to three more to
    // disappear.
    if (pid_ > 0 && !endGroup(pid_, SIGTERM, 3000))
        endGroup(pid_, SIGKILL, 3000);
    // Returns at once if endGroup() has already reaped the leader.
    if (pid_ > 0)
        ::waitpid(pid_, nullptr, 0);
    // Clearing both members makes another stop() do nothing.
    pid_ = -1;
    if (out_ >= 0)
        ::close(out_);
    out_ = -1;
}

// Ends the group without the chance to clean up that SIGTERM gives. stop() then has only the pipe
// left to close.
void ServerProcess::kill() {
    if (pid_ > 0) {
        endGroup(pid_, SIGKILL, 3000);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    stop();
}

std::string testDataDir() {
    return ZEL_IPCAM_TEST_DIR;
}

// Only builds the list; nothing is started here. The options in `more` come last.
std::vector<std::string> gstCameraArgs(const std::string& auth, const std::string& user, const std::string& password,
                                       uint16_t port, const std::string& size, int rate,
                                       const std::vector<std::string>& more) {
    std::vector<std::string> args = {"/usr/bin/python3", testDataDir() + "/gst_rtsp_camera.py", "--auth", auth,
                                     "--user", user, "--password", password, "--port", std::to_string(port),
                                     "--size", size, "--rate", std::to_string(rate)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Returns 0 if no socket could be opened. The port is free again on return and nothing reserves
// it, so start the server on it soon.
uint16_t freeLoopbackPort() {
    uint16_t port = 0;
    const int fd = testnet::listenLoopback(0, 1, &port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0 ? port : 0;
}

// Renders a test picture sequence and cuts it into one file per frame under dir/parts. Returns an
// empty string on success, otherwise the reason for the failure.
std::string renderMjpegParts(const std::string& dir, int rate) {
    namespace fs = std::filesystem;
    const fs::path parts = fs::path(dir) / "parts";
    fs::create_directories(parts);
    // Two seconds of video: a rate of 25 gives 50 frames.
    const int frames = 2 * rate;
    const std::string source = "testsrc=size=320x240:rate=" + std::to_string(rate), count = std::to_string(frames),
                      file = dir + "/stream.mjpg", log = dir + "/ffmpeg.log";
    // The array borrows the text of the strings named above, so they must outlive the start of
    // FFmpeg.
    const char* argv[] = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source.c_str(),
                          "-frames:v", count.c_str(), "-f", "mpjpeg", "-q:v", "5", file.c_str(), nullptr};
    pid_t pid = -1;
    if (const int rc = zel::test::startTied(pid, argv, {.log = log.c_str()}); rc != 0)
        return std::string("cannot start FFmpeg: ") + std::strerror(rc);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "FFmpeg failed (" + log + ")";
    // Each part as the muxer wrote it: its boundary line, its headers, the picture and the line end;
    // the closing boundary of the finished file is left out, as the stream of a camera never ends.
    std::ifstream in(file, std::ios::binary);
    const std::string mjpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string lengthField = "Content-length: ";
    int made = 0;
    // The closing boundary has "--" in place of the line end, so it does not match and the loop
    // stops there.
    for (size_t at = 0; mjpeg.compare(at, 10, "--ffmpeg\r\n") == 0; ++made) {
        // A length field found beyond the empty line belongs to a later part, so this one counts
        // as broken.
        const size_t field = mjpeg.find(lengthField, at), body = mjpeg.find("\r\n\r\n", at);
        if (field == std::string::npos || body == std::string::npos || field > body)
            break;
        // Skips the 4 bytes of the empty line, the picture and its 2-byte line end. With `body` at
        // 70 and a length of 5000, the part ends at 5076.
        const size_t end = body + 4 + std::strtoul(mjpeg.c_str() + field + lengthField.size(), nullptr, 10) + 2;
        if (end > mjpeg.size())
            break;
        char name[16];
        // Leading zeros make the order by name the order of the frames, up to 999.
        std::snprintf(name, sizeof name, "%03d", made);
        std::ofstream(parts / name, std::ios::binary) << mjpeg.substr(at, end - at);
        at = end;
    }
    return made == frames ? "" : "FFmpeg wrote " + std::to_string(made) + " of " + count + " parts";
}

// Writes all that lighttpd needs into `dir` and returns its command line. The script streams from
// dir/parts, which renderMjpegParts() fills when given the same directory.
std::vector<std::string> lighttpdCameraArgs(const std::string& dir, uint16_t port, const std::string& user,
                                            const std::string& password, int rate, const std::string& algorithm) {
    namespace fs = std::filesystem;
    const std::string realm = "IP Camera";
    fs::create_directories(dir + "/www/video");
    // The hash covers the realm, so this must be the same realm the configuration names, or no
    // password will match.
    std::ofstream(dir + "/htdigest") << user << ":" << realm << ":" << Md5Hex(user + ":" + realm + ":" + password)
                                     << "\n";
    // The plain user file lets lighttpd make the hash of any algorithm itself.
    std::ofstream(dir + "/plain") << user << ":" << password << "\n";
    const bool md5 = algorithm == "MD5";
    const std::string cgi = dir + "/www/video/mjpg.cgi";
    // exec puts Python in the shell's place, so no shell stays in between. The paths stand in
    // single quotes, so `dir` must not contain one.
    std::ofstream(cgi) << "#!/bin/sh\nexec /usr/bin/python3 -I -S -B '" << testDataDir() << "/mjpeg_parts.py' '" << dir
                       << "/parts' " << rate << "\n";
    // An empty handler in cgi.assign makes lighttpd run the file itself, which needs the execute
    // permission.
    fs::permissions(cgi, fs::perms::owner_all);
    std::ofstream(dir + "/lighttpd.conf")
        << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
        << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
        << "server.document-root = \"" << dir << "/www\"\n"
        << "server.errorlog = \"" << dir << "/error.log\"\n"
        << "server.stream-response-body = 2\n"
        << "cgi.assign = (\".cgi\" => \"\")\n"
        << (md5 ? "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + dir + "/htdigest\"\n"
                : "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" + dir + "/plain\"\n")
        << "auth.require = (\"/\" => (\"method\" => \"digest\", \"algorithm\" => \"" << algorithm
        << "\", \"realm\" => \"" << realm << "\", \"require\" => \"valid-user\"))\n";
    // -D keeps lighttpd in the foreground. Otherwise the started process would exit at once, and
    // startOnPort() would take that for a failure.
    return {"/usr/sbin/lighttpd", "-D", "-f", dir + "/lighttpd.conf"};
}
