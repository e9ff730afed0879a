/*
 * Opens or creates the named shared block and copies bytes through it, counting a transfer as
 * successful only when its full length went through.
 */
#include "common/VidDataBlock.h"

std::unique_ptr<VidDataBlock> VidDataBlock::Open(std::string* error) {
    auto memory = zel::os::SharedMemory::open(kVidDataName, kVidDataBytes, error);
    if (!memory)
        return nullptr;
    // Plain new, because std::make_unique cannot reach the private constructor.
    return std::unique_ptr<VidDataBlock>(new VidDataBlock(std::move(memory)));
}

std::unique_ptr<VidDataBlock> VidDataBlock::Create(std::string* error) {
    auto memory = zel::os::SharedMemory::create(kVidDataName, kVidDataBytes, error);
    if (!memory)
        return nullptr;
    return std::unique_ptr<VidDataBlock>(new VidDataBlock(std::move(memory)));
}

bool VidDataBlock::ReadHeader(VidDataHeader* header) const {
    return memory_->readAt(0, header, sizeof *header) == sizeof *header;
}

bool VidDataBlock::Write(size_t offset, const void* from, size_t bytes) const {
    // False can still mean that the leading bytes were written.
    return memory_->writeAt(offset, from, bytes) == bytes;
}

bool VidDataBlock::ReadPicture(void* to, size_t bytes) const {
    return memory_->readAt(sizeof(VidDataHeader), to, bytes) == bytes;
}
