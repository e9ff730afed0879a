/*
 * Replaces the global operator new and delete with malloc() and free(), and lets a per-thread
 * countdown make allocations fail before malloc() is reached.
 */
#include "tests/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int failing = 0;

bool failsNow() {
    if (failing <= 0)
        return false;
    // With failing at 2, two calls take it to 0 and fail; the third allocates.
    --failing;
    return true;
}

void* allocate(std::size_t n) {
    if (failsNow())
        throw std::bad_alloc();
    // malloc(0) may return null, which would pass for exhausted memory here, so an empty request
    // takes one byte.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t n) noexcept {
    return failsNow() ? nullptr : std::malloc(n ? n : 1);
}

} // namespace

void zel::test::failAllocations(int count) {
    // Overwrites what is left of an earlier count, so 0 ends the failures early.
    failing = count;
}

// Every form that pairs with free(), so that no allocator sees a block it did not hand out.
void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The size goes unused, as free() needs the pointer alone.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
