/*
 * Reads a whole file in three steps: the name is checked with lstat, the opened descriptor is
 * checked again by the same rules, and the bytes are then read up to the size that second check
 * saw.
 */
#include "platform/hw/bounded_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::hw {

std::vector<uint8_t> readBoundedFile(const std::string& path, int64_t maxBytes, const std::string& what)
{
    const std::string named = what + " " + path;
    auto fail = [&](const std::string& how) { throw std::runtime_error(how); };
    auto checkKind = [&](const struct stat& st) {
        if (!S_ISREG(st.st_mode))
            fail(named + " is not a regular file");
        // A file of exactly maxBytes passes; the message counts whole MiB, so a limit of 8388608
        // reads as "8 MiB".
        if (st.st_size > maxBytes)
            fail(named + " is larger than " + std::to_string(maxBytes >> 20) + " MiB");
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        fail("cannot open " + named + ": " + std::strerror(errno));
    checkKind(st);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail("cannot open " + named + ": " + std::strerror(errno));
    // Closes the descriptor on every way out, including the exceptions thrown by fail.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0)
        fail("cannot look at " + named + ": " + std::strerror(errno));
    checkKind(st);
    // Sized from the descriptor, not the earlier lstat, so bytes appended after this point are not
    // read.
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read " + named + ": " + std::strerror(errno));
        if (n == 0)
            break; // shrunk meanwhile: the caller's checks see a short file
        got += static_cast<size_t>(n);
    }
    // If 100 bytes were expected and the file ended after 60, the result holds 60, without
    // trailing zeros.
    data.resize(got);
    return data;
}

} // namespace zel::hw
