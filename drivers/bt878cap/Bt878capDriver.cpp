// Bt878cap's driver class: entry, registry parameters, and one device per Bt878 chip in the order
// Plug and Play adds them.
#include <memory>
#include <string>

#include "common/bt878_ioctl.h"
#include "drivers/bt878cap/Bt878capDevice.h"

using namespace zel::kernel;

namespace bt878cap {

const TraceChannel& trace() {
    static const TraceChannel channel("Bt878cap");
    return channel;
}

namespace {

NTSTATUS AddDevice(Bt878capDriver& state, DriverObject& driver, PhysicalDevice& pdo) {
    trace().trace("AddDevice called\n");
    DeviceObject* object = nullptr;
    const std::string name = std::string(zel::capture::kBt878capBaseName) + std::to_string(state.m_Unit);
    if (!NT_SUCCESS(createNamedDevice(driver, name, DO_DIRECT_IO, trace(),
                                      "Error creating device Bt878capDevice" + std::to_string(state.m_Unit),
                                      &object)))
        return STATUS_INSUFFICIENT_RESOURCES;
    // The device object owns the device class from here; deleteDevice destroys both.
    new Bt878capDevice(*object, pdo, state.m_Unit, state);
    ++state.m_Unit;
    return STATUS_SUCCESS;
}

} // namespace
} // namespace bt878cap

// The Bt878 video function.
extern "C" const PciIdMatch ZelDriverPciIds[] = {{0x109E, 0x036E}, {0, 0}};

extern "C" NTSTATUS DriverEntry(DriverObject* driver, const char* registryPath) {
    using namespace bt878cap;
    trace().trace("In DriverEntry Compiled at 15:33:11 on Jan 28 2011\n");
    auto state = std::make_shared<Bt878capDriver>();
    state->m_bBreakOnEntry = loadBreakOnEntry(trace(), registryPath);
    state->m_Unit = 0;
    driver->AddDevice = [state](DriverObject& d, PhysicalDevice& pdo) { return AddDevice(*state, d, pdo); };
    driver->extension = state;
    return STATUS_SUCCESS;
}
