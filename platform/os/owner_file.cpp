/*
 * Creates a file or narrows an existing one to mode 0600, leaving its contents alone.
 */
#include "platform/os/owner_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::os {

bool makeOwnerOnly(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode passed to open applies only on creation.
    const bool done = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return done;
}

} // namespace zel::os
