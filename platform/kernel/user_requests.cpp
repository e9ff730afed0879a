// Requests of user code: "\\.\Name" opens, device control, read, write and close, each carried
// to the device's dispatch routines as one IRP in the caller's thread.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/kernel/host_state.h"
#include "platform/os/thread_guard.h"

namespace zel::kernel {

using namespace detail;

void detail::closeOpen(const std::shared_ptr<OpenFile>& open) {
    Irp cleanup(IRP_MJ_CLEANUP, 0, &open->file);
    detail::dispatchAndWait(*open->object, cleanup);
    {
        std::unique_lock lock(open->mutex);
        open->closing = true;
        open->idle.wait(lock, [&] { return open->inFlight == 0; });
    }
    Irp close(IRP_MJ_CLOSE, 0, &open->file);
    detail::dispatchAndWait(*open->object, close);
}

namespace {

// "\\.\X" -> "\DosDevices\X"; "" for any other form.
std::string linkOf(const std::string& userName) {
    const std::string prefix = "\\\\.\\";
    if (userName.rfind(prefix, 0) != 0 || userName.size() == prefix.size())
        return "";
    const std::string rest = userName.substr(prefix.size());
    if (rest.find('\\') != std::string::npos)
        return "";
    return "\\DosDevices\\" + rest;
}

// The open behind a handle, counted as in use: it stays until the request ends (endRequest),
// however soon the handle is closed. The caller holds the gate.
OpenFile* beginRequest(os::DeviceHandle handle) {
    HostState& h = host();
    std::lock_guard lock(h.openMutex);
    auto it = h.opens.find(handle);
    if (it == h.opens.end())
        return nullptr;
    it->second->inFlight.fetch_add(1);
    return it->second.get();
}

void endRequest(OpenFile& file) {
    if (file.inFlight.fetch_sub(1) == 1 && file.closing) {
        std::lock_guard lock(file.mutex);
        file.idle.notify_all();
    }
}

const StartedDevice* startedDevice(HostState& h, DeviceObject* object) {
    for (auto& d : h.devices)
        if (d.object == object)
            return d.started ? &d : nullptr;
    return nullptr;
}

// The largest system buffer a request may ask for; a caller's length beyond it (a garbage length,
// say) is refused before anything is allocated, as a failed pool allocation would be.
constexpr uint32_t kMaxSystemBuffer = 64u << 20;

// A length needs its buffer, and no buffer may exceed the limit.
bool buffersUsable(const void* in, uint32_t inLen, const void* out, uint32_t outLen) {
    return (in || inLen == 0) && (out || outLen == 0) && inLen <= kMaxSystemBuffer &&
           outLen <= kMaxSystemBuffer;
}

// Every entry the os layer calls runs under the one guard: an exception from a driver's dispatch
// routine (or an allocation) never reaches the program; the call fails as a refused request does,
// traced on the host's channel and said on the error output.
template <class Result, class Body> Result guarded(const char* entry, Result failed, Body&& body) {
    return os::guardedCall(failed, std::forward<Body>(body), [entry](const char* what) {
        hostTrace().trace(std::string(entry) + " failed: " + what + "\n");
        std::fprintf(stderr, "ZelDriverHost: %s: %s\n", entry, what);
    });
}

// The count of a request in flight on an open, given back however the request ends.
class InFlight {
  public:
    explicit InFlight(OpenFile& file) : file_(file) {}
    ~InFlight() { endRequest(file_); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

  private:
    OpenFile& file_;
};

class HostProvider : public os::DeviceProvider {
    // One request on an open handle: built by `fill`, carried out, its reply (at most replyLen
    // bytes) copied to `reply`.
    template <class Fill>
    bool request(os::DeviceHandle handle, uint32_t* returned, Fill fill, uint8_t major, void* reply,
                 uint32_t replyLen) {
        if (returned)
            *returned = 0;
        HostState& h = host();
        std::shared_lock gate(h.gate);
        OpenFile* file = beginRequest(handle);
        if (!file)
            return false;
        const InFlight counted(*file);
        Irp irp(major, 0, &file->file);
        fill(irp);
        const NTSTATUS status = detail::dispatchAndWait(*file->object, irp);
        const uint32_t count = uint32_t(std::min<uint64_t>(irp.information(), replyLen));
        if (count && reply)
            std::memcpy(reply, irp.systemBuffer(), count);
        if (returned)
            *returned =
                major == IRP_MJ_WRITE ? uint32_t(std::min<uint64_t>(irp.information(), irp.length())) : count;
        return NT_SUCCESS(status);
    }

  public:
    os::DeviceHandle open(const std::string& name) override {
        return guarded("open", os::kInvalidDevice, [&] { return openNamed(name); });
    }

    bool ioControl(os::DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                   uint32_t outLen, uint32_t* returned) override {
        if (returned)
            *returned = 0;
        return guarded("device control", false,
                       [&] { return control(handle, code, in, inLen, out, outLen, returned); });
    }

    bool transfer(os::DeviceHandle handle, uint8_t major, const void* data, void* out, uint32_t length,
                  uint32_t* transferred) {
        if (transferred)
            *transferred = 0;
        return guarded(major == IRP_MJ_READ ? "read" : "write", false,
                       [&] { return carry(handle, major, data, out, length, transferred); });
    }

    bool close(os::DeviceHandle handle) override {
        return guarded("close", false, [&] { return closeHandle(handle); });
    }

    std::vector<std::string> failures() const override {
        return guarded("failures", std::vector<std::string>{}, [] {
            HostState& h = host();
            std::lock_guard life(h.lifecycle);
            return h.failures;
        });
    }

  private:
    os::DeviceHandle openNamed(const std::string& name) {
        HostState& h = host();
        if (!hostRunning() && !NT_SUCCESS(startHost()))
            return os::kInvalidDevice;
        std::shared_lock gate(h.gate);
        const std::string link = linkOf(name);
        DeviceObject* object = link.empty() ? nullptr : detail::findLink(link);
        const StartedDevice* device = object ? startedDevice(h, object) : nullptr;
        if (!device)
            return os::kInvalidDevice;
        auto file = std::make_shared<OpenFile>();
        file->object = object;
        std::string why;
        file->mark = os::DeviceOpenMark::hold(device->instanceId, &why);
        if (!file->mark) { // the open stands; what it cannot tell others is said
            const std::string text = name + " is not marked open, DrvRefresh cannot see it in use: " + why;
            hostTrace().trace("open: " + text + "\n");
            std::fprintf(stderr, "ZelDriverHost: open: %s\n", text.c_str());
        }
        file->file.processId = int(getpid());
        {
            std::lock_guard lock(h.openMutex);
            file->file.id = h.nextFileId++;
        }
        Irp create(IRP_MJ_CREATE, 0, &file->file);
        if (!NT_SUCCESS(detail::dispatchAndWait(*object, create)))
            return os::kInvalidDevice;
        std::lock_guard lock(h.openMutex);
        if (h.nextHandle <= 0)
            h.nextHandle = 1;
        const os::DeviceHandle handle = h.nextHandle++;
        h.opens[handle] = file;
        return handle;
    }

    bool control(os::DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                 uint32_t outLen, uint32_t* returned) {
        if (!buffersUsable(in, inLen, out, outLen))
            return false;
        return request(
            handle, returned, [&](Irp& irp) { irp.setDeviceControl(code, in, inLen, outLen); },
            IRP_MJ_DEVICE_CONTROL, out, outLen);
    }

    bool carry(os::DeviceHandle handle, uint8_t major, const void* data, void* out, uint32_t length,
               uint32_t* transferred) {
        if (!buffersUsable(data, major == IRP_MJ_WRITE ? length : 0, out, major == IRP_MJ_READ ? length : 0))
            return false;
        return request(
            handle, transferred, [&](Irp& irp) { irp.setTransfer(length, data); }, major, out,
            out ? length : 0);
    }

    bool closeHandle(os::DeviceHandle handle) {
        HostState& h = host();
        std::shared_lock gate(h.gate);
        std::shared_ptr<OpenFile> file;
        {
            std::lock_guard lock(h.openMutex);
            auto it = h.opens.find(handle);
            if (it == h.opens.end())
                return false;
            file = it->second;
            h.opens.erase(it);
        }
        closeOpen(file);
        return true;
    }
};

HostProvider& provider() {
    static HostProvider* p = new HostProvider; // never freed, as the os layer expects
    return *p;
}

} // namespace

os::DeviceProvider& hostProvider() {
    return provider();
}

bool readDevice(int32_t handle, void* buffer, uint32_t length, uint32_t* transferred) {
    return provider().transfer(handle, IRP_MJ_READ, nullptr, buffer, length, transferred);
}

bool writeDevice(int32_t handle, const void* data, uint32_t length, uint32_t* transferred) {
    return provider().transfer(handle, IRP_MJ_WRITE, data, nullptr, length, transferred);
}

} // namespace zel::kernel

extern "C" zel::os::DeviceProvider* ZelDriverHostProvider() {
    return zel::kernel::guarded(__func__, static_cast<zel::os::DeviceProvider*>(nullptr),
                                [] { return &zel::kernel::provider(); });
}
