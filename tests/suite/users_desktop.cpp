/*
 * Stands up sockets and an X screen that record what reaches them. Each class runs a background
 * thread that polls its own descriptor together with the read end of a pipe. Asking for a result,
 * or destroying the object, writes a byte to that pipe and joins the thread, so results are read
 * only once nothing else changes them. A thread is started last in its constructor, when
 * everything it uses is ready.
 */
#include "tests/suite/users_desktop.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace zel::test {

CountingSocket::CountingSocket(const fs::path& path) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // On Linux sun_path holds 108 bytes, so a path of 107 fits with its closing zero and one of
    // 108 is refused.
    if (path_.string().size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return;
    }
    path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The chain stops at the first failure, and then no thread is started.
    listening_ = socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(socket_, 16) == 0 && pipe2(stop_, O_CLOEXEC) == 0;
    if (listening_)
        server_ = std::thread([this] { serve(); });
}

CountingSocket::~CountingSocket() {
    end();
    if (socket_ >= 0)
        close(socket_);
    for (int fd : stop_)
        if (fd >= 0)
            close(fd);
    std::error_code ec;
    // Closing a bound Unix socket leaves its file behind, so it is removed by name.
    fs::remove(path_, ec);
}

// Clients still in the backlog when the thread stops are accepted here: 3 taken by the thread and
// 2 waiting give 5. The loop ends because end() made the socket non-blocking, so accept4 fails on
// an empty queue instead of waiting.
int CountingSocket::connections() {
    end();
    for (int c; socket_ >= 0 && (c = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        close(c);
        ++connections_;
    }
    return connections_;
}

void CountingSocket::serve() {
    for (;;) {
        pollfd p[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // An interrupted poll leaves revents at the zeros set above, so the loop simply polls
        // again.
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (p[0].revents)
            if (const int c = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
                close(c);
                ++connections_;
            }
    }
}

// Does nothing if the thread never started or was already joined, so the destructor may call it
// after connections() has.
void CountingSocket::end() {
    if (!server_.joinable())
        return;
    [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
    server_.join();
    fcntl(socket_, F_SETFL, O_NONBLOCK);
}

namespace {

// This process's variable `name` as it is now, put back at the end of the scope.
class KeptVariable {
  public:
    explicit KeptVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name))
            value_ = value;
    }
    // A variable that was unset is removed again, not left set to an empty string.
    ~KeptVariable() {
        if (value_)
            setenv(name_, value_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> value_;
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(a);
    return found;
}

// Every event the server sent before this: the reply comes after them.
void sync(xcb_connection_t* c) {
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

UsersScreen::UsersScreen() : server_(ui::testing::PrivateDisplay::Manager::Openbox, 1366, 768) {
    {
        const KeptVariable display("DISPLAY"), platform("QT_QPA_PLATFORM");
        server_.SetUp(); // names its display in DISPLAY, and Qt's platform for it
        // Copied while DISPLAY still names the private server; the end of this scope restores the
        // old value.
        display_ = std::getenv("DISPLAY");
    }
    c_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c_) || pipe2(stop_, O_CLOEXEC) != 0) {
        display_.clear();
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    netName_ = atom(c_, "_NET_WM_NAME");
    utf8_ = atom(c_, "UTF8_STRING");
    // Reports windows created or mapped directly under the root, not those nested deeper.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    sync(c_);
    // What the manager still did after its start (letting the display's own window go) is no program's.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_))
        free(e);
    watcher_ = std::thread([this] { watch(); });
}

// The watcher uses the connection, so it is joined before the disconnect, and the server goes
// last.
UsersScreen::~UsersScreen() {
    end();
    if (c_)
        xcb_disconnect(c_);
    for (int fd : stop_)
        if (fd >= 0)
            close(fd);
    server_.TearDown();
}

UsersScreen::Made UsersScreen::made() {
    end();
    return made_;
}

void UsersScreen::end() {
    if (!watcher_.joinable())
        return;
    [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
    watcher_.join();
}

// Events are taken as they come, so that a window shown is named while it stands.
void UsersScreen::watch() {
    for (;;) {
        // The queue is emptied before polling because xcb may already have read events from the
        // socket while nameOf() waited for a reply. Those no longer make the descriptor readable,
        // and poll could sleep on them.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            take(e);
            free(e);
        }
        pollfd p[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (xcb_connection_has_error(c_) || (poll(p, 2, -1) < 0 && errno != EINTR))
            return;
        if (p[1].revents) {
            // The round trip brings in events the server sent before the stop, so they still
            // count.
            sync(c_);
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                take(e);
                free(e);
            }
            return;
        }
    }
}

void UsersScreen::take(const xcb_generic_event_t* e) {
    // The top bit marks events sent by another client with SendEvent; masking it leaves the plain
    // type.
    switch (e->response_type & 0x7F) {
    case XCB_CREATE_NOTIFY:
        ++made_.windows;
        break;
    case XCB_MAP_NOTIFY: // a window of its own, or the manager's frame round one
        made_.shown.push_back(nameOf(reinterpret_cast<const xcb_map_notify_event_t*>(e)->window));
        break;
    }
}

// The window's name, or that of the first named window inside it (the program's, in a frame).
std::string UsersScreen::nameOf(xcb_window_t w) {
    const std::pair<xcb_atom_t, xcb_atom_t> names[] = {{netName_, utf8_},
                                                       {XCB_ATOM_WM_NAME, XCB_ATOM_STRING}};
    for (const auto& [property, type] : names) {
        // The length is in 4-byte units, so at most 1024 bytes are read. A missing property or one
        // of another type yields no bytes, and a window already gone no reply; both leave the name
        // empty and the search goes on.
        auto* p = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, 256), nullptr);
        std::string name;
        if (p)
            name.assign(static_cast<const char*>(xcb_get_property_value(p)),
                        size_t(xcb_get_property_value_length(p)));
        free(p);
        if (!name.empty())
            return name;
    }
    std::string inner;
    if (auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // Searches depth first and stops at the first name found; with none, the result is empty.
        for (int i = 0; i < xcb_query_tree_children_length(tree) && inner.empty(); ++i)
            inner = nameOf(children[i]);
        free(tree);
    }
    return inner;
}

} // namespace zel::test
