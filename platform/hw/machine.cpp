/*
 * Builds a simulated set of capture hardware from a JSON description and runs its serial side.
 * Cameras are read first, then serial devices, then PCI boards, since later sections look up ids
 * that earlier ones registered; the boards' inputs are queued and wired once the devices exist.
 * Impl owns the objects and the accessors hand out plain pointers to them, which live as long as
 * the Machine. A thread started by startSerial serves the serial devices' pseudo-terminals, whose
 * paths are published in the registry, and an eventfd stops it. A faulty description is refused
 * with a DescriptionError that names the place.
 */
#include "platform/hw/machine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/hw/bounded_file.h"
#include "platform/hw/bt878_chip.h"
#include "platform/hw/camera.h"
#include "platform/hw/i2c_devices.h"
#include "platform/hw/other_boards.h"
#include "platform/hw/saa7134_card.h"
#include "platform/hw/serial_devices.h"
#include "platform/os/machine_root.h"
#include "platform/os/root_folder.h"
#include "platform/registry/registry.h"

namespace zel::hw {

using json = nlohmann::json;

// The base class is initialised before the members, so the message is composed while the three
// strings are still whole and they are moved away afterwards. A fault in a board's slot reads like
// "machine.json: /pci/0/slot: is required"; an empty pointer stands for the whole document.
DescriptionError::DescriptionError(std::string file, std::string pointer, std::string reason)
    : std::runtime_error(file + ": " + (pointer.empty() ? std::string("(document)") : pointer) + ": " + reason),
      file_(std::move(file)), pointer_(std::move(pointer)), reason_(std::move(reason))
{
}

namespace {

// Far beyond any machine (the default one is a few KiB): a bound, so that a description that
// is no such file is never read whole into memory.
constexpr int64_t kMaxDescriptionBytes = int64_t{16} << 20;

// Serves both as the ClassGUID value of a device and as the last part of the class key's path in
// writePnpEntries, so the two must stay the same text.
constexpr const char* kMediaClass = "{4d36e96c-e325-11ce-bfc1-08002be10318}";
// Under this key a value's name is the path of a pseudo-terminal and its data is the port name,
// such as "COM3". startSerial writes the values and stopSerial deletes them.
constexpr const char* kSerialCommKey = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Reads a description with every check naming the place of the fault.
class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    // Being noreturn, it lets callers go on as if the check had passed, and lets resolveInput end
    // with a call to it instead of a return.
    [[noreturn]] void fail(const std::string& at, const std::string& reason) const
    {
        throw DescriptionError(file_, at, reason);
    }

    const json& object(const json& j, const std::string& at) const
    {
        if (!j.is_object())
            fail(at, "must be an object");
        return j;
    }

    // Returns the array it was given, so a check can be wrapped around the access. The reference
    // is good only while the parsed document lives. The size limit keeps a description from asking
    // for an unbounded number of devices.
    const json& array(const json& j, const std::string& at, size_t maxSize) const
    {
        if (!j.is_array())
            fail(at, "must be an array");
        if (j.size() > maxSize)
            fail(at, "has " + std::to_string(j.size()) + " entries, at most " + std::to_string(maxSize) + " allowed");
        return j;
    }

    // Refuses a misspelt key, which would otherwise be passed over and silently leave a default in
    // force. The value must already be known to be an object, because iterators over other JSON
    // types have no key.
    void keys(const json& j, const std::string& at, std::initializer_list<const char*> allowed) const
    {
        for (auto it = j.begin(); it != j.end(); ++it) {
            bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* k) { return it.key() == k; });
            if (!known)
                fail(at + "/" + it.key(), "unknown key");
        }
    }

    // An explicit null counts as absent, so it yields the default or the "is required" failure.
    // The contains test must come first: indexing a const object with a missing key is undefined.
    bool has(const json& j, const char* key) const { return j.contains(key) && !j[key].is_null(); }

    // Takes a JSON integer or a string holding one. Without a default the key is required; a value
    // that is given must lie within lo and hi, both included.
    int64_t integer(const json& j, const std::string& at, const char* key, int64_t lo, int64_t hi,
                    std::optional<int64_t> dflt = std::nullopt) const
    {
        std::string place = at + "/" + key;
        if (!has(j, key)) {
            if (!dflt)
                fail(place, "is required");
            return *dflt;
        }
        const json& v = j[key];
        int64_t n = 0;
        if (v.is_number_integer()) {
            n = v.get<int64_t>();
        } else if (v.is_string()) {
            // Hexadecimal ids are easier to read as "0x109E".
            const std::string s = v.get<std::string>();
            char* end = nullptr;
            errno = 0;
            // Base 0 lets the prefix choose the base: "0x109E" gives 4254, "12" gives 12, and a
            // leading zero means octal, so "010" gives 8.
            long long parsed = std::strtoll(s.c_str(), &end, 0);
            // An empty string needs its own test, since strtoll stops at once on the terminator
            // and *end looks like a full parse. Text after the number leaves *end non-zero, and
            // overflow shows only in errno, which is why errno is cleared beforehand.
            if (s.empty() || *end != '\0' || errno != 0)
                fail(place, "must be an integer");
            n = parsed;
        } else {
            fail(place, "must be an integer");
        }
        if (n < lo || n > hi)
            fail(place, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
        return n;
    }

    double number(const json& j, const std::string& at, const char* key, double lo, double hi, double dflt) const
    {
        std::string place = at + "/" + key;
        if (!has(j, key))
            return dflt;
        if (!j[key].is_number())
            fail(place, "must be a number");
        double v = j[key].get<double>();
        // Written as a negated "inside" test so that NaN, for which every comparison is false, is
        // refused too.
        if (!(v >= lo && v <= hi))
            fail(place, "must be between " + fmt(lo) + " and " + fmt(hi));
        return v;
    }

    // No default means the key is required. A string that is present but empty is refused even
    // where a default exists, so callers can take an empty result to mean something of their own.
    std::string string(const json& j, const std::string& at, const char* key, std::optional<std::string> dflt) const
    {
        std::string place = at + "/" + key;
        if (!has(j, key)) {
            if (!dflt)
                fail(place, "is required");
            return *dflt;
        }
        if (!j[key].is_string() || j[key].get<std::string>().empty())
            fail(place, "must be a non-empty string");
        return j[key].get<std::string>();
    }

    bool boolean(const json& j, const std::string& at, const char* key, bool dflt) const
    {
        if (!has(j, key))
            return dflt;
        if (!j[key].is_boolean())
            fail(at + "/" + key, "must be true or false");
        return j[key].get<bool>();
    }

private:
    // %g keeps limits short in messages: 0.1 prints as "0.1", where std::to_string would give
    // "0.100000".
    static std::string fmt(double v)
    {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return b;
    }
    std::string file_;
};

// Monotonic time, so that setting the system clock neither hastens nor delays the serial devices'
// due times.
Nanoseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Derives eight hex digits from the bus number alone, so a bus has the same id in each run.
// Multiplying by an odd constant modulo 2^32 maps different numbers to different results, and the
// xor keeps them apart, so no two buses share an id. Bus 0 gives "1c3b5a7d".
std::string parentIdOfBus(int bus)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(0x1c3b5a7du ^ (static_cast<unsigned>(bus) * 0x9E3779B1u)));
    return b;
}

// The last part packs the slot into the upper five bits and the function into the lower three:
// slot 5, function 0 is 0x28, so on bus 0 the id is "4&1c3b5a7d&0&28F0". Different slots of a bus
// therefore get different ids.
std::string instanceIdOf(int bus, int slot, int function)
{
    char b[48];
    std::snprintf(b, sizeof b, "4&%s&0&%02XF0", parentIdOfBus(bus).c_str(), (slot << 3 | function) & 0xFF);
    return b;
}

} // namespace

struct Machine::Impl {
    std::string source;
    std::filesystem::path baseDir;
    // Declared ahead of the devices and so destroyed after them: the CameraWire sources made in
    // resolveInput hold plain pointers to these cameras.
    std::map<std::string, std::unique_ptr<Camera>> cameras;
    // Everything that can feed a video input, by id: cameras' wires and switch outputs.
    std::map<std::string, std::shared_ptr<CrosspointSwitch>> crosspoints;
    // Relay boards, switches and those watchdogs that were given an id. Crosspoints are kept in
    // their own map, but the ids of both must differ.
    std::map<std::string, std::shared_ptr<I2cDevice>> i2cDevices;
    // For a switch's id, a function that yields its output k as a video source. It is filled
    // together with switchOutputCount, against which resolveInput checks k before the call.
    std::map<std::string, std::function<std::shared_ptr<VideoSource>(int)>> switchOutputs;
    std::map<std::string, int> switchOutputCount;
    // Owns the PCI functions. The three lists of plain pointers that follow are filled at the end
    // of build, after the sorting, and so share its bus order.
    std::vector<std::unique_ptr<PciFunction>> functions;
    std::vector<PciFunction*> functionList;
    std::vector<Bt878Chip*> chips;
    std::vector<SimpleCaptureFunction*> others;
    std::vector<std::unique_ptr<SerialDevice>> serial;
    std::vector<SerialDevice*> serialList;

    // Inputs to wire once every device exists.
    struct PendingInput {
        std::string at;
        json ref;
        std::function<void(std::shared_ptr<VideoSource>)> connect;
    };
    // Filled by queueInputs while the boards are read and emptied by build once they are wired.
    // The late wiring lets a board take its picture from a switch that sits on a board listed
    // after it.
    std::vector<PendingInput> pendingInputs;

    // Serial thread.
    std::thread serialThread;
    // The eventfd that ends serialLoop, or -1 while there is none.
    int stopFd = -1;
    std::atomic<bool> serialRunning{false};
    // The names of the registry values this machine wrote, kept so that stopSerial deletes those
    // and no others.
    std::vector<std::string> mappedPaths;

    // The thread has to be gone before the members are: it works on the serial devices, and
    // destroying a std::thread that is still joinable ends the process.
    ~Impl()
    {
        stopSerial();
    }

    // Also the undo for a startSerial that failed halfway, so the thread, the event and the
    // registry values are each tested before being taken down. The thread comes first, because it
    // uses the descriptors closed further down.
    void stopSerial()
    {
        if (serialThread.joinable()) {
            // An eventfd takes writes of eight bytes, and a non-zero count makes it readable,
            // which wakes the poll in serialLoop.
            uint64_t one = 1;
            (void)!::write(stopFd, &one, sizeof one);
            serialThread.join();
        }
        // Closed only after the join: the loop polls this descriptor, and its number could be
        // given to another file as soon as it is free.
        if (stopFd >= 0)
            ::close(stopFd);
        stopFd = -1;
        if (!mappedPaths.empty()) {
            try {
                if (auto key = reg::Key::open(kSerialCommKey))
                    for (auto& p : mappedPaths)
                        key->deleteValue(p);
            } catch (const std::exception&) {
                // The machine root may be gone already (end of a test); nothing to clean then.
            }
            mappedPaths.clear();
        }
        // The loop took the devices' descriptors once at its start, so the lines may be closed
        // only now that it has ended.
        for (auto& d : serial)
            d->closePty();
        serialRunning = false;
    }

    // How long the serial thread may wait for bytes before a device's time has come (poll's
    // timeout: -1 when no device waits for time).
    int serialWaitMs(Nanoseconds now) const
    {
        // The largest value stands for "no device waits"; any real due time is smaller and
        // replaces it.
        Nanoseconds due = std::numeric_limits<Nanoseconds>::max();
        for (auto& d : serial)
            due = std::min(due, d->nextTickAt());
        if (due == std::numeric_limits<Nanoseconds>::max())
            return -1;
        const Nanoseconds wait = std::max<Nanoseconds>(0, due - now);
        // Rounds up to whole milliseconds: 1,200,000 ns become 2 ms. Rounding down would wake the
        // loop before the time is due and have it spin with a timeout of 0. The cap of a minute
        // keeps the value within an int; waking early because of it merely computes the wait anew.
        return static_cast<int>(std::min<Nanoseconds>((wait + 999'999) / 1'000'000, 60'000));
    }

    // Waits on the devices' lines and the stop event; wakes only for bytes, a device's due time
    // or the stop.
    void serialLoop()
    {
        // Entry 0 is the stop event and entry i belongs to serial[i - 1], so the list of devices
        // must not change while the thread runs.
        std::vector<pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        for (auto& d : serial)
            fds.push_back({d->masterFd(), POLLIN, 0});
        for (;;) {
            // A poll interrupted by a signal need not write revents, and flags left from the round
            // before would be taken for new bytes or a stop.
            for (auto& f : fds)
                f.revents = 0;
            // The wait is worked out afresh in each round, because the handlers called further
            // down may have changed when a device is next due.
            int n = ::poll(fds.data(), fds.size(), serialWaitMs(steadyNow()));
            if (n < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            Nanoseconds now = steadyNow();
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN)
                    serial[i - 1]->onReadable(now);
            // Due times are looked at after every wake-up, not just after a timeout, so a steady
            // stream of bytes on one line does not hold up another device's tick.
            for (auto& d : serial)
                if (d->nextTickAt() <= now)
                    d->onTick(now);
        }
    }

    // ---- description ----

    std::shared_ptr<VideoSource> resolveInput(const Reader& r, const std::string& at, const json& ref)
    {
        // A null entry leaves its input without a source while the entries after it keep their
        // positions.
        if (ref.is_null())
            return nullptr;
        if (ref.is_string()) {
            auto it = cameras.find(ref.get<std::string>());
            if (it == cameras.end())
                r.fail(at, "names no camera: \"" + ref.get<std::string>() + "\"");
            // Each use makes a wire of its own to the shared camera, so one camera can feed
            // several inputs.
            return std::make_shared<CameraWire>(it->second.get());
        }
        if (ref.is_object()) {
            r.keys(ref, at, {"from", "output"});
            std::string from = r.string(ref, at, "from", std::nullopt);
            auto it = switchOutputs.find(from);
            if (it == switchOutputs.end())
                r.fail(at + "/from", "names no switch or switcher: \"" + from + "\"");
            // The output is required and counted from 0. An old-protocol switcher registers a
            // count of 1, so for it just output 0 passes; a four-output one accepts 0 to 3.
            int k = static_cast<int>(r.integer(ref, at, "output", 0, switchOutputCount[from] - 1));
            return it->second(k);
        }
        r.fail(at, "must be a camera id, {\"from\": switch id, \"output\": n} or null");
    }

    // A crosspoint's connections at the start: per output an input 0-23 or null.
    std::vector<int> connectedInputs(const Reader& r, const json& j, const std::string& at)
    {
        std::vector<int> out;
        // A missing list gives an empty vector and a short one gives as many entries as it has;
        // nothing is padded here.
        if (!r.has(j, "connected"))
            return out;
        const json& list = r.array(j["connected"], at + "/connected", CrosspointSwitch::kOutputs);
        for (size_t k = 0; k < list.size(); ++k) {
            const std::string place = at + "/connected/" + std::to_string(k);
            // -1 marks an output with no input connected. Unlike Reader::integer, this list takes
            // plain JSON integers, not hexadecimal strings.
            if (list[k].is_null())
                out.push_back(-1);
            else if (list[k].is_number_integer() && list[k].get<int64_t>() >= 0 && list[k].get<int64_t>() < 24)
                out.push_back(static_cast<int>(list[k].get<int64_t>()));
            else
                r.fail(place, "must be an input 0-23 or null");
        }
        return out;
    }

    // Input lists are wired after all devices exist; sources of switches are cameras only.
    std::vector<std::shared_ptr<VideoSource>> cameraInputs(const Reader& r, const json& j, const std::string& at,
                                                           size_t max)
    {
        // Resolves the references at once instead of queueing them, which works because build
        // reads the cameras before anything that calls this.
        std::vector<std::shared_ptr<VideoSource>> out;
        if (!r.has(j, "inputs"))
            return out;
        r.array(j["inputs"], at + "/inputs", max);
        for (size_t i = 0; i < j["inputs"].size(); ++i) {
            const json& ref = j["inputs"][i];
            std::string place = at + "/inputs/" + std::to_string(i);
            // A reference to another switch is refused here, since that switch may not have been
            // read yet. It also means that switches can't feed each other in a ring.
            if (!ref.is_null() && !ref.is_string())
                r.fail(place, "must be a camera id or null");
            out.push_back(resolveInput(r, place, ref));
        }
        return out;
    }

    // Registers the cameras by id. It must run before the serial and PCI sections, whose switches
    // look the ids up while they are being read.
    void readCameras(const Reader& r, const json& doc)
    {
        if (!r.has(doc, "cameras"))
            return;
        const json& list = r.array(doc["cameras"], "/cameras", 256);
        std::set<int> numbers;
        for (size_t i = 0; i < list.size(); ++i) {
            std::string at = "/cameras/" + std::to_string(i);
            const json& c = r.object(list[i], at);
            r.keys(c, at, {"id", "number", "phaseLines", "syncMv", "blackMv", "whiteMv", "burstMv", "noiseMv",
                           "bandwidthMHz", "cableLossDb", "image"});
            std::string id = r.string(c, at, "id", std::nullopt);
            if (cameras.count(id))
                r.fail(at + "/id", "camera id \"" + id + "\" is used twice");
            CameraSettings s;
            // Without a number a camera gets its position counted from 1, so the third entry
            // becomes 3.
            s.number = static_cast<int>(r.integer(c, at, "number", 0, 255, static_cast<int64_t>(i + 1)));
            s.phaseLines = static_cast<int>(r.integer(c, at, "phaseLines", 0, 624, 0));
            s.syncMv = r.number(c, at, "syncMv", 50, 600, 300);
            s.blackMv = r.number(c, at, "blackMv", -100, 300, 0);
            s.whiteMv = r.number(c, at, "whiteMv", 100, 1200, 700);
            // The two ranges overlap, black reaching up to 300 and white down to 100, so the range
            // checks alone would let white fall below black.
            if (s.whiteMv <= s.blackMv + 50)
                r.fail(at + "/whiteMv", "must lie at least 50 mV above blackMv");
            s.burstMv = r.number(c, at, "burstMv", 0, 800, 300);
            s.noiseMv = r.number(c, at, "noiseMv", 0, 200, 0);
            s.bandwidthMHz = r.number(c, at, "bandwidthMHz", 0.1, 20, 5);
            s.cableLossDb = r.number(c, at, "cableLossDb", 0, 40, 0);
            if (r.has(c, "image")) {
                std::filesystem::path p = r.string(c, at, "image", std::nullopt);
                // A relative image path starts from the description's folder, not from the
                // process's working directory. With no base folder given it is left as it is.
                if (p.is_relative() && !baseDir.empty())
                    p = baseDir / p;
                s.image = p.string();
            }
            // An exception from the constructor is turned into a DescriptionError at the image
            // key, so that callers of load meet one kind of refusal.
            try {
                cameras[id] = std::make_unique<Camera>(id, s);
            } catch (const std::exception& e) {
                r.fail(at + "/image", e.what());
            }
        }
    }

    void readSerial(const Reader& r, const json& doc)
    {
        if (!r.has(doc, "serial"))
            return;
        const json& list = r.array(doc["serial"], "/serial", 64);
        std::set<int> ports;
        for (size_t i = 0; i < list.size(); ++i) {
            std::string at = "/serial/" + std::to_string(i);
            const json& d = r.object(list[i], at);
            std::string type = r.string(d, at, "type", std::nullopt);
            int com = static_cast<int>(r.integer(d, at, "com", 1, 255));
            // insert reports false when the port number is already in the set. serialDevice relies
            // on the numbers being unique.
            if (!ports.insert(com).second)
                r.fail(at + "/com", "COM" + std::to_string(com) + " carries another device already");
            // Each type passes its own default rate. The range alone is not enough: 14400 lies
            // inside it but is not in the set, and is refused.
            auto baud = [&](int dflt) {
                int64_t b = r.integer(d, at, "baud", 1200, 115200, dflt);
                static const std::set<int64_t> rates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
                if (!rates.count(b))
                    r.fail(at + "/baud", "is not a standard rate");
                return static_cast<uint32_t>(b);
            };
            std::unique_ptr<SerialDevice> dev;
            if (type == "switcher-old" || type == "switcher-nx4") {
                bool old = type == "switcher-old";
                r.keys(d, at, {"type", "com", "baud", "id", "typeCode", "inputs", "oldKind"});
                std::string id = r.string(d, at, "id", std::nullopt);
                // At this point the map holds serial switchers alone, as the PCI section is read
                // later. That section's takeId in turn checks its ids against these.
                if (switchOutputs.count(id))
                    r.fail(at + "/id", "id \"" + id + "\" is used twice");
                // The accepted codes are 100 to 355 for the old protocol and 400 to 655 for the
                // other.
                int base = old ? 100 : 400;
                int code = static_cast<int>(r.integer(d, at, "typeCode", base, base + 255));
                auto inputs = cameraInputs(r, d, at, 32);
                std::unique_ptr<SerialSwitcher> sw;
                if (old)
                    sw = std::make_unique<OldProtocolSwitcher>(com, code, std::move(inputs), baud(9600));
                else
                    sw = std::make_unique<Nx4Switcher>(com, code, r.boolean(d, at, "oldKind", false), std::move(inputs),
                                                       baud(19200));
                // Ownership moves on through dev into the serial vector, but the object itself
                // stays where it is, so the plain pointer in the output function remains good as
                // long as the machine owns the device.
                SerialSwitcher* raw = sw.get();
                switchOutputs[id] = [raw](int k) { return raw->output(k); };
                switchOutputCount[id] = old ? 1 : 4;
                dev = std::move(sw);
            } else if (type == "digital-input") {
                r.keys(d, at, {"type", "com", "baud", "modules"});
                std::vector<int> modules;
                // The key must be there, yet an empty list passes and gives a board without
                // modules.
                if (!r.has(d, "modules"))
                    r.fail(at + "/modules", "is required");
                const json& m = r.array(d["modules"], at + "/modules", 4);
                for (size_t k = 0; k < m.size(); ++k) {
                    if (!m[k].is_number_integer())
                        r.fail(at + "/modules/" + std::to_string(k), "must be 0, 8, 9 or 11");
                    int kind = m[k].get<int>();
                    if (kind != 0 && kind != 8 && kind != 9 && kind != 11)
                        r.fail(at + "/modules/" + std::to_string(k), "must be 0, 8, 9 or 11");
                    modules.push_back(kind);
                }
                dev = std::make_unique<DigitalInputBoard>(com, modules, baud(19200));
            } else if (type == "watchdog") {
                r.keys(d, at, {"type", "com", "baud"});
                dev = std::make_unique<WatchdogBoard>(com, baud(19200));
            } else if (type == "ptz") {
                r.keys(d, at, {"type", "com", "baud", "protocol", "address"});
                int protocol = static_cast<int>(r.integer(d, at, "protocol", 1, 15));
                if (protocol == 12)
                    r.fail(at + "/protocol", "protocol 12 cameras are IP cameras, not serial devices");
                int address = static_cast<int>(r.integer(d, at, "address", 0, 255));
                dev = std::make_unique<PtzCamera>(com, protocol, address, baud(9600));
            } else {
                r.fail(at + "/type", "unknown serial device type \"" + type +
                                         "\" (switcher-old, switcher-nx4, digital-input, watchdog, ptz)");
            }
            // The pointer is taken before the move, which leaves dev empty. Both vectors keep the
            // order of the description.
            serialList.push_back(dev.get());
            serial.push_back(std::move(dev));
        }
    }

    // The I2C devices of one Bt878 chip's bus.
    void readI2c(const Reader& r, const json& chip, const std::string& at, I2cBus& bus)
    {
        if (!r.has(chip, "i2c"))
            return;
        const json& list = r.array(chip["i2c"], at + "/i2c", 16);
        for (size_t i = 0; i < list.size(); ++i) {
            std::string place = at + "/i2c/" + std::to_string(i);
            const json& d = r.object(list[i], place);
            std::string type = r.string(d, place, "type", std::nullopt);
            bool ack = r.boolean(d, place, "acknowledge", true);
            // Switches, crosspoints and other I2C devices share one set of ids, across the buses
            // of all boards and together with the serial switchers.
            auto takeId = [&]() {
                std::string id = r.string(d, place, "id", std::nullopt);
                if (switchOutputs.count(id) || i2cDevices.count(id) || crosspoints.count(id))
                    r.fail(place + "/id", "id \"" + id + "\" is used twice");
                return id;
            };
            if (type == "crosspoint") {
                r.keys(d, place, {"type", "id", "chips", "inputs", "connected", "acknowledge"});
                std::string id = takeId();
                int n = static_cast<int>(r.integer(d, place, "chips", 1, 4, 4));
                // A crosspoint that must not acknowledge is made with 0 chips, while the other
                // device types are told through setAcknowledge.
                auto sw = std::make_shared<CrosspointSwitch>(ack ? n : 0, cameraInputs(r, d, place, 24),
                                                             connectedInputs(r, d, place));
                for (auto& dev : sw->devices())
                    bus.attach(dev);
                crosspoints[id] = sw;
                // The function holds a share of the switch, so its outputs can be asked for
                // however the bus treats the device.
                switchOutputs[id] = [sw](int k) { return sw->output(k); };
                switchOutputCount[id] = CrosspointSwitch::kOutputs;
            } else if (type == "relay-board" || type == "switch") {
                r.keys(d, place, {"type", "id", "inputs", "acknowledge"});
                std::string id = takeId();
                std::shared_ptr<I2cDevice> dev;
                if (type == "relay-board") {
                    auto b = std::make_shared<RelayBoard>(cameraInputs(r, d, place, 64));
                    switchOutputs[id] = [b](int k) { return b->output(k); };
                    switchOutputCount[id] = 2;
                    dev = b;
                } else {
                    auto s = std::make_shared<VideoSwitch>(cameraInputs(r, d, place, 24));
                    switchOutputs[id] = [s](int k) { return s->output(k); };
                    switchOutputCount[id] = 8;
                    dev = s;
                }
                dev->setAcknowledge(ack);
                bus.attach(dev);
                i2cDevices[id] = dev;
            } else if (type == "watchdog") {
                r.keys(d, place, {"type", "id", "address", "timeoutMs", "acknowledge"});
                // A watchdog may go without an id. It is still attached to the bus, but i2cDevice
                // can't find it.
                std::string id = r.has(d, "id") ? takeId() : "";
                int address = static_cast<int>(r.integer(d, place, "address", 0, 254, I2cWatchdog::kAddress));
                // In an I2C address byte the lowest bit is the direction, read or write, so the
                // address itself is even: 0x54 passes and 0x55 is refused.
                if (address & 1)
                    r.fail(place + "/address", "must be an even (write) address");
                int64_t timeout = r.integer(d, place, "timeoutMs", 100, 3'600'000, 5000);
                // The description gives milliseconds and the device takes nanoseconds: the default
                // 5000 becomes 5,000,000,000, which is why the product is formed in 64 bits.
                auto w = std::make_shared<I2cWatchdog>(static_cast<uint8_t>(address), timeout * 1'000'000);
                w->setAcknowledge(ack);
                bus.attach(w);
                if (!id.empty())
                    i2cDevices[id] = w;
            } else {
                r.fail(place + "/type", "unknown I2C device type \"" + type +
                                            "\" (crosspoint, relay-board, switch, watchdog)");
            }
        }
        // Two devices answering one address would both pull the bus.
        std::set<uint8_t> seen;
        // Checked on the attached devices, not on the description, because the watchdog is the one
        // type whose entry names an address, and a crosspoint may attach several devices.
        for (auto& dev : bus.devices())
            if (!seen.insert(dev->address()).second)
                r.fail(at + "/i2c", "two devices share I2C address " + std::to_string(dev->address()));
    }

    // Checks the list's length now but leaves the references unresolved, storing each with its
    // place so that a later failure still names the right entry.
    void queueInputs(const Reader& r, const json& j, const std::string& at, int maxInputs,
                     std::function<void(int, std::shared_ptr<VideoSource>)> connect)
    {
        if (!r.has(j, "inputs"))
            return;
        const json& list = r.array(j["inputs"], at + "/inputs", static_cast<size_t>(maxInputs));
        // Both the index and the connect function are captured by value, since the queued calls
        // run after this one has returned.
        for (size_t i = 0; i < list.size(); ++i)
            pendingInputs.push_back({at + "/inputs/" + std::to_string(i), list[i],
                                     [connect, i](std::shared_ptr<VideoSource> s) { connect(static_cast<int>(i), s); }});
    }

    void readPci(const Reader& r, const json& doc)
    {
        if (!r.has(doc, "pci"))
            return;
        const json& list = r.array(doc["pci"], "/pci", 32);
        // Maps a bus and slot to the description entry that took it, so the message about a clash
        // can name the earlier board.
        std::map<std::pair<int, int>, std::string> places;
        std::map<int, std::string> quadBuses;
        std::set<int> buses;
        for (size_t i = 0; i < list.size(); ++i) {
            std::string at = "/pci/" + std::to_string(i);
            const json& b = r.object(list[i], at);
            std::string type = r.string(b, at, "type", std::nullopt);
            int bus = static_cast<int>(r.integer(b, at, "bus", 0, 255));
            int slot = static_cast<int>(r.integer(b, at, "slot", 0, 31));
            PciIdentity place;
            place.bus = static_cast<uint8_t>(bus);
            place.subsystemId = static_cast<uint16_t>(r.integer(b, at, "subsystem", 0, 0xFFFF, 0));
            place.subsystemVendorId = static_cast<uint16_t>(r.integer(b, at, "subsystemVendor", 0, 0xFFFF, 0));
            bool quad = type == "bt878-quad";
            int count = quad ? 4 : 1;
            // A four-chip board fills consecutive slots, so it can start at slot 28 at the latest
            // (28 to 31); 29 + 4 exceeds 32 and is refused.
            if (slot + count > 32)
                r.fail(at + "/slot", "leaves no room for the board's " + std::to_string(count) + " chips");
            // The two halves cover both orders in the description: a board placed on a bus that a
            // four-chip board already holds, and a four-chip board placed on a bus already in use.
            if (quadBuses.count(bus) || (quad && buses.count(bus)))
                r.fail(at + "/bus", "a four-chip board has a bus of its own (its bridge's)");
            // emplace leaves an existing entry untouched, so after a clash the map still names the
            // first holder. A four-chip board at slot 4 claims 4, 5, 6 and 7.
            for (int k = 0; k < count; ++k)
                if (!places.emplace(std::make_pair(bus, slot + k), at).second)
                    r.fail(at + "/slot", "bus " + std::to_string(bus) + " slot " + std::to_string(slot + k) +
                                             " is taken by " + places[{bus, slot + k}]);
            buses.insert(bus);
            if (quad)
                quadBuses[bus] = at;

            if (type == "bt878" || quad) {
                if (quad)
                    r.keys(b, at, {"type", "bus", "slot", "subsystem", "subsystemVendor", "chips"});
                else
                    r.keys(b, at, {"type", "bus", "slot", "subsystem", "subsystemVendor", "inputs", "i2c"});
                // Lets one loop build both kinds. On a single-chip board the board's own entry
                // serves as the chip's description; on a four-chip board each item of "chips"
                // does. The pointers lead into the document, which outlives the loop.
                std::vector<std::pair<const json*, std::string>> chipDescs;
                if (quad) {
                    if (!r.has(b, "chips"))
                        r.fail(at + "/chips", "is required (four chips)");
                    const json& chipsJ = r.array(b["chips"], at + "/chips", 4);
                    if (chipsJ.size() != 4)
                        r.fail(at + "/chips", "must list exactly four chips");
                    for (size_t k = 0; k < 4; ++k) {
                        std::string cat = at + "/chips/" + std::to_string(k);
                        r.object(chipsJ[k], cat);
                        r.keys(chipsJ[k], cat, {"inputs", "i2c"});
                        chipDescs.push_back({&chipsJ[k], cat});
                    }
                } else {
                    chipDescs.push_back({&b, at});
                }
                for (size_t k = 0; k < chipDescs.size(); ++k) {
                    Bt878Chip::Config cfg;
                    cfg.identity = place;
                    // The chips of one board share the bus and the subsystem ids and differ in
                    // slot, from which the instance id is derived too.
                    cfg.identity.slot = static_cast<uint8_t>(slot + k);
                    cfg.instanceId = instanceIdOf(bus, slot + static_cast<int>(k), 0);
                    cfg.fourChipBoard = quad;
                    auto chip = std::make_unique<Bt878Chip>(cfg);
                    // Taken before the chip moves into the functions vector. The vector moves the
                    // owning pointers, not the chips, so this one survives both growth and
                    // sorting.
                    Bt878Chip* raw = chip.get();
                    // The I2C devices are made right away, so their outputs are registered by the
                    // time the queued inputs are resolved.
                    readI2c(r, *chipDescs[k].first, chipDescs[k].second, raw->i2cBus());
                    queueInputs(r, *chipDescs[k].first, chipDescs[k].second, 4,
                                [raw](int in, std::shared_ptr<VideoSource> s) { raw->setInput(in, std::move(s)); });
                    functions.push_back(std::move(chip));
                }
            } else if (type == "saa7134" || type == "tw6801" || type == "saa7134-pcmcia") {
                bool card = type == "saa7134-pcmcia";
                // Only the card has an I2C bus here, so for the other two types an "i2c" key is
                // refused as unknown.
                if (card)
                    r.keys(b, at, {"type", "bus", "slot", "subsystem", "subsystemVendor", "inputs", "i2c"});
                else
                    r.keys(b, at, {"type", "bus", "slot", "subsystem", "subsystemVendor", "inputs"});
                place.slot = static_cast<uint8_t>(slot);
                std::unique_ptr<SimpleCaptureFunction> f;
                if (card) {
                    auto c = std::make_unique<Saa7134Card>(place, instanceIdOf(bus, slot, 0));
                    readI2c(r, b, at, c->i2cBus());
                    f = std::move(c);
                } else {
                    auto kind = type == "tw6801" ? SimpleCaptureFunction::Kind::Tw6801 : SimpleCaptureFunction::Kind::Saa7134;
                    f = std::make_unique<SimpleCaptureFunction>(kind, place, instanceIdOf(bus, slot, 0));
                }
                SimpleCaptureFunction* raw = f.get();
                // The function itself says how many inputs it has, and a longer list in the
                // description is refused.
                queueInputs(r, b, at, raw->inputCount(),
                            [raw](int in, std::shared_ptr<VideoSource> s) { raw->setInput(in, std::move(s)); });
                functions.push_back(std::move(f));
            } else {
                r.fail(at + "/type", "unknown board type \"" + type +
                                         "\" (bt878, bt878-quad, saa7134, tw6801, saa7134-pcmcia)");
            }
        }
    }

    void build(const json& doc)
    {
        Reader r(source);
        r.object(doc, "");
        // "comment" is accepted but never read; it gives authors a place for notes, as JSON has
        // none.
        r.keys(doc, "", {"cameras", "pci", "serial", "comment"});
        // The order matters: both sections that follow resolve camera ids while reading, and the
        // PCI section checks its device ids against those of the serial switchers.
        readCameras(r, doc);
        readSerial(r, doc);
        readPci(r, doc);
        // By now the switches on the boards and serial lines are all registered, whichever place
        // they had in the description.
        for (auto& p : pendingInputs)
            p.connect(resolveInput(r, p.at, p.ref));
        pendingInputs.clear();
        // Brings the functions into bus order whatever the order of the description;
        // writePnpEntries numbers the chips by it. The owning pointers are moved, not the objects,
        // so the plain pointers captured earlier stay good.
        std::stable_sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) {
            const PciIdentity &x = a->identity(), &y = b->identity();
            return std::tie(x.bus, x.slot, x.function) < std::tie(y.bus, y.slot, y.function);
        });
        for (auto& f : functions) {
            functionList.push_back(f.get());
            if (auto* c = dynamic_cast<Bt878Chip*>(f.get()))
                chips.push_back(c);
            else if (auto* o = dynamic_cast<SimpleCaptureFunction*>(f.get()))
                others.push_back(o);
        }
    }
};

namespace {

json parsedDescription(const std::filesystem::path& file, const std::string& text)
{
    // Turns the library's exception into a DescriptionError with an empty pointer, as text that
    // doesn't parse has no place inside a document to name.
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        throw DescriptionError(file.string(), "", std::string("is not valid JSON: ") + e.what());
    }
}

} // namespace

std::unique_ptr<Machine> Machine::load(const std::filesystem::path& file)
{
    std::vector<uint8_t> text;
    try {
        text = readBoundedFile(file.string(), kMaxDescriptionBytes, "machine description");
    } catch (const std::runtime_error& e) {
        throw DescriptionError(file.string(), "", std::string("cannot be read: ") + e.what());
    }
    // The file's own folder becomes the base for relative image paths.
    return fromJson(parsedDescription(file, std::string(text.begin(), text.end())), file.string(),
                    file.parent_path());
}

// Returns nullptr when there is no description installed, which is not an error. One that is there
// but can't be opened, read or parsed throws a DescriptionError.
std::unique_ptr<Machine> Machine::loadInstalled()
{
    constexpr const char* kName = "machine.json";
    bool missing = false;
    const auto folder = os::RootFolder::open("hardware", false, &missing);
    // Saved at once, because building the path on the next line may change errno.
    const int folderError = errno;
    const std::filesystem::path file = os::machineRoot() / "hardware" / kName;
    if (!folder && missing)
        return nullptr;
    if (!folder)
        throw DescriptionError(file.string(), "", "cannot be read: " + os::whyNotOpened(folderError));
    struct stat st {};
    // Without following links, a link of this name counts as present even if it leads nowhere, and
    // so is not mistaken for a missing file. Errors other than ENOENT fall through to the read,
    // whose own failure is then reported.
    if (::fstatat(folder->fd(), kName, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return nullptr;
    const auto text = folder->readFile(kName, size_t(kMaxDescriptionBytes));
    if (!text)
        throw DescriptionError(file.string(), "",
                               errno == EFBIG ? "cannot be read: larger than " +
                                                    std::to_string(kMaxDescriptionBytes >> 20) + " MB"
                                              : "cannot be read: " + os::whyNotOpened(errno));
    return fromJson(parsedDescription(file, *text), file.string(), folder->path());
}

namespace {

// Changes just the letters a to z, so the result does not depend on the locale. It is needed
// because parentIdOfBus writes lower-case hex: "1c3b5a7d" becomes "1C3B5A7D".
std::string upperAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// One version of the installed description: the machine root, and the file as it stood.
struct DescriptionVersion {
    // Part of the version, because two roots that both lack the file would otherwise compare
    // equal.
    std::filesystem::path root;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    // The change time is kept as well, since a program can set the modification time back but not
    // this one.
    timespec mtime{}, ctime{};

    bool operator==(const DescriptionVersion& o) const
    {
        // timespec has no comparison of its own, hence the fields one by one.
        return root == o.root && exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// The version of the file there is now; nullopt when it cannot be looked at (a link on the way),
// which is read (and refused) every time.
std::optional<DescriptionVersion> installedVersion()
{
    DescriptionVersion v;
    try {
        v.root = os::machineRoot();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    bool missing = false;
    const auto folder = os::RootFolder::open("hardware", false, &missing);
    // A missing folder, like a missing file further down, gives a version with exists false. It
    // compares equal the next time, so "nothing installed" is remembered too.
    if (!folder)
        return missing ? std::optional(v) : std::nullopt;
    struct stat st {};
    if (::fstatat(folder->fd(), "machine.json", &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::optional(v) : std::nullopt;
    v.exists = true;
    v.dev = st.st_dev;
    v.ino = st.st_ino;
    v.size = st.st_size;
    v.mtime = st.st_mtim;
    v.ctime = st.st_ctim;
    return v;
}

} // namespace

// Keeps the ids of the installed description, or its refusal, and builds the machine anew only
// when the file's version has changed. The machine is dropped after its ids are copied out.
std::vector<Machine::FunctionIds> Machine::installedFunctionIds()
{
    static std::mutex mutex;
    static std::optional<DescriptionVersion> version;
    static std::vector<FunctionIds> ids;
    static std::optional<DescriptionError> refusal;
    // Held through the loading as well, so that threads asking at the same time don't build the
    // machine twice and don't see a half-filled list.
    std::lock_guard lock(mutex);
    // Taken before the load. If the file is replaced in between, the stored version is older than
    // the content and the next call loads again; taken afterwards, it could tie old content to the
    // new version.
    const auto now = installedVersion();
    // An unknown version matches nothing, not even an earlier unknown one, so the description is
    // then loaded on each call.
    if (!now || !version || !(*now == *version)) {
        ids.clear();
        refusal.reset();
        try {
            const auto machine = loadInstalled();
            // With nothing installed the loop runs over an empty list and the ids stay empty.
            for (const PciFunction* f : machine ? machine->pciFunctions() : std::vector<PciFunction*>{})
                ids.push_back({upperAscii(f->hardwareId()), upperAscii(f->instanceId())});
        } catch (const DescriptionError& e) {
            refusal = e;
        }
        version = now;
    }
    // The same refusal is thrown to later callers without reading the file again, until its
    // version changes.
    if (refusal)
        throw *refusal;
    return ids;
}

// Builds the devices but starts no thread; that is left to startSerial. If build throws, impl is
// released on the way out and no Machine comes into being.
std::unique_ptr<Machine> Machine::fromJson(const json& doc, const std::string& source,
                                           const std::filesystem::path& baseDir)
{
    auto impl = std::make_unique<Impl>();
    impl->source = source;
    impl->baseDir = baseDir;
    impl->build(doc);
    return std::unique_ptr<Machine>(new Machine(std::move(impl)));
}

Machine::Machine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete: deleting it through the unique_ptr needs its full
// definition.
Machine::~Machine() = default;

const std::vector<PciFunction*>& Machine::pciFunctions() const { return impl_->functionList; }
const std::vector<Bt878Chip*>& Machine::bt878Chips() const { return impl_->chips; }
const std::vector<SimpleCaptureFunction*>& Machine::otherBoards() const { return impl_->others; }

Camera* Machine::camera(const std::string& id) const
{
    auto it = impl_->cameras.find(id);
    return it == impl_->cameras.end() ? nullptr : it->second.get();
}

CrosspointSwitch* Machine::crosspoint(const std::string& id) const
{
    auto it = impl_->crosspoints.find(id);
    return it == impl_->crosspoints.end() ? nullptr : it->second.get();
}

// Gives nullptr for an unknown id, and likewise for a crosspoint, which crosspoint() finds, or a
// watchdog without an id.
I2cDevice* Machine::i2cDevice(const std::string& id) const
{
    auto it = impl_->i2cDevices.find(id);
    return it == impl_->i2cDevices.end() ? nullptr : it->second.get();
}

// readSerial refuses a port number used twice, so the first match is the only one.
SerialDevice* Machine::serialDevice(int comPort) const
{
    for (auto* d : impl_->serialList)
        if (d->comPort() == comPort)
            return d;
    return nullptr;
}

const std::vector<SerialDevice*>& Machine::serialDevices() const { return impl_->serialList; }

// Opens the lines, makes the stop event, publishes the ports and then starts the thread; a call
// while it is running does nothing. If a step throws, stopSerial undoes the earlier ones and the
// exception goes on to the caller.
void Machine::startSerial()
{
    Impl& m = *impl_;
    if (m.serialRunning)
        return;
    try {
        // Must come first: the registry entries need the paths, and the thread reads each device's
        // descriptor once, at its start.
        for (auto& d : m.serial)
            d->openPty();
        m.stopFd = eventfd(0, EFD_CLOEXEC);
        if (m.stopFd < 0)
            throw std::runtime_error("eventfd failed");
        if (!m.serial.empty()) {
            reg::Key key = reg::Key::create(kSerialCommKey);
            // Entries of these COM ports left by an earlier machine (another process, or one that
            // ended without cleaning up) would make a port ambiguous: the running machine wins.
            std::set<std::string> ours;
            for (auto& d : m.serial)
                ours.insert("COM" + std::to_string(d->comPort()));
            // Matched by the data, the port name, and not by the value's name, since an earlier
            // machine's pseudo-terminals may have had other paths.
            for (const reg::Value& v : key.values())
                if (v.type == reg::REG_SZ && ours.count(v.asString()))
                    key.deleteValue(v.name);
            std::vector<reg::Value> values;
            for (auto& d : m.serial) {
                values.push_back(reg::Value::string(d->ptyPath(), "COM" + std::to_string(d->comPort())));
                // Noted before the values are written, so that the clean-up also covers a write
                // that fails partway.
                m.mappedPaths.push_back(d->ptyPath());
            }
            key.setValues(values);
        }
        // Runs even when the description has no serial devices; it then just waits for the stop
        // event. The reference it holds stays good because Impl's destructor joins the thread.
        m.serialThread = std::thread([&m] { m.serialLoop(); });
        // Named, so that a look at the process (or a test that holds it up) finds the devices' thread.
        pthread_setname_np(m.serialThread.native_handle(), "zel-serial-dev");
        m.serialRunning = true;
    } catch (...) {
        m.stopSerial();
        throw;
    }
}

void Machine::stopSerial() { impl_->stopSerial(); }

std::vector<SerialPortEntry> Machine::serialPorts() const
{
    std::vector<SerialPortEntry> out;
    for (auto* d : impl_->serialList)
        out.push_back({d->comPort(), d->ptyPath()});
    return out;
}

// Each PCI function gets a key under Enum\PCI. Bt878 chips get a class instance and an entry in
// the service's list besides, which other boards do not.
void Machine::writePnpEntries() const
{
    // Windows numbers the class instances in the order it enumerates the devices (bus order), and
    // the driver service lists its devices the same way.
    reg::Key enumPci = reg::Key::create("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\PCI");
    reg::Key classKey = reg::Key::create(std::string("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\") +
                                         kMediaClass);
    std::vector<reg::Value> serviceEnum;
    // Counts Bt878 chips alone. With another board between two chips on the bus, the chips still
    // get 0 and 1.
    int n = 0;
    for (PciFunction* f : impl_->functionList) {
        bool bt = dynamic_cast<Bt878Chip*>(f) != nullptr;
        std::string hw = f->hardwareId();
        reg::Key dev = enumPci.createSubKey(hw + "\\" + f->instanceId());
        // The hardware ids run from the exact one, with its revision, to the one cut off before
        // "&REV_". Without that part find gives npos and substr keeps the whole id.
        std::vector<reg::Value> values = {
            reg::Value::multiString("HardwareID", {"PCI\\" + hw, "PCI\\" + hw.substr(0, hw.find("&REV_"))}),
            reg::Value::string("ClassGUID", kMediaClass),
            reg::Value::string("Class", "MEDIA"),
            reg::Value::string("DeviceDesc", bt ? "Bt878 Video Capture" : "Video Capture"),
            reg::Value::string("LocationInformation", "PCI bus " + std::to_string(f->identity().bus) + ", device " +
                                                          std::to_string(f->identity().slot) + ", function " +
                                                          std::to_string(f->identity().function)),
        };
        if (bt) {
            char driver[64];
            std::snprintf(driver, sizeof driver, "%s\\%04d", kMediaClass, n);
            values.push_back(reg::Value::string("Driver", driver));
            values.push_back(reg::Value::string("Service", "Bt878cap"));
            // Cuts the class name and the backslash off the driver string, leaving the four-digit
            // instance, such as "0000", as the subkey. The Driver value and this key thus agree.
            classKey.createSubKey(std::string(driver).substr(std::string(kMediaClass).size() + 1))
                .writeString("DriverDesc", "Bt878 Video Capture");
            serviceEnum.push_back(reg::Value::string(std::to_string(n), "PCI\\" + hw + "\\" + f->instanceId()));
            ++n;
        }
        dev.setValues(values);
    }
    // Without a Bt878 chip the service's Enum key isn't touched. With four, the entries are "0" to
    // "3" and both counters are 4.
    if (n > 0) {
        serviceEnum.push_back(reg::Value::dword("Count", static_cast<uint32_t>(n)));
        serviceEnum.push_back(reg::Value::dword("NextInstance", static_cast<uint32_t>(n)));
        reg::Key::create("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Bt878cap\\Enum").setValues(serviceEnum);
    }
}

// Moves the PCI functions to the caller's time, in bus order. Serial devices are left out, as
// their own thread runs them by the steady clock.
void Machine::advanceTo(Nanoseconds now)
{
    for (PciFunction* f : impl_->functionList)
        f->advanceTo(now);
}

} // namespace zel::hw
