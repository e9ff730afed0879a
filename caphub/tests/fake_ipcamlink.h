#pragma once
// What the test stand-in for IpCamLink records of CapHub's calls, and what it answers.
#include <cstdint>

#include "common/TIpCamLayout.h"
#include "common/TVideoOut.h"

struct FakeIpCamLinkState {
    int opens = 0;
    int closes = 0;
    int32_t openClientKind = -1;
    TIpCamLayout openLayout{};
    int digInits = 0;
    int32_t digInitArgs[6] = {};
    int digReqs = 0;
    int32_t digReqGroup = -1;
    int32_t digReqCount = -1;
    uint32_t digReqFirstTag = 0;
    int videoOuts = 0;
    int32_t videoGroup = -1;
    int32_t videoAnswer = 0;   // result of the frame entry
    TVideoOut videoDesc{};     // descriptor it fills when answering nonzero
    uint8_t videoByte = 0;     // byte it writes at the start of the buffer
    int32_t statusCamera = -1;
    int32_t statusAnswer = 1;
};

extern "C" FakeIpCamLinkState* FakeIpCamLink_State();
