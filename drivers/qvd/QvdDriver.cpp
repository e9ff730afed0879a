// Qvd's driver class: entry, registry parameters, and one device per card in the order Plug and
// Play adds them.
#include <memory>
#include <string>

#include "common/bt878_ioctl.h"
#include "drivers/qvd/QvdDeviceSc.h"

using namespace zel::kernel;

namespace qvd {

const TraceChannel& trace() {
    static const TraceChannel channel("Qvd");
    return channel;
}

namespace {

NTSTATUS AddDevice(QvdDriver& state, DriverObject& driver, PhysicalDevice& pdo) {
    trace().trace("AddDevice called\n");
    DeviceObject* object = nullptr;
    const std::string name = std::string(zel::capture::kQvdBaseName) + std::to_string(state.m_Unit);
    if (!NT_SUCCESS(createNamedDevice(driver, name, DO_BUFFERED_IO, trace(),
                                      "Error creating device QvdDeviceSc", &object)))
        return STATUS_INSUFFICIENT_RESOURCES;
    // The device object owns the device class from here; deleteDevice destroys both.
    new QvdDeviceSc(*object, pdo, state.m_Unit);
    ++state.m_Unit;
    return STATUS_SUCCESS;
}

} // namespace
} // namespace qvd

// The SAA7130/7134 video function of the card.
extern "C" const PciIdMatch ZelDriverPciIds[] = {{0x1131, 0x7134}, {0x1131, 0x7130}, {0, 0}};

extern "C" NTSTATUS DriverEntry(DriverObject* driver, const char* registryPath) {
    using namespace qvd;
    trace().trace("In DriverEntry Compiled at 14:37:23 on Oct 12 2009\n");
    auto state = std::make_shared<QvdDriver>();
    state->m_bBreakOnEntry = loadBreakOnEntry(trace(), registryPath);
    state->m_Unit = 0;
    driver->AddDevice = [state](DriverObject& d, PhysicalDevice& pdo) { return AddDevice(*state, d, pdo); };
    driver->extension = state;
    return STATUS_SUCCESS;
}
