/*
 * Keeps two constant tables indexed by protocol number, and the range-checked lookups over them.
 * Row 0 is a neutral placeholder, so a number indexes its row directly without an offset. Names
 * are copied at start-up from the protocol table into fixed-width rows, while each CamParamTable
 * copies the constant start values into rows of its own. Of these, the Fastrax row can be changed
 * later through fastrax(); the constants stay as they are.
 */
#include "zeltele/tele_protocols.h"

namespace zeltele {

namespace {

using F = Family;

// Direction columns: left, right, up, down, up left, up right, down left, down right.
constexpr std::array<uint8_t, 8> kNoDir{};
// The codes run clockwise from up, 0x11, round to up left, 0x18, so they look shuffled in this
// column order.
constexpr std::array<uint8_t, 8> kDtmrxDir{0x17, 0x13, 0x11, 0x15, 0x18, 0x12, 0x16, 0x14};
// Each axis direction is one bit and a diagonal combines two: up 0x08 with left 0x04 gives 0x0C.
constexpr std::array<uint8_t, 8> kPelcoDir{0x04, 0x02, 0x08, 0x10, 0x0C, 0x0A, 0x14, 0x12};
constexpr std::array<uint8_t, 8> kPhilipsDir{0x02, 0x01, 0x08, 0x04, 0x0A, 0x09, 0x06, 0x05};
constexpr std::array<uint8_t, 8> kSamsungDir{0x01, 0x02, 0x04, 0x08, 0x05, 0x06, 0x09, 0x0A};
constexpr std::array<uint8_t, 8> kComputarSdDir{0x04, 0x08, 0x01, 0x02, 0x09, 0x05, 0x0A, 0x06};
constexpr std::array<uint8_t, 8> kLilinDir{0x02, 0x01, 0x04, 0x08, 0x06, 0x05, 0x0A, 0x09};
constexpr std::array<uint8_t, 8> kPanasonicDir{'8', 'C', 'A', 'E', '9', 'B', 'F', 'D'};
constexpr std::array<uint8_t, 8> kMlp2Dir{0x42, 0x41, 0x44, 0x48, 0x46, 0x45, 0x4A, 0x49};
// JVC moves one axis per frame: pan left 01, right 00; tilt up 03, down 04.
constexpr std::array<uint8_t, 8> kJvcDir{0x01, 0x00, 0x03, 0x04, 0, 0, 0, 0};

// The protocol number is the index, so the order must match ProtocolNo; a misplaced row would give
// a camera another protocol's family, parity and codes.
constexpr std::array<ProtocolRow, kProtocolCount + 1> kProtocols{{
    {"", F::None, false, 0, kNoDir},
    {"Computar-DTMRX", F::Dtmrx, false, 0, kDtmrxDir},
    {"Pelco-P", F::PelcoP, false, 500, kPelcoDir},
    {"Pelco-D(American Dynamics)", F::PelcoD, false, 500, kPelcoDir},
    {"Philips", F::LengthPrefixed, false, 0, kPhilipsDir},
    {"Samsung/Samsung-E", F::Samsung, false, 0, kSamsungDir},
    {"Computar-SD", F::ComputarSd, true, 0, kComputarSdDir},
    {"Lilin", F::Lilin, false, 150, kLilinDir},
    {"Panasonic-old", F::Panasonic, false, 1000, kPanasonicDir},
    {"Panasonic-new", F::Panasonic, false, 1000, kPanasonicDir},
    {"BOSCH", F::LengthPrefixed, false, 0, kPhilipsDir},
    {"Fastrax", F::Fastrax, false, 500, kNoDir},
    {"Axis", F::Axis, false, 0, kNoDir},
    {"Bic-Info", F::PelcoD, false, 500, kPelcoDir},
    {"Lilin-MLP2", F::Mlp2, false, 0, kMlp2Dir},
    {"JVC(JCBP)", F::Jvc, true, 0, kJvcDir},
}};

// The name table as 60-byte zero-padded rows; row 0 stays empty for numbers out of range.
struct NameTable {
    char rows[kProtocolCount + 1][kNameRowBytes] = {};
    NameTable() {
        for (int n = 1; n <= kProtocolCount; ++n) {
            const char* s = kProtocols[n].name;
            // Stops one byte short of the row, so a terminating zero remains even after an
            // overlong name.
            for (int i = 0; s[i] != '\0' && i < kNameRowBytes - 1; ++i)
                rows[n][i] = s[i];
        }
    }
};

const NameTable kNames;

struct ParamInit {
    uint8_t extra;
    int16_t sizeCcd;
    int16_t focal;
};

constexpr std::array<ParamInit, kProtocolCount + 1> kParams{{
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {1, 580, 400},
    {0, 0, 0},
    {1, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {1, 580, 379},
    {1, 580, 400},
    {1, 580, 410},
    {1, 580, 400},
    {1, 580, 400},
    {1, 580, 400},
    {1, 580, 400},
}};

} // namespace

const ProtocolRow* protocolRow(int n) {
    return n >= 1 && n <= kProtocolCount ? &kProtocols[n] : nullptr;
}

Family familyOf(int n) {
    const ProtocolRow* row = protocolRow(n);
    return row ? row->family : Family::None;
}

const char* protocolNameRow(int n) {
    return kNames.rows[n >= 1 && n <= kProtocolCount ? n : 0];
}

CamParamTable::CamParamTable() {
    for (int n = 0; n <= kProtocolCount; ++n) {
        // The atomic members make a row non-copyable, so fields are set singly; step counts keep
        // their default 0.
        rows_[n].ExtraMode = kParams[n].extra;
        rows_[n].SizeCCD = kParams[n].sizeCcd;
        rows_[n].FocalF = kParams[n].focal;
    }
    // Fastrax steps are 1 until a Fastrax camera is opened.
    rows_[kFastrax].ZoomSteps = 1;
    rows_[kFastrax].PanSteps = 1;
    rows_[kFastrax].TiltSteps = 1;
}

const CamParamRow* CamParamTable::row(int n) const {
    // Row 0 is accepted here, unlike in protocolRow.
    return n >= 0 && n <= kProtocolCount ? &rows_[n] : nullptr;
}

} // namespace zeltele
