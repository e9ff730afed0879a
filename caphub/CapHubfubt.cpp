#include "caphub/CapHubfubt.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "common/TBtMessage.h"
#include "common/TDdllStatus.h"
#include "common/TI2CReq.h"
#include "common/bt878_ioctl.h"
#include "platform/os/perf_counter.h"

namespace caphub {

namespace {

constexpr uint32_t kSetupBytes = 32;
constexpr int64_t kPairWindowMs = 30;

SlotView viewOf(const TVideoOut& d)
{
    SlotView v{};
    for (int s = 0; s < 9; ++s)
        v.seg[s] = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(d.Seg[s]));
    return v;
}

} // namespace

Bt878Family::Bt878Family() : CaptureFamily(zel::capture::kBt878capUserPrefix, kDdllStatusCopyBt878) {}

Bt878Family& bt878Family()
{
    static Bt878Family family;
    return family;
}

void Bt878Family::onOpened()
{
    frequency_ = zel::os::queryPerformanceFrequency();
    pairs_.fill(PairState{});
}

int32_t Bt878Family::model(int device)
{
    reply_.fill(0);
    if (!send(device, BT878CAP_IOCTL_GETSTATUS, setupBlock_.data(), kSetupBytes, reply_.data(), reply_.size()))
        return 0;
    int32_t model = 0;
    std::memcpy(&model, reply_.data() + offsetof(TDdllStatus, Model), sizeof model);
    return model;
}

int32_t Bt878Family::result(int device, void* out)
{
    reply_.fill(0);
    if (!send(device, BT878CAP_IOCTL_GETRESULT, setupBlock_.data(), 1024, reply_.data(), reply_.size()))
        return 1;
    if (out)
        std::memcpy(out, reply_.data(), zel::capture::kBtResultBytes);
    return 0;
}

int32_t Bt878Family::message(int device, int32_t msg, const int32_t* data, int32_t n)
{
    // The message block holds three head words and at most 1021 data words.
    if (n < 0 || n > static_cast<int32_t>(kBtMessageMaxData) || (n > 0 && !data))
        return -1;
    const TBtMessage head{device, msg, n};
    std::memcpy(messageBlock_.data(), &head, sizeof head);
    if (n > 0)
        std::memcpy(messageBlock_.data() + kBtMessageDataOffset, data, static_cast<size_t>(n) * 4);
    messageReply_.fill(0);
    if (!send(device, BT878CAP_IOCTL_RESERVE2, messageBlock_.data(), static_cast<uint32_t>(BtMessageBytes(n)),
              messageReply_.data(), messageReply_.size()))
        return -1;
    int32_t first = 0;
    std::memcpy(&first, messageReply_.data(), sizeof first);
    return first;
}

bool Bt878Family::sendI2C(int device, const uint8_t* bytes, uint8_t count, int32_t* replyWord)
{
    uint8_t req[sizeof(TI2CReq)] = {};
    req[offsetof(TI2CReq, Board)] = static_cast<uint8_t>(device);
    req[offsetof(TI2CReq, Count)] = count;
    // At most six bytes follow the count in the eight-byte request.
    std::memcpy(req + offsetof(TI2CReq, Data), bytes, count < 6 ? count : 6);
    std::memcpy(requestBlock_.data(), req, sizeof req);
    reply_.fill(0);
    if (!send(device, BT878CAP_IOCTL_I2C, requestBlock_.data(), sizeof req, reply_.data(), reply_.size()))
        return false;
    std::memcpy(replyWord, reply_.data(), sizeof *replyWord);
    return true;
}

int32_t Bt878Family::i2c(int device, int32_t n, const uint8_t* bytes, int32_t* out)
{
    // The count travels as one byte; a count it cannot carry is refused like an empty one.
    if (n < 1 || n > 255 || !bytes)
        return 2;
    int32_t word = 0;
    if (!sendI2C(device, bytes, static_cast<uint8_t>(n), &word))
        return 1;
    if (out)
        *out = word;
    return 0;
}

int32_t Bt878Family::i2cPattern(int device, const I2CStep* steps, size_t stepCount, int32_t* out)
{
    int32_t word = 0;
    for (size_t k = 0; k < stepCount; ++k) {
        const uint8_t bytes[4] = {0, 0, 0, steps[k].value};
        word = 0;
        sendI2C(device, bytes, 4, &word);
        std::this_thread::sleep_for(std::chrono::milliseconds(steps[k].sleepMs));
    }
    if (out)
        *out = (word >> 1) & 1;
    const uint8_t idle[4] = {0, 0, 0, 3};
    int32_t last = 0;
    return sendI2C(device, idle, 4, &last) ? 0 : 1;
}

int32_t Bt878Family::i2cOn(int device, int32_t* out)
{
    static constexpr I2CStep kOn[] = {{3, 10}, {1, 5}, {0, 5}, {2, 200}, {2, 2}};
    return i2cPattern(device, kOn, std::size(kOn), out);
}

int32_t Bt878Family::i2cOff(int device, int32_t* out)
{
    static constexpr I2CStep kOff[] = {{3, 50}, {0, 200}, {2, 2}, {2, 2}};
    return i2cPattern(device, kOff, std::size(kOff), out);
}

uint8_t Bt878Family::fetchDescriptor(int device, TVideoOut* desc)
{
    TVideoOut got{};
    if (!nextDescriptor(device, 1, lastSlot_[device], reply_.data(), reply_.size(), &got))
        return 0;
    *desc = got;
    lastSlot_[device] = static_cast<uint8_t>(got.Slot);
    return 1;
}

namespace {

// Two fields weave only when they come from one input, agree in what the pairing compares (a grey
// and a colour field have lines of two lengths) and each carries the mark of the parity it came
// from (a Parity of 0 or 1 marks the field with that number instead).
bool fieldsCanPair(const TDigReq& a, const TDigReq& b)
{
    return a.Input == b.Input && a.Tag == b.Tag && a.Width == b.Width && a.LastLine == b.LastLine &&
           (a.Colour != 0) == (b.Colour != 0) && a.Parity < 0 && b.Parity < 0;
}

bool isPairField(const TDigReq& item) {
    return item.Kind == 1 || item.Kind == 2;
}

// The fetch pairs fields by tag alone (a descriptor names no input): a tag whose pair fields come
// from two inputs would weave a frame of two cameras once the driver takes them in turn.
bool tagOnOneInput(const TDigReq* items, int32_t n, const TDigReq& field) {
    for (int32_t k = 0; k < n; ++k)
        if (isPairField(items[k]) && items[k].Tag == field.Tag && items[k].Input != field.Input)
            return false;
    return true;
}

bool hasPartner(const TDigReq* items, int32_t n, const TDigReq& field, uint8_t partnerKind)
{
    for (int32_t k = 0; k < n; ++k)
        if (items[k].Kind == partnerKind && fieldsCanPair(field, items[k]))
            return true;
    return false;
}

} // namespace

bool Bt878Family::listCanDeliver(const TDigReq* items, int32_t n) const
{
    // A field of a pair without a partner it can weave with is held and dropped, never delivered.
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t kind = items[k].Kind;
        if (isPairField(items[k]) &&
            (!hasPartner(items, n, items[k], kind == 1 ? 2 : 1) || !tagOnOneInput(items, n, items[k])))
            return false;
    }
    return true;
}

bool Bt878Family::pictureFits(int device, const TVideoOut& desc, SlotView* view) const
{
    // The pairing state is the echoed board's: it must be the device that was asked.
    return desc.Board == device && desc.Kind <= 2 && segmentedPicture(device, desc, view);
}

void Bt878Family::drop(HeldField& field)
{
    if (field.pending)
        releaseSlot(field.device, field.desc.Slot);
    field.pending = false;
}

bool Bt878Family::withinPairTime(const TVideoOut& a, const TVideoOut& b) const
{
    if (frequency_ <= 0)
        return false;
    const __int128 apart = static_cast<__int128>(a.Time) - b.Time;
    const __int128 diff = (apart < 0 ? -apart : apart) * 1000;
    return diff / frequency_ <= kPairWindowMs;
}

uint8_t Bt878Family::keepFirst(PairState& pair, const TVideoOut& desc, int device, bool black)
{
    drop(pair.first);  // a newer first field replaces the held one
    pair.first = HeldField{true, desc, device, black};
    if (pair.second.pending) {  // a first field after a second one: neither can pair
        drop(pair.first);
        drop(pair.second);
    }
    return 0;
}

uint8_t Bt878Family::keepSecond(PairState& pair, const TVideoOut& desc, int device, bool black, TVideoOut* out,
                                uint8_t* pixels)
{
    if (pair.second.pending) {  // two second fields in a row: both go, a held first stays
        drop(pair.second);
        releaseSlot(device, desc.Slot);
        return 0;
    }
    pair.second = HeldField{true, desc, device, black};
    if (!pair.first.pending) {
        drop(pair.second);
        return 0;
    }
    const TVideoOut& f1 = pair.first.desc;
    const TVideoOut& f2 = pair.second.desc;
    if (f1.NoVideo && f2.NoVideo) {
        drop(pair.first);
        drop(pair.second);
        return 1;
    }
    const bool sameShape = f1.Tag == f2.Tag && f1.Width == f2.Width && f1.LastLine == f2.LastLine &&
                           (f1.Colour != 0) == (f2.Colour != 0);
    const HeldField* a = nullptr;  // the field marked for parity 1 gives the frame's first line
    const HeldField* b = nullptr;
    if (f1.FieldMark == kFieldMarkParity1 && f2.FieldMark == kFieldMarkParity0) {
        a = &pair.first;
        b = &pair.second;
    } else if (f1.FieldMark == kFieldMarkParity0 && f2.FieldMark == kFieldMarkParity1) {
        a = &pair.second;
        b = &pair.first;
    }
    if (!sameShape || !withinPairTime(f1, f2) || !a) {
        drop(pair.first);
        drop(pair.second);
        return 0;
    }
    // Whole lines of Width samples, as the descriptor describes them.
    interleaveFields(viewOf(a->desc), pictureLineBytes(a->desc), a->black, viewOf(b->desc),
                     pictureLineBytes(b->desc), b->black, pixels);
    drop(pair.first);
    drop(pair.second);
    out->LastLine = static_cast<int32_t>(static_cast<uint32_t>(out->LastLine) << 1);  // two fields' lines
    out->FieldMark = 0;
    return 1;
}

uint8_t Bt878Family::fetchFrame(int device, TVideoOut* desc, uint8_t* pixels)
{
    if (!nextDescriptor(device, 0, 0, frameReply_.data(), frameReply_.size(), desc))
        return 0;
    SlotView view{};
    if (!pictureFits(device, *desc, &view)) {
        if (checkedSlot(*desc) >= 0)
            releaseSlot(device, desc->Slot);
        return 0;
    }
    const bool black = firstLineBlack(view, desc->Width, desc->Colour != 0);
    PairState& pair = pairs_[device];
    switch (desc->Kind) {
    case 1:
        return keepFirst(pair, *desc, device, black);
    case 2:
        return keepSecond(pair, *desc, device, black, desc, pixels);
    default:
        drop(pair.first);
        drop(pair.second);
        copyFrameLines(view, pictureLineBytes(*desc), black, pixels);
        releaseSlot(device, desc->Slot);
        return 1;
    }
}

} // namespace caphub
