#pragma once
// ZelTest's configuration record: the image of the raw registry values under
// HKEY_LOCAL_MACHINE\Software\qx\zel plus the fields derived from them. Every window reads and
// writes it through the main window's one pointer. The stored records keep their byte layout.
#include <cstddef>
#include <cstdint>

#include "common/ChanRec.h"

inline constexpr int kMaxSwitchers = 6;
inline constexpr int kMaxBoards = 28;
inline constexpr int kMaxDiBoards = 4;
inline constexpr int kMaxIpCams = 32;

// Board model codes.
inline constexpr int32_t kModelKappa1 = 1, kModelKappa4 = 4, kModelP7134 = 32, kModelTW6801 = 52,
                         kModelP7134nb = 64, kModelIpBoard = 160;

struct KmsRec {
    int32_t Type;    // family * 100 + model; 0 no switcher
    int32_t Link[4]; // board number * 10 + board input of the board on output j + 1; 0 not wired
    int32_t ComPort; // COM port (families 1, 4) or number of the board that carries the switcher
};
static_assert(sizeof(KmsRec) == 24);

struct BlsRec {
    int32_t Model;   // board model code
    int32_t Link[4]; // switcher number * 10 + switcher output feeding input i + 1; 0 not wired
};
static_assert(sizeof(BlsRec) == 20);

// One telemetry row as stored in "TeleData": byte 0 protocol, byte 1 camera address.
struct TeleDataRow {
    uint8_t Bytes[8];
};
static_assert(sizeof(TeleDataRow) == 8);

// The record itself; the main window holds it as HwConfig and its edit copy as HwConfigBackup.
struct HwConfigRec {
    KmsRec Kms[kMaxSwitchers];
    BlsRec Bls[kMaxBoards];
    ChanRec Chan[kChanRecCount];
    int32_t ChanBNC;
    TeleDataRow Tele[128];
    int32_t ChanLast;
    int32_t BoardCams[kMaxBoards];
    int32_t KmsCnt2, KmsCnt3, KmsCnt8, KmsCnt9;
    int32_t KmsFam4;
    int32_t KmsShown;
    uint8_t Rele2e[kMaxSwitchers][4];
    uint8_t KommTable[kMaxSwitchers][16];
    int32_t KmsIs100[kMaxSwitchers];
    uint8_t KmsOutUsed[kMaxSwitchers][4];
    int32_t KmsOutThird[kMaxSwitchers][4];
    int32_t KmsOutCams[kMaxSwitchers][4];
    int32_t BlsModel[kMaxBoards];
    int32_t KmsModel[kMaxSwitchers];
    int32_t KmsFamily[kMaxSwitchers];
    int32_t DibCount;
    int32_t DibSumKinds[kMaxDiBoards];
    int32_t DibSumRest[kMaxDiBoards];
    uint8_t Dib[kMaxDiBoards][32];
    uint8_t DibWd[32];
    uint8_t WdOn;
    uint8_t WdInt[16];  // internal watchdog marks of boards 1..16
    uint8_t WdInt2[12]; // and of boards 17..28
    int32_t IpCamTotal;
    uint8_t IpCamAddr[kMaxIpCams][4];
    uint8_t Monitors[16][8];
    int32_t BoardLinkKind[kMaxBoards];
    int32_t BoardCamSpin[kMaxBoards];
    int32_t BoardCamMax[kMaxBoards];
    int32_t BoardCamSaved[kMaxBoards];
    int32_t BoardCamMaxOwn[kMaxBoards];
    int32_t KmsCams[kMaxBoards];
    int32_t KmsCamMax[kMaxBoards];
    int32_t KmsState[kMaxSwitchers];
    int32_t BoardState[kMaxBoards];
    int32_t BoardState2[kMaxBoards];
    int32_t KmsOutState[kMaxSwitchers][4];
    int32_t DibState[kMaxDiBoards];
    int32_t WdState;
};

// The internal watchdog mark of board b (0-based): WdInt then WdInt2, 28 bytes in all.
inline uint8_t& WdMark(HwConfigRec& c, int b) {
    return b < 16 ? c.WdInt[b] : c.WdInt2[b - 16];
}

// Registry locations.
inline constexpr const char* kZelKeyPath = "HKEY_LOCAL_MACHINE\\Software\\qx\\zel";
inline constexpr const char* kIpCamSubKey = "ipcam";
// The saved copy of "ipcam" while the IP camera set-up program's changes are not yet applied.
inline constexpr const char* kIpCamCopySubKey = "ipcamCopy";
