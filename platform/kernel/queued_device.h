#pragma once
// The skeleton that device classes of the capture drivers share, as the Linux media drivers share
// their buffer and ioctl cores: requests carried out one at a time through a driver-managed queue,
// the common buffers mapped into the openers, the registry parameters and numbered device names.
// A driver keeps to what is its own: its chip, its set-up and its request handlers.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/trace.h"

namespace zel::kernel {

// A device whose device control requests go through its queue. Codes outside
// [firstCode, lastCode] or off a multiple of four are refused at once; read and write complete
// empty; CleanUp cancels what the closing opener left queued; system control and the other Plug
// and Play and power requests pass down. Each routine traces "Entering <className>::...".
class QueuedDevice : public Device {
  public:
    QueuedDevice(DeviceObject& object, PhysicalDevice& pdo, const TraceChannel& trace, std::string className,
                 uint32_t firstCode, uint32_t lastCode);

    NTSTATUS CleanUp(Irp& irp) override;
    NTSTATUS Read(Irp& irp) override;
    NTSTATUS Write(Irp& irp) override;
    NTSTATUS DeviceControl(Irp& irp) override;
    NTSTATUS SystemControl(Irp& irp) override;
    NTSTATUS DefaultPnp(Irp& irp) override;
    NTSTATUS DefaultPower(Irp& irp) override;

  protected:
    // One device control request from the queue, in a code the device serves; the handler ends
    // it with finish.
    virtual void dispatchControl(Irp& irp) = 0;
    // Completes the request in hand and starts the next one.
    void finish(Irp& irp, NTSTATUS status, uint64_t information);
    // True when the caller's record and the reply fit; otherwise the request is finished as
    // invalid and nothing changes.
    bool fits(Irp& irp, size_t inBytes, size_t outBytes);
    const std::string& className() const { return className_; }

  private:
    void startIo(Irp& irp);

    const TraceChannel& trace_;
    std::string className_;
    // The texts of the routines' trace records, made once: a request formats nothing.
    struct EnteringTexts {
        std::string read, write, deviceControl, startIo, serialRead, serialWrite;
    } entering_;
    uint32_t firstCode_, lastCode_;
    DriverManagedQueue queue_;
};

// The views of a device's common buffers in its openers. Every opener lives in this process: the
// first open maps the buffers and later opens share that view, so no opener's addresses go stale
// while another still holds them; the last close unmaps them.
class SharedUserViews {
  public:
    explicit SharedUserViews(std::vector<CommonBuffer*> buffers);
    SharedUserViews(const SharedUserViews&) = delete;
    SharedUserViews& operator=(const SharedUserViews&) = delete;

    // Counts an open; the first maps every buffer (a failure maps none and is not counted).
    NTSTATUS open();
    // Counts a close; true when it was the last (the views are gone). A close without an open
    // does nothing and is false.
    bool close();
    // The opener's address of buffer k (0 while not mapped).
    uint32_t userAddress(size_t k) const { return views_[k].userAddress(); }
    int opens() const { return opens_; }
    // Held by Create and Close around open/close and what they do with the chip.
    std::mutex& lock() { return lock_; }
    void unmapAll();

  private:
    std::vector<CommonBuffer*> buffers_;
    std::vector<UserMapping> views_;
    int opens_ = 0;
    std::mutex lock_;
};

// A value of a request record at a byte offset (records are packed; the buffer may not be aligned).
template <class T> T readAt(const uint8_t* buffer, size_t offset) {
    T v;
    std::memcpy(&v, buffer + offset, sizeof v);
    return v;
}

// "BreakOnEntry" of the service's "Parameters" key (0 when missing), traced as the drivers do.
uint32_t loadBreakOnEntry(const TraceChannel& trace, const std::string& registryPath);

// "\Device\<name>" with its link "\DosDevices\<name>"; traces `failure` when it cannot be made.
NTSTATUS createNamedDevice(DriverObject& driver, const std::string& name, uint32_t flags,
                           const TraceChannel& trace, const std::string& failure, DeviceObject** object);

} // namespace zel::kernel
