/*
 * Serves zero-filled driver memory from the C++ heap, first asking one process-wide failure hook
 * whether to refuse, and hides a header before each block that freeing steps back over.
 */
#include "platform/kernel/pool.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/kernel/host.h"

namespace zel::kernel {
namespace {

struct FailureHook {
    std::mutex mutex;
    AllocationFailurePredicate predicate;
    uint64_t index = 0;
};

FailureHook& hook() {
    static FailureHook h;
    return h;
}

// Every pool block keeps its size in front so that freePool needs nothing else.
struct alignas(16) PoolHeader {
    size_t bytes;
    uint32_t tag;
};

} // namespace

void setAllocationFailures(AllocationFailurePredicate predicate) {
    auto& h = hook();
    std::lock_guard lock(h.mutex);
    h.predicate = std::move(predicate);
    h.index = 0;
}

bool allocationShouldFail(AllocationKind kind, size_t bytes, uint32_t tag) {
    auto& h = hook();
    std::lock_guard lock(h.mutex);
    if (!h.predicate)
        return false;
    // The index starts at 0 and advances only while a predicate is set. The predicate runs under
    // the hook's mutex, so it must not allocate pool or replace the hook.
    return h.predicate(AllocationRequest{kind, bytes, tag, h.index++});
}

void* allocatePool(PoolType, size_t bytes, uint32_t tag) {
    if (allocationShouldFail(AllocationKind::Pool, bytes, tag))
        return nullptr;
    void* raw = std::calloc(1, sizeof(PoolHeader) + bytes);
    if (!raw)
        return nullptr;
    auto* header = static_cast<PoolHeader*>(raw);
    header->bytes = bytes;
    header->tag = tag;
    // The caller gets the address just past the header, so only freePool may release it.
    return header + 1;
}

void freePool(void* block) {
    if (block)
        std::free(static_cast<PoolHeader*>(block) - 1);
}

} // namespace zel::kernel
