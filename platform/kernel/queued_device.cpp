/*
 * Carries a device's read, write and control requests through one queue, so that a single request
 * is in hand at a time. The dispatch routines trace, refuse or queue; the queue calls back into
 * startIo, which ends transfers itself and hands control codes to the derived class. Each request
 * that reaches startIo must end in finish, or the queue stays busy and later requests wait.
 * Separately, a counted set of user mappings is shared by the openers, and two helpers cover
 * start-up settings and device naming.
 */
#include "platform/kernel/queued_device.h"

#include "platform/kernel/irp.h"
#include "platform/kernel/registry_key.h"

namespace zel::kernel {

// The trace texts are built from the member className_, which is declared before entering_ and so
// already holds the name moved out of the parameter.
QueuedDevice::QueuedDevice(DeviceObject& object, PhysicalDevice& pdo, const TraceChannel& trace,
                           std::string className, uint32_t firstCode, uint32_t lastCode)
    : Device(object, pdo), trace_(trace), className_(std::move(className)),
      entering_{"Entering " + className_ + "::Read, ", "Entering " + className_ + "::Write, ",
                "Entering " + className_ + "::Device Control, ",
                "Entering " + className_ + "_DriverManagedQueue StartIo, ",
                "Entering " + className_ + "::SerialRead, ", "Entering " + className_ + "::SerialWrite, "},
      firstCode_(firstCode), lastCode_(lastCode) {
    queue_.initialize([this](Irp& irp) { startIo(irp); });
}

NTSTATUS QueuedDevice::CleanUp(Irp& irp) {
    trace_.trace("Entering CleanUp, ", irp);
    return queue_.cleanUpAndComplete(irp);
}

NTSTATUS QueuedDevice::Read(Irp& irp) {
    trace_.trace(entering_.read, irp);
    return queue_.queueTransfer(irp);
}

NTSTATUS QueuedDevice::Write(Irp& irp) {
    trace_.trace(entering_.write, irp);
    return queue_.queueTransfer(irp);
}

NTSTATUS QueuedDevice::DeviceControl(Irp& irp) {
    trace_.trace(entering_.deviceControl, irp);
    const uint32_t code = irp.ioControlCode();
    // The low two bits must be clear: 0x222010 & 3 is 0 and passes this test, 0x222011 gives 1 and
    // is refused. A refused request never enters the queue, so no next packet is started.
    if (code < firstCode_ || code > lastCode_ || (code & 3) != 0) {
        irp.complete(STATUS_INVALID_PARAMETER, 0);
        return STATUS_INVALID_PARAMETER;
    }
    return queue_.queueIrp(irp);
}

NTSTATUS QueuedDevice::SystemControl(Irp& irp) {
    trace_.trace("Entering " + className_ + "::SystemControl\n");
    return passToLower(irp);
}

NTSTATUS QueuedDevice::DefaultPnp(Irp& irp) {
    trace_.trace("Entering " + className_ +
                 "::DefaultPnp with IRP minor function=" + pnpMinorName(irp.minorFunction()) + "\n");
    return passToLower(irp);
}

NTSTATUS QueuedDevice::DefaultPower(Irp& irp) {
    trace_.trace("Entering " + className_ + "::DefaultPower\n");
    return passToLower(irp);
}

// Completion comes first because startNextPacket may run another request before it returns. When
// called inside the start routine it only leaves the next request for the queue's loop.
void QueuedDevice::finish(Irp& irp, NTSTATUS status, uint64_t information) {
    irp.complete(status, information);
    queue_.startNextPacket();
}

bool QueuedDevice::fits(Irp& irp, size_t inBytes, size_t outBytes) {
    if (irp.fits(inBytes, outBytes))
        return true;
    // On false the request is already completed, so the handler must return without touching it or
    // finishing it again.
    finish(irp, STATUS_INVALID_PARAMETER, 0);
    return false;
}

void QueuedDevice::startIo(Irp& irp) {
    trace_.trace(entering_.startIo, irp);
    switch (irp.majorFunction()) {
    case IRP_MJ_READ:
        trace_.trace(entering_.serialRead, irp);
        return finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_WRITE:
        trace_.trace(entering_.serialWrite, irp);
        return finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL:
        return dispatchControl(irp);
    default:
        return finish(irp, STATUS_INVALID_PARAMETER, 0);
    }
}

SharedUserViews::SharedUserViews(std::vector<CommonBuffer*> buffers)
    : buffers_(std::move(buffers)), views_(buffers_.size()) {}

// Takes no lock itself; the caller holds lock(), which guards the count and the views together.
NTSTATUS SharedUserViews::open() {
    if (opens_ == 0) {
        for (size_t k = 0; k < buffers_.size(); ++k) {
            const NTSTATUS status = views_[k].map(*buffers_[k]);
            if (!NT_SUCCESS(status)) {
                // Drops the views mapped before the failing one; the count stays 0, so the next
                // open tries them all again.
                unmapAll();
                return status;
            }
        }
    }
    ++opens_;
    return STATUS_SUCCESS;
}

bool SharedUserViews::close() {
    // The zero test comes first so that a stray close cannot drive the count negative. With two
    // opens, the first close leaves 1 and returns false, the second reaches 0 and unmaps.
    if (opens_ == 0 || --opens_ > 0)
        return false;
    unmapAll();
    return true;
}

void SharedUserViews::unmapAll() {
    for (UserMapping& view : views_)
        view.unmap();
}

uint32_t loadBreakOnEntry(const TraceChannel& trace, const std::string& registryPath) {
    RegistryKey parameters;
    parameters.open(registryPath, "Parameters");
    const uint32_t value = parameters.isOpen() ? parameters.queryDword("BreakOnEntry").value_or(0) : 0;
    trace.trace("m_bBreakOnEntry loaded from registry, resulting value: [" + std::to_string(value) + "]\n");
    parameters.close();
    return value;
}

NTSTATUS createNamedDevice(DriverObject& driver, const std::string& name, uint32_t flags,
                           const TraceChannel& trace, const std::string& failure, DeviceObject** object) {
    if (NT_SUCCESS(createDevice(driver, "\\Device\\" + name, "\\DosDevices\\" + name, flags, object)))
        return STATUS_SUCCESS;
    trace.trace(failure + "\n");
    // Any failure of createDevice is reported as this one status.
    return STATUS_INSUFFICIENT_RESOURCES;
}

} // namespace zel::kernel
