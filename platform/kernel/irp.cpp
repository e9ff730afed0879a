#include "platform/kernel/irp.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zel::kernel {

namespace {

// A thread's last system buffer waits for its next request, so that a request's buffer costs
// neither a heap allocation nor fresh pages (a reply block of some kilobytes would otherwise
// fault its pages in again on every request). Larger buffers go back to the heap. Beyond
// `dirty` bytes the kept buffer is zero, so a request clears only what the ones before it could
// have written, not its whole length.
constexpr size_t kKeptBufferBytes = 256 * 1024;
struct SpareBuffer {
    std::vector<uint8_t> bytes;
    size_t dirty = 0;
};
thread_local SpareBuffer spare;

} // namespace

const char* pnpMinorName(uint8_t minor) {
    static const char* const names[] = {
        "IRP_MN_START_DEVICE",
        "IRP_MN_QUERY_REMOVE_DEVICE",
        "IRP_MN_REMOVE_DEVICE",
        "IRP_MN_CANCEL_REMOVE_DEVICE",
        "IRP_MN_STOP_DEVICE",
        "IRP_MN_QUERY_STOP_DEVICE",
        "IRP_MN_CANCEL_STOP_DEVICE",
        "IRP_MN_QUERY_DEVICE_RELATIONS",
        "IRP_MN_QUERY_INTERFACE",
        "IRP_MN_QUERY_CAPABILITIES",
        "IRP_MN_QUERY_RESOURCES",
        "IRP_MN_QUERY_RESOURCE_REQUIREMENTS",
        "IRP_MN_QUERY_DEVICE_TEXT",
        "IRP_MN_FILTER_RESOURCE_REQUIREMENTS",
        nullptr,
        "IRP_MN_READ_CONFIG",
        "IRP_MN_WRITE_CONFIG",
        "IRP_MN_EJECT",
        "IRP_MN_SET_LOCK",
        "IRP_MN_QUERY_ID",
        "IRP_MN_QUERY_PNP_DEVICE_STATE",
        "IRP_MN_QUERY_BUS_INFORMATION",
        "IRP_MN_DEVICE_USAGE_NOTIFICATION",
        "IRP_MN_SURPRISE_REMOVAL",
        "IRP_MN_QUERY_LEGACY_BUS_INFORMATION",
    };
    constexpr size_t count = sizeof(names) / sizeof(names[0]);
    if (minor >= count || !names[minor])
        return "<unknown minor function>";
    return names[minor];
}

Irp::Irp(uint8_t major, uint8_t minor, FileObject* file) : file_(file) {
    words_.major = major;
    words_.minor = minor;
}

Irp::~Irp() {
    if (buffer_.empty())
        return;
    // What the driver could have written: its reported reply, or all it was given when it never
    // completed the request.
    const uint64_t written = finished_.load() ? std::min<uint64_t>(information_, bufferSize_) : bufferSize_;
    const size_t dirty = std::max(dirty_, size_t(written));
    if (buffer_.size() <= kKeptBufferBytes && buffer_.size() > spare.bytes.size()) {
        spare.bytes.swap(buffer_);
        spare.dirty = dirty;
    }
}

void Irp::takeBuffer(size_t size, const void* in, size_t inLen) {
    if (buffer_.empty()) {
        buffer_.swap(spare.bytes);
        dirty_ = spare.dirty;
        spare.dirty = 0;
    }
    if (buffer_.size() < size) {
        std::vector<uint8_t>(size, 0).swap(buffer_); // the smaller kept buffer goes back to the heap
        dirty_ = 0;
    }
    bufferSize_ = size;
    if (inLen)
        std::memcpy(buffer_.data(), in, inLen);
    const size_t stale = std::min(dirty_, size); // earlier requests' bytes within this one
    if (stale > inLen)
        std::memset(buffer_.data() + inLen, 0, stale - inLen);
    // Beyond the request's own bytes the earlier requests' bytes were cleared only up to `size`.
    dirty_ = dirty_ > size ? dirty_ : inLen;
}

void Irp::setDeviceControl(uint32_t code, const void* in, uint32_t inLen, uint32_t outLen) {
    words_.ioControlCode = code;
    words_.inputLength = in ? inLen : 0;
    words_.outputLength = outLen;
    takeBuffer(std::max(words_.inputLength, words_.outputLength), in, words_.inputLength);
}

void Irp::setTransfer(uint32_t length, const void* data) {
    words_.length = length;
    takeBuffer(length, data, data ? length : 0);
}

void Irp::complete(NTSTATUS status) {
    {
        std::lock_guard lock(mutex_);
        if (completed_)
            throw std::logic_error("request completed twice");
        status_ = status;
        if (information_ > bufferSize_ &&
            (words_.major == IRP_MJ_DEVICE_CONTROL || words_.major == IRP_MJ_READ || words_.major == IRP_MJ_WRITE))
            information_ = bufferSize_; // never more than the system buffer holds
        completed_ = true;
        done_.notify_all();
    }
    // The last touch: a waiter that sees it may free the request at once.
    finished_.store(true, std::memory_order_release);
}

bool Irp::isCompleted() const {
    if (finished_.load(std::memory_order_acquire))
        return true;
    std::lock_guard lock(mutex_);
    return completed_;
}

NTSTATUS Irp::waitForCompletion() {
    if (!finished_.load(std::memory_order_acquire)) {
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [this] { return completed_; });
        }
        while (!finished_.load(std::memory_order_acquire)) // the completer is about to let go
            std::this_thread::yield();
    }
    return status_;
}

namespace {
void appendNumber(std::string& out, uint32_t value, int base = 10) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    if (base == 16)
        std::transform(digits, end, digits, [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
    out.append(digits, end);
}
} // namespace

void appendIrpDescription(const IrpSummary& irp, std::string& out) {
    out += "IRP major ";
    appendNumber(out, irp.major);
    switch (irp.major) {
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        out += " code 0x";
        appendNumber(out, irp.ioControlCode, 16);
        out += " in ";
        appendNumber(out, irp.inputLength);
        out += " out ";
        appendNumber(out, irp.outputLength);
        break;
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
        out += " length ";
        appendNumber(out, irp.length);
        break;
    default:
        out += " minor ";
        appendNumber(out, irp.minor);
        break;
    }
}

std::string describeIrp(const IrpSummary& irp) {
    std::string text;
    appendIrpDescription(irp, text);
    return text;
}

} // namespace zel::kernel
