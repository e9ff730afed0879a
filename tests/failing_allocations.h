#pragma once
// Allocations that fail on demand, as when memory runs out: a test program linked with
// zel_failing_allocations has its own allocation functions, which the libraries it loads reach too.
namespace zel::test {

// The next `count` allocations of the calling thread fail (std::bad_alloc, or nullptr for the
// nothrow forms); other threads allocate as usual.
void failAllocations(int count);

} // namespace zel::test
