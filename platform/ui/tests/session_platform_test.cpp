// The platform the programs take in the session they are started from, on weston's desktop (a
// Wayland session with its XWayland, Qt's wayland platform installed): the X server where the
// session has one, so that the window layer can place windows and learn their frames; what the
// user names stands; Qt's wayland platform only where no X server runs; offscreen without any
// display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/tied_child.h"

namespace {

// The probe's answer in an environment of the session's variables that are given (the rest of
// this process's environment kept, those of the session's not given left out).
std::string platformIn(const std::vector<std::string>& session) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool sessions = false;
        for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE=", "QT_QPA_PLATFORM="})
            sessions = sessions || entry.rfind(name, 0) == 0;
        if (!sessions)
            env.push_back(entry);
    }
    env.insert(env.end(), session.begin(), session.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    const char* argv[] = {ZEL_PLATFORM_PROBE, nullptr};
    pid_t pid = 0;
    const int started = zel::test::startTied(pid, argv, {.output = out[1], .closed = out[0], .env = envp.data()});
    close(out[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the probe failed: " + said;
    return said;
}

TEST(SessionPlatform, TheProgramsTakeTheSessionsXServerUnlessTheUserNamesAPlatform) {
    const std::string x = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const std::string wayland = std::string("WAYLAND_DISPLAY=") + std::getenv("WAYLAND_DISPLAY");
    const std::string session = "XDG_SESSION_TYPE=wayland";
    struct Case {
        const char* name;
        std::vector<std::string> session;
        const char* platform;
    };
    const Case cases[] = {
        {"a Wayland session with its X server", {x, wayland, session}, "xcb"},
        {"the user's own choice", {x, wayland, session, "QT_QPA_PLATFORM=wayland"}, "wayland"},
        {"a Wayland session without an X server", {wayland, session}, "wayland"},
        {"an X11 desktop", {x}, "xcb"},
        {"no display", {}, "offscreen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platformIn(c.session), std::string("platform ") + c.platform + "\n") << c.name;
}

} // namespace
