#pragma once
// Files the simulated hardware reads under names that anyone may write (the machine description,
// the camera images it names), read whole and only when they are a regular file of bounded size.
#include <cstdint>
#include <string>
#include <vector>

namespace zel::hw {

// The whole of `path`, a regular file of at most maxBytes. A link, a device (/dev/zero), a FIFO or
// a folder is refused before it is opened, since opening a device or a FIFO already acts on it (a
// FIFO's writer is let go); should the name be swapped meanwhile, it is refused after the open as
// well, which neither follows a link nor waits for a FIFO's writer. Throws std::runtime_error
// naming `what` and the path: "image file /x/a.bmp is not a regular file".
std::vector<uint8_t> readBoundedFile(const std::string& path, int64_t maxBytes, const std::string& what);

} // namespace zel::hw
