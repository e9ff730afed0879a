#pragma once
// ZelTest's side of the signal meter link: the shared memory "VIDDATA", the meter's request as last
// seen and served, and the capture request that feeds it.
#include <cstdint>
#include <memory>
#include <string>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "common/VidDataBlock.h"
#include "common/VidDataLog.h"
#include "platform/ui/vcl/forms.h"

namespace zeltest {

struct TVidLink {
    // The header words and the picture at offset 64, reached only through the block's descriptor:
    // the meter's side may cut the block short at any moment.
    std::unique_ptr<VidDataBlock> Block;
    // What this link tells about a block cut short under it.
    std::unique_ptr<VidDataLog> Log;
    // Each picture is fetched here, then written into the block.
    std::unique_ptr<uint8_t[]> Picture;
    int32_t VidLinkState = 0; // 0 no link, 1 meter started, 2 attached
    uint32_t VidReq[4] = {}, VidReqPrev[4] = {};
    uint8_t VidReqActive = 0;
    int32_t VidBoard = 0;
    uint8_t VidModel = 0;
    int32_t VidMode = 0; // the set-up mode of the last request
    TDigReq VidReqItems[2] = {};
    TVideoOut VidFrameDesc = {};
    bool IdleBusy = false;
    zel::ui::vcl::TTimer Timer5;
    // The meter's program file, found in ZelTest's own folder.
    std::string Program = "ZEL_SGM.exe";
};

} // namespace zeltest
