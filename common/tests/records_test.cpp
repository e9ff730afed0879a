// Every shared header compiles on its own terms (its static_asserts run here), and a record read
// from raw little-endian bytes lands on the named fields.
#include "common/ChanRec.h"
#include "common/TAxisPtzSlot.h"
#include "common/TBtMessage.h"
#include "common/TBufEmptyReq.h"
#include "common/TBufferMap.h"
#include "common/TDdllOpenInfo.h"
#include "common/TDdllStatus.h"
#include "common/TDigInit.h"
#include "common/TDigReq.h"
#include "common/TDigReqList.h"
#include "common/IpCamLinkApi.h"
#include "common/TI2CReq.h"
#include "common/TIpCamLayout.h"
#include "common/TOutListReply.h"
#include "common/TOutListReq.h"
#include "common/TQvdMessage.h"
#include "common/TQvdMessageReply.h"
#include "common/TRegReq.h"
#include "common/TTeleCommand.h"
#include "common/TVideoOut.h"
#include "common/TZelTeleFunction.h"
#include "common/VidDataHeader.h"
#include "common/bt878_ioctl.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CommonRecords, VideoOutReadsFromDriverBytes)
{
    uint8_t raw[105] = {};
    raw[0] = 3;  // ring entry
    uint8_t* d = raw + 1;
    d[5] = 1;                                   // NoVideo
    d[8] = 2;                                   // Board
    d[16] = 1;                                  // Slot
    d[64] = static_cast<uint8_t>(-11);          // FieldMark
    d[68] = 2;                                  // Kind
    d[80] = 0x00; d[81] = 0x03;                 // Width 768
    d[96] = 0x10; d[103] = 0x01;                // Time
    TOutListReply r;
    std::memcpy(&r, raw, sizeof r);
    // Packed fields are read by value: a reference to one may be misaligned.
    EXPECT_EQ(+r.Entry, 3);
    EXPECT_EQ(+r.Out.NoVideo, 1);
    EXPECT_EQ(int32_t{r.Out.Board}, 2);
    EXPECT_EQ(int32_t{r.Out.Slot}, 1);
    EXPECT_EQ(+r.Out.FieldMark, kFieldMarkParity1);
    EXPECT_EQ(+r.Out.Kind, 2);
    EXPECT_EQ(int32_t{r.Out.Width}, 768);
    EXPECT_EQ(int64_t{r.Out.Time}, 0x0100000000000010LL);
}

TEST(CommonRecords, IoctlCodesAndListLengths)
{
    EXPECT_EQ(BT878CAP_IOCTL_DIG_REQ, 0x22200Cu);
    EXPECT_EQ(BT878CAP_IOCTL_GETSTATUS, 0x222014u);
    EXPECT_EQ(BT878CAP_IOCTL_RESERVE3, 0x222024u);
    EXPECT_EQ(QVD_IOCTL_RESERVE2, BT878CAP_IOCTL_RESERVE2);
    EXPECT_EQ(DigReqListBytes(255), 255u * 40 + 6);
    EXPECT_EQ(BtMessageBytes(kBtMessageMaxData), kBtMessageBlockBytes);
    EXPECT_EQ(AxisSlotIndex(1, 2), 34);
}
