// "VIDDATA", the picture block between ZelTest and the meter: a block another user made first under
// the name the user's ZelTest or meter takes is never used, so that user can neither read the
// cameras' pictures nor feed the meter pictures of their own.
#include "common/VidDataBlock.h"
#include "platform/os/tests/other_users.h"

#include <gtest/gtest.h>

namespace {

// ZelTest makes the block and the meter opens it; each writes a picture into what it took.
std::function<std::string()> takeBlock(bool make) {
    return [make] {
        std::string error;
        const auto block = make ? VidDataBlock::Create(&error) : VidDataBlock::Open(&error);
        if (block && block->WritePicture("written-by-the-user", 19))
            return std::string();
        return block ? "the picture was not written" : error;
    };
}

} // namespace

TEST(VidDataBlock, AnotherUsersBlockMadeFirstIsNeverUsed) {
    zel::os::test::expectPlantedBlocksRefused({
        {"ZelTest's block", kVidDataName, kVidDataBytes, takeBlock(true)},
        {"the meter's block", kVidDataName, kVidDataBytes, takeBlock(false)},
    });
}
