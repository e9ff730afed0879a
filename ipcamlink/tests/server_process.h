#pragma once
// A real server program run by a test: started with its arguments, it prints the port it listens on
// as its first line; stopped (or killed, to play a camera that dies) by the test together with the
// programs it started (its process group), and sent SIGTERM when the test process ends without
// stopping it.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    // Starts argv[0] (a full path) and waits for its port line, however long a busy machine takes
    // to start it (the test's own time limit bounds a server that hangs). False with *error telling
    // why when the program cannot be started, or ends or closes its output without a port.
    bool start(const std::vector<std::string>& argv, std::string* error);
    // Starts a server that is told its port and prints nothing: ready once the port takes connections.
    bool startOnPort(const std::vector<std::string>& argv, uint16_t port, int timeoutMs, std::string* error);
    void stop();
    void kill(); // SIGKILL: the peer vanishes without closing its sessions
    uint16_t port() const { return port_; }
    bool running() const { return pid_ > 0; }

private:
    bool spawn(const std::vector<std::string>& argv, std::string* error);

    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
};

// The folder of this test's helper files (the GStreamer camera script, the MJPEG camera's stream).
std::string testDataDir();

// The RTSP camera of GStreamer's RTSP server (system Python with its gi bindings).
// auth: "none", "basic" or "digest"; `more`: further options of the script ("--mtu", "--quality",
// "--pattern").
std::vector<std::string> gstCameraArgs(const std::string& auth, const std::string& user, const std::string& password,
                                       uint16_t port = 0, const std::string& size = "320x240", int rate = 25,
                                       const std::vector<std::string>& more = {});

// A loopback port that was free a moment ago, for servers that cannot report the one they take.
uint16_t freeLoopbackPort();

// The pictures of an MJPEG camera: two seconds of FFmpeg's test pattern (320x240 at `rate` a
// second) through its multipart JPEG muxer, made once into `dir`, each part as the muxer wrote it
// in a file of its own. Made before a test's clock starts, they are ready for the camera to send
// however busy the machine is. "" or why they could not be made.
std::string renderMjpegParts(const std::string& dir, int rate);

// An MJPEG camera made of lighttpd: "/video/mjpg.cgi" streams the parts renderMjpegParts made in
// `dir`, over and over, `rate` a second, behind lighttpd's Digest authentication (realm "IP Camera",
// qop "auth", hash `algorithm`: "MD5" or "SHA-256"). The configuration goes into `dir`; returns
// lighttpd's command line.
std::vector<std::string> lighttpdCameraArgs(const std::string& dir, uint16_t port, const std::string& user,
                                            const std::string& password, int rate = 10,
                                            const std::string& algorithm = "MD5");
