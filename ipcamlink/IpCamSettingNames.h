#pragma once
// The names IpCamLink reads in its settings group "IPCam", and how it reads each: the one table
// that the library's reader and the IP camera set-up program both go by.
#include "ipcamlink/CamTypes.h"

#include <cstdint>
#include <string>
#include <variant>

namespace ipcam_names {

enum class Kind { Integer, Boolean, Text };

// The values at the top of the group.
struct GroupValue {
    const char* name;
    Kind kind;
};
inline constexpr GroupValue kGroupValues[] = {{"Log", Kind::Boolean}, {"Count", Kind::Integer}};
inline constexpr char kCount[] = "Count";
// The most cameras IpCamLink opens: a camera slot per PTZ slot row of the shared block. A larger
// Count opens none.
inline constexpr int32_t kMaxCount = 1024;

// A camera's values, in the subkey "Slot<i>" with i from 0 to Count-1 in decimal without leading
// zeros, and the field of the record each one fills; `missing` is taken for a number or boolean
// the slot does not hold.
struct SlotValue {
    const char* name;
    std::variant<int32_t TCamRegParams::*, bool TCamRegParams::*, std::string TCamRegParams::*> field;
    int32_t missing = 0;
};
inline constexpr char kSlotPrefix[] = "Slot";
inline constexpr SlotValue kSlotValues[] = {
    {"ModelID", &TCamRegParams::ModelID},
    {"Vendor", &TCamRegParams::Vendor},
    {"Series", &TCamRegParams::Series},
    {"IPAddress", &TCamRegParams::IPAddress},
    {"Username", &TCamRegParams::Username},
    {"Password", &TCamRegParams::Password},
    {"PortHTTP", &TCamRegParams::PortHTTP},
    {"PortRTSP", &TCamRegParams::PortRTSP},
    {"PortBaseRTP", &TCamRegParams::PortBaseRTP},
    {"KeepAliveNeededForRTSP", &TCamRegParams::KeepAliveNeededForRTSP, 1},
    {"ChanNum", &TCamRegParams::ChanNum},
    {"StreamNum", &TCamRegParams::StreamNum},
    {"VideoCodec", &TCamRegParams::VideoCodec},
    {"AudioCodec", &TCamRegParams::AudioCodec},
    {"Interval", &TCamRegParams::Interval},
    {"H264Quality", &TCamRegParams::H264Quality},
};

// How a slot's value is read.
constexpr Kind kindOf(const SlotValue& v) {
    if (std::holds_alternative<std::string TCamRegParams::*>(v.field))
        return Kind::Text;
    return std::holds_alternative<bool TCamRegParams::*>(v.field) ? Kind::Boolean : Kind::Integer;
}

// A camera model's default password: the text "Password" of the subkey "ModelDefaults\XXXXXXXX",
// the model number in eight hexadecimal digits.
inline constexpr char kModelDefaults[] = "ModelDefaults";
inline constexpr char kModelPassword[] = "Password";
inline constexpr int kModelIdDigits = 8;

} // namespace ipcam_names
