#pragma once
// ZelTest's side of the signal meter link: the shared memory "VIDDATA", the meter's request as last
// seen and served, and the capture request that feeds it.
#include <cstdint>
#include <memory>
#include <string>

#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/os/shared_memory.h"
#include "platform/ui/vcl/forms.h"

namespace zeltest {

struct TVidLink {
    std::unique_ptr<zel::os::SharedMemory> Mem;
    void* View = nullptr;     // the header words, the picture at offset 64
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
