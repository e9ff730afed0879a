#pragma once
// "VIDDATA" as both sides reach it, ZelTest that makes it and the meter that opens it: the header
// words and the picture go through the block's descriptor, never through a view of it. The other
// process may cut the block short at any moment (to 0 bytes, and back); a page of a view past the
// block's end raises SIGBUS, a read or write through the descriptor only comes up short, and a
// short one means "no block".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/VidDataHeader.h"
#include "platform/os/shared_memory.h"

class VidDataBlock {
  public:
    // Where the two halves of ReqOptions lie: the filter below, the colour / width request above.
    static constexpr size_t kFilterHalf = offsetof(VidDataHeader, ReqOptions);
    static constexpr size_t kWidthHalf = kFilterHalf + 2;

    // The block of that name, or nullptr with the reason in *error.
    static std::unique_ptr<VidDataBlock> Open(std::string* error = nullptr);
    // The block made (or opened when it is there already), or nullptr with the reason in *error.
    static std::unique_ptr<VidDataBlock> Create(std::string* error = nullptr);

    // The header as the block holds it now; false when the block no longer holds all of it.
    bool ReadHeader(VidDataHeader* header) const;
    // One header word (or half word) at `offset`; false when the block no longer holds it.
    bool WriteWord(size_t offset, int32_t value) const { return Write(offset, &value, sizeof value); }
    bool WriteHalf(size_t offset, uint16_t value) const { return Write(offset, &value, sizeof value); }
    // The first `bytes` bytes of the picture area; false when the block no longer holds them.
    bool ReadPicture(void* to, size_t bytes) const;
    // `bytes` bytes into the picture area; false when the block no longer holds them.
    bool WritePicture(const void* from, size_t bytes) const {
        return Write(sizeof(VidDataHeader), from, bytes);
    }
    // The block's size and last resize, to tell whether it was cut (and grown back) meanwhile.
    zel::os::SharedMemory::Extent Extent() const { return memory_->currentExtent(); }
    // False once the name leads elsewhere: the block was removed, or another one made in its place.
    bool StillNamed() const { return memory_->stillNamed(); }

  private:
    explicit VidDataBlock(std::unique_ptr<zel::os::SharedMemory> memory) : memory_(std::move(memory)) {}
    bool Write(size_t offset, const void* from, size_t bytes) const;

    std::unique_ptr<zel::os::SharedMemory> memory_;
};
