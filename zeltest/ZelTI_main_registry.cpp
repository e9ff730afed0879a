// The configuration record's registry image: reading with defaults for missing values, writing in
// one pass, and the driver version value.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/os/message_box.h"
#include "platform/registry/registry.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

using zel::reg::Bytes;
using zel::reg::Key;
using zel::reg::Value;

std::string num(int n) {
    return std::to_string(n);
}

// The result is a view of the field itself, not a copy, so the field must outlive it. For an array
// it covers the whole array.
template <class T> std::span<const uint8_t> bytesOf(const T& field) {
    return {reinterpret_cast<const uint8_t*>(&field), sizeof field};
}

// Reads a raw value into a field, as far as the value goes (a longer value is cut to the field).
// False when the value is missing or holds no data.
bool readInto(const Key& key, const std::string& name, void* field, size_t size) {
    const std::optional<Bytes> v = key.readBinary(name);
    if (!v || v->empty())
        return false;
    // A value shorter than the field overwrites only its beginning; the rest keeps what it held,
    // and no default is applied.
    std::memcpy(field, v->data(), std::min(size, v->size()));
    return true;
}

// Reads a value or, when it is missing, puts its default into the field and queues it for writing.
void readOrDefault(const Key& key, const std::string& name, void* field, size_t size, const Bytes& def,
                   std::vector<Value>& defaults) {
    if (readInto(key, name, field, size))
        return;
    std::memcpy(field, def.data(), std::min(size, def.size()));
    // Nothing is written here. The caller gathers the defaults and stores them together once
    // reading is done.
    defaults.push_back(Value::binary(name, def));
}

Bytes filled(size_t n, uint8_t b) {
    return Bytes(n, b);
}

Bytes diBoardsDefault() {
    // Four records of 32 bytes, each with 8 zero bytes and then 0xAA: in the second record, bytes
    // 32 to 39 are 0 and 40 to 63 are filled. Clear1part leaves the same pattern in memory.
    Bytes d(4 * 32, 0);
    for (int k = 0; k < 4; ++k)
        std::fill(d.begin() + k * 32 + 8, d.begin() + k * 32 + 32, 0xAA);
    return d;
}

} // namespace

// Only tells the user. The callers carry on afterwards with what they have and return as usual.
void TMainFormT::reportRegistryFailure(const std::string& what) {
    Application->MessageBox("Ошибка записи конфигурации в реестр\n" + what, "Ошибка", zel::os::MB_ICONERROR);
}

// Fills the configuration from the registry and returns the number of boards, the IP pseudo-board
// included. After a registry error the fields read so far stay, and the gathered defaults are not
// written.
int32_t TMainFormT::ReadRegistry() {
    HwConfigRec& c = *HwConfig;
    int32_t n = 0;
    std::vector<Value> defaults;
    try {
        const Key key = Key::create(kZelKeyPath);
        int32_t bnc = 1;
        // Both spans view the same local variable, so the two iterators form one valid range.
        readOrDefault(key, "ChanBNC", &c.ChanBNC, sizeof c.ChanBNC,
                      Bytes(bytesOf(bnc).begin(), bytesOf(bnc).end()), defaults);
        std::memset(c.IpCamAddr, 0, sizeof c.IpCamAddr);

        if (readInto(key, "Channels", c.Chan, sizeof c.Chan)) {
            // The copy is taken before the groups are joined, so it holds the channels as stored.
            // WriteRegistry likewise copies after it has split them.
            std::memcpy(ChannelsCopy, c.Chan, sizeof ChannelsCopy);
            c.IpCamTotal = 0;
            int first = -1;
            for (int i = 0; i < kChanRecCount; ++i)
                if (c.Chan[i].Kind == kChanKindIpCam) {
                    ++c.IpCamTotal;
                    if (first < 0)
                        first = i;
                }
            // The stored groups are joined into one again.
            if (c.IpCamTotal > 0)
                for (int k = 0; k < c.IpCamTotal && first + k < kChanRecCount; ++k) {
                    c.Chan[first + k].Board = c.Chan[first].Board;
                    c.Chan[first + k].Input = static_cast<uint8_t>(k);
                }
        } else {
            std::memset(c.Chan, 0, sizeof c.Chan);
            defaults.push_back(Value::binary("Channels", bytesOf(c.Chan)));
            std::memcpy(ChannelsCopy, c.Chan, sizeof ChannelsCopy);
            c.IpCamTotal = 0;
        }
        IpGroupCount = 4;

        uint8_t scratch[128];
        // Only makes sure that "Coeffs" and "Coeffs1" to "Coeffs5" exist; what is read into the
        // scratch buffer is not used.
        for (int i = 0; i < 6; ++i)
            readOrDefault(key, i == 0 ? "Coeffs" : "Coeffs" + num(i), scratch, sizeof scratch,
                          filled(128, 0x80), defaults);

        for (int s = 0; s < kMaxSwitchers; ++s)
            readOrDefault(key, "KommTable" + num(s + 1), c.KommTable[s], 16, filled(16, 0), defaults);
        readOrDefault(key, "Rele2e", c.Rele2e, sizeof c.Rele2e, filled(24, 0), defaults);
        // The values are raw images of the records, so a change to the layout of KmsRec or BlsRec
        // changes the stored format too.
        for (int s = 0; s < kMaxSwitchers; ++s)
            readOrDefault(key, "_Kms" + num(s + 1), &c.Kms[s], sizeof(KmsRec), filled(24, 0), defaults);
        for (int b = 0; b < kMaxBoards; ++b)
            readOrDefault(key, "_Bls" + num(b + 1), &c.Bls[b], sizeof(BlsRec), filled(20, 0), defaults);

        if (readInto(key, "TeleData", c.Tele, sizeof c.Tele)) {
            // The stored camera address is one less than the one used in memory.
            for (TeleDataRow& row : c.Tele)
                if (row.Bytes[0] != 0 && row.Bytes[0] != 12)
                    row.Bytes[1] = static_cast<uint8_t>(row.Bytes[1] + 1);
        } else {
            std::memset(c.Tele, 0, sizeof c.Tele);
            defaults.push_back(Value::binary("TeleData", bytesOf(c.Tele)));
        }
        readOrDefault(key, "Monitors", c.Monitors, sizeof c.Monitors, filled(128, 0), defaults);
        readOrDefault(key, "AutoRun", &SerialSwapState, 1, filled(1, 0), defaults);
        readOrDefault(key, "DIBs", c.Dib, sizeof c.Dib, diBoardsDefault(), defaults);
        readOrDefault(key, "DIBWD", c.DibWd, sizeof c.DibWd, filled(32, 0), defaults);
        readOrDefault(key, "WD", &c.WdOn, 1, filled(1, 0), defaults);
        // The two values together hold 16 + 12 = 28 bytes.
        readOrDefault(key, "WDINT", c.WdInt, sizeof c.WdInt, filled(16, 0), defaults);
        readOrDefault(key, "WDINT2", c.WdInt2, sizeof c.WdInt2, filled(12, 0), defaults);

        // Boards: the stored image always holds the IP pseudo-board.
        for (const BlsRec& r : c.Bls)
            n += r.Model != 0;
        bool hasIp = false;
        // Looks only at the first n records, so the boards are expected without gaps.
        for (int b = 0; b < n; ++b)
            hasIp = hasIp || c.Bls[b].Model == kModelIpBoard;
        if (!hasIp) {
            // With all 28 records taken the last one becomes the IP pseudo-board.
            const int r = std::min(n, kMaxBoards - 1);
            c.Bls[r] = BlsRec{kModelIpBoard, {0, 0, 0, 0}};
            // With three capture boards and no IP board, record index 3 is stored as "_Bls4" and n
            // becomes 4.
            defaults.push_back(Value::binary("_Bls" + num(r + 1), bytesOf(c.Bls[r])));
            n = r + 1;
        }
        IpBoardIndex = n - 1;

        // One call writes just the missing values; those already present are left alone.
        if (!defaults.empty())
            key.setValues(defaults);
    } catch (const zel::reg::Error& e) {
        reportRegistryFailure(e.what());
    }

    // The IP camera count of the camera set-up program.
    int32_t cams = 0;
    // Has its own try block, so a failure above does not keep the camera count from being read.
    try {
        const Key ip = Key::create(std::string(kZelKeyPath) + "\\" + kIpCamSubKey);
        const std::optional<Value> v = ip.value("Count");
        if (!v)
            ip.writeDword("Count", 0);
        else if (v->type == zel::reg::REG_DWORD && v->data.size() == 4)
            cams = static_cast<int32_t>(v->asDword());
    } catch (const zel::reg::Error& e) {
        reportRegistryFailure(e.what());
    }
    // Written by another program: bounded by the cameras one IP board may carry.
    cams = std::clamp(cams, 0, kMaxIpCams);

    // Makes the channel table follow the other program's count. With 5 capture entries, 2 IP
    // cameras and a new count of 4, entries 5 to 8 are written and 9 onwards are cleared. Equal
    // counts leave the table as it is.
    if (c.IpCamTotal != cams) {
        // Stays at the end of the table when no entry is free or IP; then nothing is written and
        // the total becomes 0.
        int start = kChanRecCount;
        for (int i = 0; i < kChanRecCount; ++i)
            if (c.Chan[i].Kind == 0 || c.Chan[i].Kind == kChanKindIpCam) {
                start = i;
                break;
            }
        int written = 0;
        for (; written < cams && start + written < kChanRecCount; ++written) {
            ChanRec& e = c.Chan[start + written];
            // Boards are numbered from 1, so n is the number of the last board, the IP
            // pseudo-board.
            e.Board = static_cast<uint8_t>(n);
            e.Kind = kChanKindIpCam;
            e.Input = static_cast<uint8_t>(written);
        }
        for (int i = start + written; i < kChanRecCount; ++i)
            c.Chan[i].Board = c.Chan[i].Kind = c.Chan[i].Input = 0;
        c.IpCamTotal = written;
    }
    return n;
}

// The split into groups happens in the channel table itself, so after this call memory holds the
// grouped form too, until ReadRegistry joins it again. A repeated call gives the same result, as
// the first id does not change. Returns 0 even when writing failed.
int32_t TMainFormT::WriteRegistry() {
    HwConfigRec& c = *HwConfig;
    // The IP cameras are stored as at most four groups with consecutive ids.
    int ipCount = 0, first = -1;
    for (int i = 0; i < kChanRecCount; ++i)
        if (c.Chan[i].Kind == kChanKindIpCam) {
            ++ipCount;
            if (first < 0)
                first = i;
        }
    if (ipCount > 0) {
        int cursor = first;
        uint8_t id = c.Chan[first].Board;
        for (int g = 0; g < 4; ++g) {
            // The remainder goes to the first groups: 10 cameras become 3, 3, 2 and 2, while 2
            // cameras make two groups of one. Empty groups use no id.
            const int size = ipCount / 4 + (g < ipCount % 4 ? 1 : 0);
            if (size == 0)
                continue;
            for (int k = 0; k < size && cursor < kChanRecCount; ++k, ++cursor) {
                c.Chan[cursor].Board = id;
                c.Chan[cursor].Kind = kChanKindIpCam;
                c.Chan[cursor].Input = static_cast<uint8_t>(k);
            }
            ++id;
        }
    }
    std::memcpy(ChannelsCopy, c.Chan, sizeof ChannelsCopy);
    // With StoredKept set, the grouping and the copy are still brought up to date, but the
    // registry is not touched. Search clears the flag first so that its result is stored.
    if (StoredKept)
        return 0;

    // "TeleData" is not in this list, so the camera addresses raised by one on reading need no
    // lowering here.
    std::vector<Value> values;
    values.push_back(Value::binary("ChanBNC", bytesOf(c.ChanBNC)));
    values.push_back(Value::binary("Channels", bytesOf(c.Chan)));
    for (int s = 0; s < kMaxSwitchers; ++s)
        values.push_back(Value::binary("KommTable" + num(s + 1), bytesOf(c.KommTable[s])));
    values.push_back(Value::binary("Rele2e", bytesOf(c.Rele2e)));
    for (int s = 0; s < kMaxSwitchers; ++s)
        values.push_back(Value::binary("_Kms" + num(s + 1), bytesOf(c.Kms[s])));
    for (int b = 0; b < kMaxBoards; ++b)
        values.push_back(Value::binary("_Bls" + num(b + 1), bytesOf(c.Bls[b])));
    values.push_back(Value::binary("DIBs", bytesOf(c.Dib)));
    values.push_back(Value::binary("DIBWD", bytesOf(c.DibWd)));
    values.push_back(Value::binary("WD", bytesOf(c.WdOn)));
    values.push_back(Value::binary("WDINT", bytesOf(c.WdInt)));
    values.push_back(Value::binary("WDINT2", bytesOf(c.WdInt2)));
    try {
        // All values go out in one call, after the whole list has been built.
        Key::create(kZelKeyPath).setValues(values);
    } catch (const zel::reg::Error& e) {
        reportRegistryFailure(e.what());
    }
    return 0;
}

// Stores the version as raw bytes. A failure is shown to the user, and the result is 0 either way.
int32_t TMainFormT::WriteDrvVers() {
    try {
        Key::create(kZelKeyPath).writeBinary("DrvVersion", bytesOf(DrvVersion));
    } catch (const zel::reg::Error& e) {
        reportRegistryFailure(e.what());
    }
    return 0;
}

} // namespace zeltest
