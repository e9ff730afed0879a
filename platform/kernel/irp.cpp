#include "platform/kernel/irp.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace zel::kernel {

namespace {

// A thread's last system buffer waits for its next request, so that a request's buffer costs
// neither a heap allocation nor fresh pages (a reply block of some kilobytes would otherwise
// fault its pages in again on every request). Larger buffers go back to the heap.
constexpr size_t kKeptBufferBytes = 256 * 1024;
thread_local std::vector<uint8_t> spareBuffer;

void takeSpare(std::vector<uint8_t>& buffer) {
    if (buffer.capacity() == 0)
        buffer.swap(spareBuffer);
}

void keepSpare(std::vector<uint8_t>& buffer) {
    if (buffer.capacity() <= kKeptBufferBytes && buffer.capacity() > spareBuffer.capacity())
        spareBuffer.swap(buffer);
}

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
    keepSpare(buffer_);
}

void Irp::setDeviceControl(uint32_t code, const void* in, uint32_t inLen, uint32_t outLen) {
    words_.ioControlCode = code;
    words_.inputLength = in ? inLen : 0;
    words_.outputLength = outLen;
    takeSpare(buffer_);
    buffer_.assign(std::max(words_.inputLength, words_.outputLength), 0);
    if (words_.inputLength)
        std::memcpy(buffer_.data(), in, words_.inputLength);
}

void Irp::setTransfer(uint32_t length, const void* data) {
    words_.length = length;
    takeSpare(buffer_);
    buffer_.assign(length, 0);
    if (data && length)
        std::memcpy(buffer_.data(), data, length);
}

void Irp::complete(NTSTATUS status) {
    std::lock_guard lock(mutex_);
    if (completed_)
        throw std::logic_error("request completed twice");
    status_ = status;
    if (information_ > buffer_.size() &&
        (words_.major == IRP_MJ_DEVICE_CONTROL || words_.major == IRP_MJ_READ || words_.major == IRP_MJ_WRITE))
        information_ = buffer_.size(); // never more than the system buffer holds
    completed_ = true;
    done_.notify_all(); // under the lock: the waiter may free the request once it has the lock
}

bool Irp::isCompleted() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

NTSTATUS Irp::waitForCompletion() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return completed_; });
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
