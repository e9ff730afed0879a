#pragma once
// I/O requests as the driver host hands them to drivers (IRP-shaped).
//
// The host builds one Irp per user call (open, close, cleanup, read, write, device control) and
// per Plug and Play or power event, calls the device's dispatch routine with it and, when the
// routine answers STATUS_PENDING, waits until some thread completes it. A driver completes every
// request exactly once, with Irp::complete; after that it must not touch the request again.
//
// Buffered I/O: device control, read and write requests carry one system buffer of
// max(input length, output length) bytes. The caller's input is copied into it before dispatch;
// after completion `information()` bytes (at most the output length) are copied back to the caller.
// The rest of the buffer reads as zero. A driver writes its reply only within the bytes it reports:
// the host clears what a request could have left behind (its input and its reported reply) before
// the thread's next request uses the buffer, so no request ever sees another's bytes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/status.h"

namespace zel::kernel {

// Major function codes (values as in the Windows kernel).
enum IrpMajor : uint8_t {
    IRP_MJ_CREATE = 0x00,
    IRP_MJ_CLOSE = 0x02,
    IRP_MJ_READ = 0x03,
    IRP_MJ_WRITE = 0x04,
    IRP_MJ_DEVICE_CONTROL = 0x0E,
    IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F,
    IRP_MJ_CLEANUP = 0x12,
    IRP_MJ_POWER = 0x16,
    IRP_MJ_SYSTEM_CONTROL = 0x17,
    IRP_MJ_PNP = 0x1B,
};

// Plug and Play minor codes the host sends; every code 0-24 has its standard name (pnpMinorName).
enum PnpMinor : uint8_t {
    IRP_MN_START_DEVICE = 0x00,
    IRP_MN_QUERY_REMOVE_DEVICE = 0x01,
    IRP_MN_REMOVE_DEVICE = 0x02,
    IRP_MN_CANCEL_REMOVE_DEVICE = 0x03,
    IRP_MN_STOP_DEVICE = 0x04,
    IRP_MN_QUERY_STOP_DEVICE = 0x05,
    IRP_MN_CANCEL_STOP_DEVICE = 0x06,
    IRP_MN_SURPRISE_REMOVAL = 0x17,
};

// Power minor codes.
enum PowerMinor : uint8_t {
    IRP_MN_WAIT_WAKE = 0x00,
    IRP_MN_POWER_SEQUENCE = 0x01,
    IRP_MN_SET_POWER = 0x02,
    IRP_MN_QUERY_POWER = 0x03,
};

// "IRP_MN_START_DEVICE" ... "IRP_MN_QUERY_LEGACY_BUS_INFORMATION" for codes 0-24;
// "<unknown minor function>" for 14 (which has no name) and every code above 24.
const char* pnpMinorName(uint8_t minor);

// One open of a device by user code ("\\.\Name"). Requests of that open carry it; CleanUp and
// Close arrive with it when the handle is closed. `context` is the driver's own per-open word.
struct FileObject {
    uint64_t id = 0;   // unique for the life of the process
    int processId = 0; // the opening process
    void* context = nullptr;
};

// Hardware resources of a device, given to it with IRP_MN_START_DEVICE. The host assigns a
// physical address to each memory window and a vector to each interrupt line; MemoryRange and
// Interrupt take them back to the hardware.
struct MemoryResource {
    uint64_t start = 0;
    uint32_t length = 0;
};
struct InterruptResource {
    uint32_t vector = 0;
    uint32_t level = 0;
    bool shared = false;
};
struct ResourceList {
    std::vector<MemoryResource> memory;
    std::vector<InterruptResource> interrupts;
    const MemoryResource* firstMemory() const { return memory.empty() ? nullptr : &memory.front(); }
    const InterruptResource* firstInterrupt() const {
        return interrupts.empty() ? nullptr : &interrupts.front();
    }
};

// The fields of a request that its trace line shows, kept so that the line can be written later.
struct IrpSummary {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint32_t ioControlCode = 0;
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;
    uint32_t length = 0;
};
// "IRP major 14 code 0x222010 in 8 out 20480" and the like: kind, code and lengths.
std::string describeIrp(const IrpSummary& irp);
void appendIrpDescription(const IrpSummary& irp, std::string& out);

class Irp {
  public:
    Irp(uint8_t major, uint8_t minor, FileObject* file);
    ~Irp();
    Irp(const Irp&) = delete;
    Irp& operator=(const Irp&) = delete;

    uint8_t majorFunction() const { return words_.major; }
    uint8_t minorFunction() const { return words_.minor; }
    FileObject* fileObject() const { return file_; }

    // Device control requests.
    uint32_t ioControlCode() const { return words_.ioControlCode; }
    uint32_t inputBufferLength() const { return words_.inputLength; }
    uint32_t outputBufferLength() const { return words_.outputLength; }
    // Read and write requests: the byte count asked for.
    uint32_t length() const { return words_.length; }

    // The one system buffer of a buffered request (nullptr when both lengths are 0).
    uint8_t* systemBuffer() { return bufferSize_ ? buffer_.data() : nullptr; }
    size_t systemBufferSize() const { return bufferSize_; }
    // True when the caller's record of inBytes and a reply of outBytes both fit what the caller
    // sent and the system buffer: what every device-control handler checks first.
    bool fits(size_t inBytes, size_t outBytes) const {
        return inputBufferLength() >= inBytes && outputBufferLength() >= outBytes && systemBufferSize() >= inBytes &&
               systemBufferSize() >= outBytes;
    }

    // Plug and Play start: the raw and translated resources (the same in this host).
    const ResourceList* allocatedResources() const { return resources_; }
    const ResourceList* allocatedResourcesTranslated() const { return resources_; }
    // Power requests with IRP_MN_SET_POWER: the device power state asked for (1 = D0, working).
    uint32_t powerState() const { return powerState_; }

    // The completion words, as a handler fills them before completing.
    NTSTATUS& status() { return status_; }
    uint64_t& information() { return information_; }

    // Completes the request with `status` (information as set). Exactly once.
    void complete(NTSTATUS status);
    // Completes with `status` and `information` bytes to return.
    void complete(NTSTATUS status, uint64_t information) {
        information_ = information;
        complete(status);
    }
    bool isCompleted() const;
    // Set when the request was cancelled while it waited in a queue.
    bool cancelled() const { return cancelled_; }

    // One-line description of the request for trace output: kind, code and lengths.
    std::string dump() const { return describeIrp(summary()); }
    const IrpSummary& summary() const { return words_; }

    // ---- Host side -------------------------------------------------------------------------
    void setDeviceControl(uint32_t code, const void* in, uint32_t inLen, uint32_t outLen);
    void setTransfer(uint32_t length, const void* data); // read (data nullptr) or write
    void setResources(const ResourceList* resources) { resources_ = resources; }
    void setPowerState(uint32_t state) { powerState_ = state; }
    void markCancelled() { cancelled_ = true; }
    // Waits until the request is completed; returns its status.
    NTSTATUS waitForCompletion();

  private:
    IrpSummary words_; // kind, code and lengths
    FileObject* file_;
    void takeBuffer(size_t size, const void* in, size_t inLen);
    std::vector<uint8_t> buffer_; // the thread's kept buffer, bufferSize_ of it in use
    size_t bufferSize_ = 0;
    size_t dirty_ = 0; // bytes of buffer_ from its start that may not be zero
    const ResourceList* resources_ = nullptr;
    uint32_t powerState_ = 0;
    NTSTATUS status_ = STATUS_SUCCESS;
    uint64_t information_ = 0;
    bool cancelled_ = false;

    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool completed_ = false;
    std::atomic<bool> finished_{false}; // completed and let go by the completer
};

} // namespace zel::kernel
