// The host's test driver: one device per fake PCI function, written the way a capture driver is
// (driver class, device class with a request queue, interrupt, deferred procedure, timer, worker
// thread, a DMA common buffer mapped into each opener).
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/kernel/driver_kit.h"
#include "platform/kernel/tests/fake_pci_function.h"
#include "platform/kernel/tests/test_driver_api.h"

using namespace zel::kernel;
using namespace zel::kernel::test;

// Built twice: for the fake functions, and (with these set) as a probe of the simulated machine's
// capture chips that only adds, names and opens their devices.
#ifndef ZEL_TEST_SERVICE
#define ZEL_TEST_SERVICE kTestService
// Only ZEL_TEST_SERVICE is tested above, so a build that sets it has to set these three as well.
#define ZEL_TEST_DEVICE_BASE kTestDeviceBase
#define ZEL_TEST_VENDOR kFakeVendor
#define ZEL_TEST_DEVICE kFakeDevice
#endif

namespace {

// The channel is built on first use, which avoids depending on the order in which static objects
// are initialised.
const TraceChannel& trace() {
    static const TraceChannel channel(ZEL_TEST_SERVICE);
    return channel;
}

// One device and its whole path. Reads and accepted control codes pass through queue_ to startIo,
// one at a time; the other requests are answered in their dispatch method. On the hardware side
// isr acknowledges an event, a field queues deferred, and deferred signals the opener's event and
// wakes the worker thread. The two sides meet in the atomics, in event_ and in calls made through
// interrupt_.synchronize.
class TestDevice : public Device {
  public:
    TestDevice(DeviceObject& object, PhysicalDevice& pdo, uint32_t unit) : Device(object, pdo), unit_(unit) {
        trace().trace("Entering TestDevice (constructor)\n");
        queue_.initialize([this](Irp& irp) { startIo(irp); });
        dpc_.initialize([this] { deferred(); });
        timerDpc_.initialize([this] { timerTicks_.fetch_add(1); });
        DeviceDescription description;
        description.maximumLength = kTestBufferBytes;
        // A failed allocation is counted, not thrown, so the device still exists and can report
        // the failure: IOCTL_TEST_COUNTERS returns the count and IOCTL_TEST_ARM answers 2. The ||
        // skips allocate when the adapter failed, so the two add at most 1.
        if (!NT_SUCCESS(adapter_.initialize(description)) ||
            !NT_SUCCESS(buffer_.allocate(adapter_, kTestBufferBytes)))
            ++notReady_;
        state_ = static_cast<uint32_t*>(allocatePool(PoolType::NonPaged, 256, kTestPoolTag));
        if (!state_)
            ++notReady_;
    }

    ~TestDevice() override {
        trace().trace("Entering TestDevice (destructor)\n");
        freePool(state_);
    }

    NTSTATUS Create(Irp& irp) override {
        trace().trace("Entering TestDevice::Create, ", irp);
        if (!notReady_) {
            std::lock_guard lock(mappingMutex_); // the queue's requests read it meanwhile
            mapping_.map(buffer_);
        }
        irp.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }

    NTSTATUS Close(Irp& irp) override {
        trace().trace("Entering TestDevice::Close, ", irp);
        // The mask is cleared first, and not in the middle of isr, so no new field can queue
        // deferred work while the event and the mapping are being dropped.
        interrupt_.synchronize([this] { registers_.outd(kRegIntMask, 0); });
        // A deferred call already under way holds its own reference, so the event outlives this
        // store until that call ends.
        std::atomic_store(&event_, std::shared_ptr<UserEvent>());
        {
            std::lock_guard lock(mappingMutex_);
            mapping_.unmap();
        }
        irp.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }

    NTSTATUS CleanUp(Irp& irp) override {
        trace().trace("Entering CleanUp, ", irp);
        // Cancels only what this open still has waiting; a request already in startIo is completed
        // there.
        queue_.cleanUp(irp.fileObject());
        irp.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }

    // Reads go through the queue and return bytes 'r'; writes are taken at once.
    NTSTATUS Read(Irp& irp) override {
        trace().trace("Entering TestDevice::Read, ", irp);
        return queue_.queueIrp(irp);
    }

    NTSTATUS Write(Irp& irp) override {
        trace().trace("Entering TestDevice::Write, ", irp);
        // Reports the full length as written without looking at the data.
        irp.complete(STATUS_SUCCESS, irp.length());
        return STATUS_SUCCESS;
    }

    NTSTATUS DeviceControl(Irp& irp) override {
        trace().trace("Entering TestDevice::Device Control, ", irp);
        // Leaves by exception with the Irp neither completed nor queued, to exercise how the
        // caller copes. It is tested before the range check, which might otherwise answer it.
        if (irp.ioControlCode() == IOCTL_TEST_THROW)
            throw std::runtime_error("the test driver's dispatch routine throws");
        // Relies on the echo code being the lowest and the register read the highest of those
        // startIo handles. A new code outside that range is refused here until the check is
        // widened.
        if (irp.ioControlCode() < IOCTL_TEST_ECHO || irp.ioControlCode() > IOCTL_TEST_READ_REGISTER) {
            irp.complete(STATUS_INVALID_PARAMETER, 0);
            return STATUS_INVALID_PARAMETER;
        }
        // The request may already be finished when queueIrp returns, so irp is not touched
        // afterwards.
        return queue_.queueIrp(irp);
    }

    NTSTATUS OnStartDevice(Irp& irp) override {
        trace().trace("Entering TestDevice::OnStartDevice\n");
        const ResourceList* resources = irp.allocatedResourcesTranslated();
        if (!resources || !resources->firstMemory() || !resources->firstInterrupt())
            return STATUS_INSUFFICIENT_RESOURCES;
        NTSTATUS status =
            registers_.initialize(resources->firstMemory()->start, resources->firstMemory()->length);
        if (!NT_SUCCESS(status))
            return status;
        // Masks and clears the chip before connecting, so an event left from earlier does not call
        // isr as soon as the line is attached.
        registers_.outd(kRegIntMask, 0);
        registers_.outd(kRegIntStat, 0xFFFFFFFF);
        status = interrupt_.connect(*resources->firstInterrupt(), [this] { return isr(); });
        if (!NT_SUCCESS(status))
            return status;
        // Must come before the worker starts and before the timer: workerLoop leaves for good if
        // it is woken while this is false.
        running_ = true;
        worker_.start([this] { workerLoop(); });
        // First tick after 100 ms, then one every 100 ms, counted by timerDpc_.
        timer_.set(std::chrono::milliseconds(100), std::chrono::milliseconds(100), &timerDpc_);
        return STATUS_SUCCESS;
    }

    NTSTATUS OnStopDevice(Irp&) override {
        trace().trace("Entering TestDevice::OnStopDevice\n");
        timer_.cancel();
        // The flag falls before the wake. The other way round, the worker could see it still true,
        // go back to waiting and leave join blocked.
        running_ = false;
        wake_.set();
        worker_.join();
        interrupt_.disconnect();
        return STATUS_SUCCESS;
    }

    NTSTATUS DefaultPnp(Irp& irp) override {
        trace().trace(std::string("Entering TestDevice::DefaultPnp with IRP minor function=") +
                      pnpMinorName(irp.minorFunction()) + "\n");
        return passToLower(irp);
    }

    NTSTATUS OnDevicePowerUp(Irp&) override {
        trace().trace("Entering TestDevice::OnDevicePowerUp\n");
        return STATUS_SUCCESS;
    }

    NTSTATUS OnDeviceSleep(Irp&) override {
        trace().trace("Entering TestDevice::OnDeviceSleep\n");
        return STATUS_SUCCESS;
    }

    NTSTATUS OnRemoveDevice(Irp&) override {
        trace().trace("Entering TestDevice::OnRemoveDevice\n");
        interrupt_.disconnect();
        return STATUS_SUCCESS;
    }

  private:
    // Called by the queue for one request at a time. Each path completes the Irp once and then
    // calls startNextPacket; without that call the queue would stay busy and later requests would
    // never run.
    void startIo(Irp& irp) {
        if (irp.majorFunction() == IRP_MJ_READ) {
            // A read of no bytes has nothing to fill, so the buffer is left alone.
            if (irp.length())
                std::memset(irp.systemBuffer(), 'r', irp.length());
            irp.complete(STATUS_SUCCESS, irp.length());
            queue_.startNextPacket();
            return;
        }
        // Input and output share this one buffer, so each case must take what it needs from the
        // input before a reply overwrites it.
        uint8_t* buf = irp.systemBuffer();
        const uint32_t in = irp.inputBufferLength();
        const uint32_t out = irp.outputBufferLength();
        uint64_t info = 0;
        NTSTATUS status = STATUS_SUCCESS;
        // Reads the i-th 32-bit word of the input, or 0 if it is not wholly there: with 4 bytes of
        // input word(0) is real and word(1), which needs 8, is 0.
        auto word = [&](uint32_t i) {
            uint32_t v = 0;
            if (in >= 4 * (i + 1))
                std::memcpy(&v, buf + 4 * i, 4);
            return v;
        };
        // Copies the answer out only if it fits whole. Otherwise the status changes and info stays
        // 0, so no partial answer is reported.
        auto reply = [&](const void* data, uint32_t size) {
            if (out < size) {
                status = STATUS_BUFFER_TOO_SMALL;
                return;
            }
            std::memcpy(buf, data, size);
            info = size;
        };
        switch (irp.ioControlCode()) {
        case IOCTL_TEST_ECHO: {
            if (out < in + 4) {
                status = STATUS_BUFFER_TOO_SMALL;
                break;
            }
            // The copy is needed because the reply is written over the input. For "xyz" on unit 0
            // the result is four zero bytes and "zyx", 7 bytes in all.
            std::string copy(reinterpret_cast<char*>(buf), in);
            std::memcpy(buf, &unit_, 4);
            for (uint32_t i = 0; i < in; ++i)
                buf[4 + i] = uint8_t(copy[in - 1 - i]);
            info = in + 4;
            break;
        }
        case IOCTL_TEST_ARM: {
            uint32_t result = notReady_ ? 2 : 0;
            if (!notReady_) {
                // The first event is kept until Close: arming again clears and unmasks the chip
                // but does not replace it.
                if (!std::atomic_load(&event_))
                    std::atomic_store(&event_, referenceUserEvent(word(0)));
                // Old events are cleared before the mask opens, so isr counts only those raised
                // after arming. Running it under synchronize keeps isr from seeing the state in
                // between.
                interrupt_.synchronize([this] {
                    registers_.outd(kRegIntStat, 0xFFFFFFFF);
                    registers_.outd(kRegIntMask, kIntField | kIntDmaDone | kIntDmaAbort);
                });
            }
            reply(&result, 4);
            break;
        }
        case IOCTL_TEST_COUNTERS: {
            // Each counter is loaded separately while interrupts go on, so the values need not
            // belong to the same instant.
            TestCounters c{};
            c.interrupts = interrupts_.load();
            c.dpcs = dpcs_.load();
            c.timerTicks = timerTicks_.load();
            c.threadWakes = threadWakes_.load();
            c.dmaDone = dmaDone_.load();
            c.dmaAborts = dmaAborts_.load();
            c.notReady = notReady_;
            c.eventHeld = std::atomic_load(&event_) ? 1 : 0;
            c.firstInterruptTime = firstInterrupt_.load();
            c.lastInterruptTime = lastInterrupt_.load();
            reply(&c, sizeof c);
            break;
        }
        case IOCTL_TEST_MAPPING: {
            // Create and Close change the mapping from outside the queue, hence the lock.
            std::lock_guard lock(mappingMutex_);
            TestMapping m{mapping_.userAddress(), uint32_t(buffer_.busAddress()), uint32_t(buffer_.size())};
            reply(&m, sizeof m);
            break;
        }
        case IOCTL_TEST_PEEK: {
            const uint32_t offset = word(0), count = word(1);
            // Offset is checked before the subtraction, which would otherwise wrap round. With
            // offset at size - 8, a count of 8 passes and 9 is refused.
            if (!buffer_.valid() || count > 64 || offset > buffer_.size() || count > buffer_.size() - offset)
                status = STATUS_INVALID_PARAMETER;
            else
                reply(buffer_.systemAddress() + offset, count);
            break;
        }
        case IOCTL_TEST_DMA: {
            // A first word of 0 selects the device's own common buffer; another value goes to the
            // chip as it is.
            const uint32_t bus = word(0) ? word(0) : uint32_t(buffer_.busAddress());
            registers_.outd(kRegDmaAddr, bus);
            registers_.outd(kRegDmaLen, word(1));
            // Written last, as it starts the transfer with the address and length set above. The
            // reply does not wait for the end, which isr counts as done or aborted.
            registers_.outd(kRegDmaGo, 1);
            const uint32_t result = 0;
            reply(&result, 4);
            break;
        }
        case IOCTL_TEST_READ_REGISTER: {
            // Reads the register while isr is kept out, so the value is not taken halfway through
            // its work.
            const uint32_t value = interrupt_.synchronize([&] { return registers_.ind(word(0)); });
            reply(&value, 4);
            break;
        }
        }
        // The common exit of all control codes. A refused one arrives here with info still 0.
        irp.complete(status, info);
        queue_.startNextPacket();
    }

    // Interrupt level: one event per call, as the line stays up for the others.
    bool isr() {
        // Only unmasked events count. False tells the caller that this device had nothing to
        // serve.
        const uint32_t stat = registers_.ind(kRegIntStat) & registers_.ind(kRegIntMask);
        if (!stat)
            return false;
        int64_t now = queryPerformanceCounter();
        // With an abort and a field both pending, this call clears the abort alone and the next
        // one finds the field.
        if (stat & kIntDmaAbort) {
            registers_.outd(kRegIntStat, kIntDmaAbort);
            dmaAborts_.fetch_add(1);
        } else if (stat & kIntDmaDone) {
            registers_.outd(kRegIntStat, kIntDmaDone);
            dmaDone_.fetch_add(1);
        } else {
            registers_.outd(kRegIntStat, kIntField);
            // fetch_add returns the value before the addition, so only the first field sees 0 and
            // stores the first time.
            if (interrupts_.fetch_add(1) == 0)
                firstInterrupt_.store(now);
            lastInterrupt_.store(now);
            // Queuing a procedure that is already waiting does nothing, so several fields can end
            // in one deferred call, and dpcs_ may lag behind interrupts_.
            dpc_.queue();
        }
        return true;
    }

    // Dispatch level.
    void deferred() {
        dpcs_.fetch_add(1);
        // Takes a reference of its own, because Close can empty event_ between the test and the
        // set.
        if (auto event = std::atomic_load(&event_))
            event->set();
        wake_.set();
    }

    // Passive level, its own thread.
    void workerLoop() {
        while (true) {
            // Each wait uses up the signal, and signals that come before the thread gets here
            // merge into one, so wakes can be fewer than deferred calls.
            wake_.wait();
            // Checked before counting, so the wake that ends the thread is not added to
            // threadWakes_.
            if (!running_.load())
                return;
            threadWakes_.fetch_add(1);
        }
    }

    uint32_t unit_;
    // Number of failed setup steps, 0 to 2: one for the adapter and common buffer together, one
    // for the pool block.
    uint32_t notReady_ = 0;
    uint32_t* state_ = nullptr;
    DriverManagedQueue queue_;
    MemoryRange registers_;
    Interrupt interrupt_;
    Dpc dpc_;
    Dpc timerDpc_;
    Timer timer_;
    KernelEvent wake_{EventType::Synchronization};
    SystemThread worker_;
    std::atomic<bool> running_{false};
    // Members are destroyed in reverse order, so the mapping goes before the buffer it shows, and
    // the buffer before the adapter it was allocated from.
    DmaAdapter adapter_;
    CommonBuffer buffer_;
    std::mutex mappingMutex_;
    UserMapping mapping_; // the latest opener's view
    // Shared between requests and the deferred procedure without a mutex, so it is touched only
    // through std::atomic_load and std::atomic_store.
    std::shared_ptr<UserEvent> event_;
    std::atomic<uint32_t> interrupts_{0}, dpcs_{0}, timerTicks_{0}, threadWakes_{0}, dmaDone_{0},
        dmaAborts_{0};
    std::atomic<int64_t> firstInterrupt_{0}, lastInterrupt_{0};
};

struct TestDriver {
    uint32_t unit = 0;
    uint32_t breakOnEntry = 0;

    // Makes one named device per function found. The unit number moves on only after success, so a
    // failed creation leaves its number to the next attempt. Whatever createDevice reports, the
    // caller gets STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS addDevice(DriverObject& driver, PhysicalDevice& pdo) {
        trace().trace("AddDevice called\n");
        const std::string name = std::string(ZEL_TEST_DEVICE_BASE) + std::to_string(unit);
        DeviceObject* object = nullptr;
        NTSTATUS status =
            createDevice(driver, "\\Device\\" + name, "\\DosDevices\\" + name, DO_BUFFERED_IO, &object);
        if (!NT_SUCCESS(status)) {
            trace().trace("Error creating device " + name + "\n");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        new TestDevice(*object, pdo, unit);
        ++unit;
        return STATUS_SUCCESS;
    }
};

} // namespace

// "extern" as well: a const array would otherwise stay inside the module.
extern "C" const PciIdMatch ZelDriverPciIds[] = {{ZEL_TEST_VENDOR, ZEL_TEST_DEVICE}, {0, 0}};

extern "C" {

// Loads the settings and hands the host the AddDevice callback. A missing Parameters key or
// BreakOnEntry value is no error and leaves 0.
NTSTATUS DriverEntry(DriverObject* driver, const char* registryPath) {
    trace().trace("In DriverEntry\n");
    auto state = std::make_shared<TestDriver>();
    RegistryKey parameters;
    if (NT_SUCCESS(parameters.open(registryPath, "Parameters")))
        state->breakOnEntry = parameters.queryDword("BreakOnEntry").value_or(0);
    trace().trace("BreakOnEntry: [" + std::to_string(state->breakOnEntry) + "]\n");
    // The callback and the driver extension share the state, so the unit counter carries on from
    // one device to the next and lives as long as either holds it.
    driver->AddDevice = [state](DriverObject& d, PhysicalDevice& pdo) { return state->addDevice(d, pdo); };
    driver->extension = state;
    return STATUS_SUCCESS;
}

} // extern "C"
