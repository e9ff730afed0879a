#pragma once
// Named shared memory in the shape of a paging-file file mapping with one view of all of it.
//
// A block lives in POSIX shared memory under a name scoped to the machine root (two roots never
// meet) and to the user, created owner-only and zero-filled. Like a Windows mapping it lasts while
// anyone holds it: when the last holder closes (or dies), the block is gone and the next create
// starts fresh. A block found under the name is used only when it is the user's alone: another
// user who made it first is refused, with whose it is.
#include "platform/os/root_folder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zel::os {

class SharedMemory {
  public:
    // Creates the block, or opens it when it exists (CreateFileMapping + MapViewOfFile). An existing
    // block of another size is refused and not mapped. `onCreate`, when given, runs on a new block
    // before anyone else can open it. Returns nullptr on failure with the reason in *error.
    static std::unique_ptr<SharedMemory> create(const std::string& name, std::size_t size,
                                                std::string* error = nullptr,
                                                const std::function<void(void*)>& onCreate = {});
    // Opens an existing block only (OpenFileMapping); `size` 0 takes the block's own size, any other
    // size must match it.
    static std::unique_ptr<SharedMemory> open(const std::string& name, std::size_t size = 0,
                                              std::string* error = nullptr);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    const std::string& name() const { return name_; }
    // The block's size now. Another process may have cut it short (ftruncate) after it was mapped:
    // a page of the view past this size is gone, and touching it raises SIGBUS.
    std::size_t currentSize() const;
    // The block's size and the time of its last change of size or content through a descriptor (a
    // cut, a regrowth, a write by writeAt): two equal extents taken around a copy mean nobody cut the
    // block and grew it back in between. Writes through a view do not change it.
    struct Extent {
        std::size_t size = 0;
        int64_t changedNs = 0;
        bool operator==(const Extent&) const = default;
    };
    Extent currentExtent() const;
    // Copies up to `bytes` from `offset` of the block through its descriptor, not the view: a block
    // cut short under the copy gives a short count instead of SIGBUS. Returns the bytes copied.
    std::size_t readAt(std::size_t offset, void* to, std::size_t bytes) const;
    // Copies `bytes` to `offset` of the block through its descriptor, not the view. A write past the
    // block's end now is refused (0) rather than growing a block another process cut short. Returns
    // the bytes copied.
    std::size_t writeAt(std::size_t offset, const void* from, std::size_t bytes) const;
    // True while the name still leads to this block: false once another process removed the name,
    // or removed it and made a new block under it.
    bool stillNamed() const;
    // True when create() found the block already there (ERROR_ALREADY_EXISTS).
    bool alreadyExisted() const { return existed_; }

  private:
    SharedMemory() = default;
    static std::unique_ptr<SharedMemory> attach(const std::string& name, std::size_t size, bool mayCreate,
                                                std::string* error,
                                                const std::function<void(void*)>& onCreate);
    std::string name_;
    std::string shmName_;
    // The root's folder of the block's ref and guard files, held: a holder that outlives its root's
    // name (another root set meanwhile) still reaches its own root's files.
    std::optional<RootFolder> folder_;
    std::string refName_;
    std::string guardName_;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
    int refFd_ = -1;
    bool existed_ = false;
};

} // namespace zel::os
