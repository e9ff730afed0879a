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

void LoadRegistryParameters(QvdDriver& driver, const RegistryKey& parameters) {
    driver.m_bBreakOnEntry = parameters.isOpen() ? parameters.queryDword("BreakOnEntry").value_or(0) : 0;
    trace().trace("m_bBreakOnEntry loaded from registry, resulting value: [" +
                  std::to_string(driver.m_bBreakOnEntry) + "]\n");
}

NTSTATUS AddDevice(QvdDriver& state, DriverObject& driver, PhysicalDevice& pdo) {
    trace().trace("AddDevice called\n");
    const std::string name = std::string(zel::capture::kQvdBaseName) + std::to_string(state.m_Unit);
    DeviceObject* object = nullptr;
    if (!NT_SUCCESS(createDevice(driver, zel::capture::kDeviceDir + name, zel::capture::kDosDevicesDir + name,
                                 DO_BUFFERED_IO, &object))) {
        trace().trace("Error creating device QvdDeviceSc\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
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
    RegistryKey parameters;
    parameters.open(registryPath, "Parameters");
    LoadRegistryParameters(*state, parameters);
    state->m_Unit = 0;
    parameters.close();
    driver->AddDevice = [state](DriverObject& d, PhysicalDevice& pdo) { return AddDevice(*state, d, pdo); };
    driver->extension = state;
    return STATUS_SUCCESS;
}
