#pragma once
// The protocol table: per protocol number its name, frame family, line parity, repeat interval
// and direction codes; and the camera parameter table that the parameter exports return.
#include <array>
#include <atomic>
#include <cstdint>

namespace zeltele {

inline constexpr int kProtocolCount = 15;
inline constexpr int kNameRowBytes = 60;

enum class Family : uint8_t {
    None,
    Dtmrx,
    PelcoP,
    PelcoD,
    LengthPrefixed,
    Samsung,
    ComputarSd,
    Lilin,
    Panasonic,
    Fastrax,
    Axis,
    Mlp2,
    Jvc,
};

// Protocol numbers that some encoders tell apart inside a family.
enum ProtocolNo : uint8_t {
    kDtmrx = 1,
    kPelcoP = 2,
    kPelcoD = 3,
    kPhilips = 4,
    kSamsung = 5,
    kComputarSd = 6,
    kLilin = 7,
    kPanasonicOld = 8,
    kPanasonicNew = 9,
    kBosch = 10,
    kFastrax = 11,
    kAxis = 12,
    kBicInfo = 13,
    kLilinMlp2 = 14,
    kJvc = 15,
};

// Move directions in the column order of the direction codes.
enum Direction : uint8_t { dLeft, dRight, dUp, dDown, dUpLeft, dUpRight, dDownLeft, dDownRight };

struct ProtocolRow {
    const char* name;
    Family family;
    bool evenParity;
    uint16_t repeatMs;                // repeat of moves, iris, zoom and focus; 0 = sent once
    std::array<uint8_t, 8> direction; // direction field by Direction (characters for Panasonic)
};

// Row of protocol n (1..15), or nullptr for any other number.
const ProtocolRow* protocolRow(int n);
// Family of protocol n; Family::None outside 1..15.
Family familyOf(int n);
// The zero-padded 60-byte name row of protocol n; an empty row outside 1..15.
const char* protocolNameRow(int n);

// One row of the camera parameter table. The three step counts scale Fastrax absolute positions
// and change when a Fastrax camera is opened, possibly while the sender thread reads them.
struct CamParamRow {
    uint8_t ExtraMode = 0;
    int16_t SizeCCD = 0;
    int16_t FocalF = 0;
    std::atomic<int32_t> ZoomSteps{0};
    std::atomic<int32_t> PanSteps{0};
    std::atomic<int32_t> TiltSteps{0};
};

// The table with rows 0..15 as the library has it at load.
class CamParamTable {
  public:
    CamParamTable();
    // Row of protocol n (0..15), or nullptr.
    const CamParamRow* row(int n) const;
    CamParamRow& fastrax() { return rows_[kFastrax]; }

  private:
    std::array<CamParamRow, kProtocolCount + 1> rows_;
};

} // namespace zeltele
