// DMA memory: every common buffer is a page range of one shared-memory file, mapped once for the
// driver and again (below 2 GB) for each opener that maps it; the simulated chips reach it through
// its bus address.
#include "platform/kernel/dma.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <shared_mutex>

#include "platform/kernel/host_internal.h"
#include "platform/kernel/pool.h"

namespace zel::kernel {
namespace {

constexpr uint64_t kPage = 4096;
// Bus addresses of DMA memory start here and stay below 4 GB, as a 32-bit bus master needs.
constexpr uint64_t kBusBase = 0x10000000;
constexpr uint64_t kBusLimit = 0xF0000000;
// User views go below this address so a 32-bit field can hold them.
constexpr uintptr_t kUserLimit = 0x80000000;

uint64_t roundUp(uint64_t n) {
    return (n + kPage - 1) / kPage * kPage;
}

// Reads one byte of every page of a new mapping. Populating a mapping enters its pages, but on a
// virtual machine the first access to each page through a new mapping still costs a trip to the
// hypervisor (microseconds a page, milliseconds for a capture slot); done here, it does not fall
// on the first read of a picture or the chip's first field.
void touchPages(const void* p, size_t size) {
    const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(p);
    for (size_t k = 0; k < size; k += kPage)
        (void)bytes[k];
}

class Arena : public hw::BusResolver {
  public:
    Arena() { fd_ = memfd_create("zel-dma", MFD_CLOEXEC); }

    bool allocate(size_t bytes, detail::DmaBlock* block) {
        if (fd_ < 0 || bytes == 0)
            return false;
        const uint64_t size = roundUp(bytes);
        std::unique_lock lock(mutex_);
        uint64_t offset = takeFree(size);
        if (offset == UINT64_MAX) {
            if (kBusBase + end_ + size > kBusLimit)
                return false;
            offset = end_;
            if (ftruncate(fd_, off_t(end_ + size)) != 0)
                return false;
            end_ += size;
        } else {
            // Reused pages start zeroed like fresh ones.
            fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(size));
        }
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, off_t(offset));
        if (p == MAP_FAILED) {
            giveBack(offset, size);
            return false;
        }
        touchPages(p, size);
        block->system = static_cast<uint8_t*>(p);
        block->offset = offset;
        block->size = size;
        block->bus = uint32_t(kBusBase + offset);
        live_[block->bus] = *block;
        return true;
    }

    void release(const detail::DmaBlock& block) {
        std::unique_lock lock(mutex_);
        if (live_.erase(block.bus) == 0)
            return;
        generation_.fetch_add(1, std::memory_order_release); // masters drop the windows they keep
        munmap(block.system, block.size);
        giveBack(block.offset, block.size);
    }

    uint8_t* resolve(uint32_t busAddress, uint32_t length) override {
        hw::BusWindow w;
        return window(busAddress, &w) ? w.at(busAddress, length) : nullptr;
    }

    bool window(uint32_t busAddress, hw::BusWindow* out) override {
        std::shared_lock lock(mutex_);
        auto it = live_.upper_bound(busAddress);
        if (it == live_.begin())
            return false;
        --it;
        const detail::DmaBlock& b = it->second;
        *out = hw::BusWindow{b.bus, uint32_t(b.size), b.system};
        return out->at(busAddress, 1) != nullptr;
    }

    uint64_t generation() const override { return generation_.load(std::memory_order_acquire); }

    int fd() const { return fd_; }

  private:
    uint64_t takeFree(uint64_t size) {
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second < size)
                continue;
            const uint64_t offset = it->first;
            const uint64_t rest = it->second - size;
            free_.erase(it);
            if (rest)
                free_[offset + size] = rest;
            return offset;
        }
        return UINT64_MAX;
    }

    void giveBack(uint64_t offset, uint64_t size) {
        auto next = free_.lower_bound(offset);
        if (next != free_.end() && offset + size == next->first) {
            size += next->second;
            next = free_.erase(next);
        }
        if (next != free_.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == offset) {
                prev->second += size;
                return;
            }
        }
        free_[offset] = size;
    }

    int fd_ = -1;
    std::shared_mutex mutex_;
    std::atomic<uint64_t> generation_{0};
    uint64_t end_ = 0;
    std::map<uint64_t, uint64_t> free_;         // offset -> size
    std::map<uint32_t, detail::DmaBlock> live_; // bus address -> block
};

Arena& arena() {
    static Arena* a = new Arena; // never destroyed: chips may resolve until the process ends
    return *a;
}

// A view below 2 GB: MAP_32BIT asks the kernel for the low 2 GB directly. The view's pages are
// entered and touched at once, so the first read of each after the chip wrote it costs nothing more.
void* mapLow(int fd, uint64_t offset, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT | MAP_POPULATE, fd, off_t(offset));
    if (p == MAP_FAILED)
        return nullptr;
    if (reinterpret_cast<uintptr_t>(p) + size > kUserLimit) {
        munmap(p, size);
        return nullptr;
    }
    touchPages(p, size);
    return p;
}

} // namespace

namespace detail {
bool allocateDma(size_t bytes, DmaBlock* block) {
    return arena().allocate(bytes, block);
}
void releaseDma(const DmaBlock& block) {
    arena().release(block);
}
int dmaFile() {
    return arena().fd();
}
hw::BusResolver& busResolver() {
    return arena();
}
} // namespace detail

NTSTATUS DmaAdapter::initialize(const DeviceDescription& description) {
    if (!description.master || !description.dma32BitAddresses)
        return STATUS_INVALID_PARAMETER;
    if (allocationShouldFail(AllocationKind::DmaAdapter, 0, 0))
        return STATUS_INSUFFICIENT_RESOURCES;
    description_ = description;
    mapRegisters_ = description.maximumLength / 4096 + 1;
    initialized_ = true;
    return STATUS_SUCCESS;
}

NTSTATUS CommonBuffer::allocate(DmaAdapter& adapter, size_t bytes, bool) {
    if (!adapter.initialized() || bytes == 0 || bytes > adapter.description().maximumLength)
        return STATUS_INVALID_PARAMETER;
    free();
    if (allocationShouldFail(AllocationKind::CommonBuffer, bytes, 0))
        return STATUS_INSUFFICIENT_RESOURCES;
    detail::DmaBlock block;
    if (!detail::allocateDma(bytes, &block))
        return STATUS_INSUFFICIENT_RESOURCES;
    system_ = block.system;
    bus_ = block.bus;
    size_ = bytes;
    offset_ = block.offset;
    return STATUS_SUCCESS;
}

void CommonBuffer::free() {
    if (!system_)
        return;
    detail::releaseDma(detail::DmaBlock{system_, uint32_t(bus_), offset_, size_t(roundUp(size_))});
    system_ = nullptr;
    bus_ = 0;
    size_ = 0;
    offset_ = 0;
}

NTSTATUS UserMapping::map(const CommonBuffer& buffer) {
    if (!buffer.valid())
        return STATUS_INVALID_PARAMETER;
    unmap();
    const size_t size = roundUp(buffer.size());
    void* p = mapLow(detail::dmaFile(), buffer.arenaOffset(), size);
    if (!p)
        return STATUS_INSUFFICIENT_RESOURCES;
    address_ = uint32_t(reinterpret_cast<uintptr_t>(p));
    size_ = size;
    return STATUS_SUCCESS;
}

void UserMapping::unmap() {
    if (!address_)
        return;
    munmap(reinterpret_cast<void*>(uintptr_t(address_)), size_);
    address_ = 0;
    size_ = 0;
}

} // namespace zel::kernel
