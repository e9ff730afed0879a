#include "platform/os/event_handles.h"

#include <mutex>
#include <unordered_map>

namespace zel::os {

namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<NamedEvent>> events;
    uint32_t next = 0x100;  // small numbers look like accidents; start above them
};

Table& table() {
    static Table t;  // the process's handle table
    return t;
}

} // namespace

uint32_t registerEventHandle(std::shared_ptr<NamedEvent> event) {
    if (!event)
        return 0;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    do
        t.next += 4;  // Windows-like spacing; wraps past 0 only after a billion handles
    while (t.next == 0 || t.events.count(t.next));
    t.events.emplace(t.next, std::move(event));
    return t.next;
}

std::shared_ptr<NamedEvent> eventByHandle(uint32_t handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.events.find(handle);
    return it == t.events.end() ? nullptr : it->second;
}

void closeEventHandle(uint32_t handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.events.erase(handle);
}

} // namespace zel::os
