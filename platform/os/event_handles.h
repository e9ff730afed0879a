#pragma once
// The process's handles for events (CreateEvent-shaped): a program creates an event, gets a 32-bit
// handle, and passes that number to a driver, which sets the event through it. Handles are never 0
// and are not reused while the process lives, so a stale number names nothing.
#include "platform/os/named_event.h"

#include <cstdint>
#include <memory>

namespace zel::os {

// Enters the event in the table; 0 when `event` is null.
uint32_t registerEventHandle(std::shared_ptr<NamedEvent> event);
// The event a handle names, or nullptr (0, closed or never given out).
std::shared_ptr<NamedEvent> eventByHandle(uint32_t handle);
// Removes the handle; the event lives on while someone still holds it.
void closeEventHandle(uint32_t handle);

} // namespace zel::os
