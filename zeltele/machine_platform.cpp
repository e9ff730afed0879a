#include <mutex>

#include "common/TAxisPtzSlot.h"
#include "platform/os/named_event.h"
#include "platform/os/shared_memory.h"
#include "zeltele/tele_platform.h"

namespace zeltele {

namespace {

class PortLine final : public SerialLine {
  public:
    explicit PortLine(std::unique_ptr<zel::serial::SerialPort> port) : port_(std::move(port)) {}
    int outputQueue() override { return port_->outputQueue(); }
    void writeByte(uint8_t b) override { port_->write(&b, 1, kByteWriteTimeoutMs); }

  private:
    // The writer only writes when the queue has room; this bounds a write to a stalled line.
    static constexpr int kByteWriteTimeoutMs = 100;
    std::unique_ptr<zel::serial::SerialPort> port_;
};

} // namespace

struct MachineTelePlatform::Impl {
    std::mutex lock;
    std::unique_ptr<zel::os::SharedMemory> axis;
    std::once_flag eventOnce;
    std::unique_ptr<zel::os::NamedEvent> event;

    // The event lives in the machine root that is current when it is first needed.
    zel::os::NamedEvent& wakeEvent() {
        std::call_once(eventOnce, [this] {
            using zel::os::NamedEvent;
            event = NamedEvent::create(kTeleEventName, NamedEvent::Reset::Manual, true);
            if (!event) // no shared event: this process's sender still wakes on its own commands
                event = NamedEvent::create("", NamedEvent::Reset::Manual, true);
        });
        return *event;
    }
};

MachineTelePlatform::MachineTelePlatform() : impl_(std::make_unique<Impl>()) {}
MachineTelePlatform::~MachineTelePlatform() = default;

std::unique_ptr<SerialLine> MachineTelePlatform::openLine(int comNumber,
                                                          const zel::serial::LineSettings& line) {
    auto port = zel::serial::SerialPort::openCom(comNumber);
    if (!port || !port->configure(line))
        return nullptr;
    // DTR held on, RTS raised while sending; a line without modem lines (a pseudo-terminal)
    // simply has none.
    port->setDtr(true);
    port->setRtsToggle(true);
    return std::make_unique<PortLine>(std::move(port));
}

void* MachineTelePlatform::mapAxisBlock() {
    std::lock_guard lock(impl_->lock);
    if (!impl_->axis)
        impl_->axis = zel::os::SharedMemory::create(kAxisZelMemName, kAxisZelMemBytes);
    return impl_->axis ? impl_->axis->data() : nullptr;
}

void MachineTelePlatform::setWake() {
    impl_->wakeEvent().set();
}
void MachineTelePlatform::resetWake() {
    impl_->wakeEvent().reset();
}
void MachineTelePlatform::waitWake(uint32_t timeoutMs) {
    impl_->wakeEvent().wait(timeoutMs);
}

} // namespace zeltele
