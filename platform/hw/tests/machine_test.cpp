/*
 * Checks how a machine description in JSON becomes a Machine and how a bad one is refused.
 * Descriptions enter as text, through a file path or from the installed place. A refusal comes out
 * as a DescriptionError whose file, JSON pointer and reason are compared with what is expected.
 * Good descriptions are followed further, into chip registers, serial devices and the registry
 * entries written for the boards. Tests that touch files work under a ScopedMachineRoot, and two
 * of them watch a FIFO through inotify to prove that a refusal came without opening it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/hw/bt878_chip.h"
#include "platform/hw/machine.h"
#include "platform/hw/other_boards.h"
#include "platform/hw/serial_devices.h"
#include "platform/hw/test_pattern.h"
#include <set>
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel::hw;
namespace fs = std::filesystem;

namespace {

struct ErrorCase {
    const char* text;
    // A JSON pointer to the offending value, empty when the document as a whole is at fault.
    const char* pointer;
    const char* reason; // a part of the reason
};

// Catches nothing but DescriptionError, so the text has to be well-formed JSON: a parse error
// would leave through here and end the test.
DescriptionError errorOf(const std::string& text)
{
    try {
        Machine::fromJson(nlohmann::json::parse(text), "m.json");
    } catch (const DescriptionError& e) {
        return e;
    }
    // The text was taken as valid. The failure is recorded without ending the test, and an empty
    // error goes back so that the caller's loop can go on to its next case.
    ADD_FAILURE() << "accepted: " << text;
    return DescriptionError("", "", "");
}

} // namespace

TEST(MachineDescription, BadDescriptionsNameFilePlaceAndReason)
{
    // Each text is meant to break one rule, with the rest of it valid, so that the pointer shows
    // which check spoke. In the duplicate-slot case the second board is blamed and the reason
    // names the first.
    const ErrorCase cases[] = {
        {R"([])", "", "must be an object"},
        {R"({"pcii": []})", "/pcii", "unknown key"},
        {R"({"pci": [{"type": "bt879", "bus": 0, "slot": 0}]})", "/pci/0/type", "unknown board type"},
        {R"({"pci": [{"type": "bt878", "slot": 0}]})", "/pci/0/bus", "is required"},
        {R"({"pci": [{"type": "bt878", "bus": 0, "slot": 32}]})", "/pci/0/slot", "between 0 and 31"},
        {R"({"pci": [{"type": "bt878", "bus": 0, "slot": 1}, {"type": "bt878", "bus": 0, "slot": 1}]})",
         "/pci/1/slot", "is taken by /pci/0"},
        {R"({"pci": [{"type": "bt878-quad", "bus": 2, "slot": 0, "chips": [{}, {}, {}]}]})", "/pci/0/chips",
         "exactly four"},
        {R"({"pci": [{"type": "bt878", "bus": 0, "slot": 1, "inputs": ["nobody"]}]})", "/pci/0/inputs/0",
         "names no camera"},
        {R"({"pci": [{"type": "bt878", "bus": 0, "slot": 1, "inputs": [1, 2, 3, 4, 5]}]})", "/pci/0/inputs",
         "at most 4"},
        {R"({"cameras": [{"id": "a"}], "pci": [{"type": "bt878", "bus": 0, "slot": 1,
             "inputs": [{"from": "xp", "output": 0}]}]})",
         "/pci/0/inputs/0/from", "names no switch"},
        {R"({"cameras": [{"id": "a"}], "pci": [{"type": "bt878", "bus": 0, "slot": 1,
             "i2c": [{"type": "crosspoint", "id": "xp"}], "inputs": [{"from": "xp", "output": 8}]}]})",
         "/pci/0/inputs/0/output", "between 0 and 7"},
        {R"({"pci": [{"type": "bt878", "bus": 0, "slot": 1,
             "i2c": [{"type": "crosspoint", "id": "xp", "connected": [null, 24]}]}]})",
         "/pci/0/i2c/0/connected/1", "input 0-23 or null"},
        {R"({"cameras": [{"id": "a"}, {"id": "a"}]})", "/cameras/1/id", "used twice"},
        {R"({"cameras": [{"id": "a", "phaseLines": 625}]})", "/cameras/0/phaseLines", "between 0 and 624"},
        {R"({"cameras": [{"id": "a", "blackMv": 300, "whiteMv": 310}]})", "/cameras/0/whiteMv", "above blackMv"},
        {R"({"cameras": [{"id": "a", "noiseMv": "loud"}]})", "/cameras/0/noiseMv", "must be a number"},
        {R"({"cameras": [{"id": "a", "image": "missing.bmp"}]})", "/cameras/0/image", "cannot open"},
        {R"({"serial": [{"type": "ptz", "com": 3, "protocol": 12, "address": 1}]})", "/serial/0/protocol",
         "IP cameras"},
        {R"({"serial": [{"type": "watchdog", "com": 3}, {"type": "ptz", "com": 3, "protocol": 3, "address": 1}]})",
         "/serial/1/com", "carries another device"},
        {R"({"serial": [{"type": "watchdog", "com": 3, "baud": 12345}]})", "/serial/0/baud", "standard rate"},
        {R"({"serial": [{"type": "digital-input", "com": 3, "modules": [11, 7]}]})", "/serial/0/modules/1",
         "0, 8, 9 or 11"},
        {R"({"serial": [{"type": "switcher-old", "com": 3, "id": "s", "typeCode": 400}]})", "/serial/0/typeCode",
         "between 100 and 355"},
        {R"({"pci": [{"type": "bt878", "bus": 0, "slot": 1, "i2c": [{"type": "watchdog", "address": 161}]}]})",
         "/pci/0/i2c/0/address", "even"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        DescriptionError e = errorOf(c.text);
        EXPECT_EQ(e.file(), "m.json");
        EXPECT_EQ(e.pointer(), c.pointer);
        EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
        // The full message joins file and place. For the text [] the pointer is empty and "m.json:
        // (document)" is looked for; for the key pcii it is "m.json: /pcii".
        EXPECT_NE(std::string(e.what()).find(std::string("m.json: ") + (*c.pointer ? c.pointer : "(document)")),
                  std::string::npos);
    }
}

TEST(MachineDescription, FileErrorsNameTheFile)
{
    zel::os::ScopedMachineRoot root;
    fs::path bad = root.path() / "bad.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // loaded. It stops inside the array, which makes it a syntax error and not a wrong value.
    std::ofstream(bad) << "{ \"pci\": [ ";
    try {
        Machine::load(bad);
        FAIL();
    } catch (const DescriptionError& e) {
        EXPECT_EQ(e.file(), bad.string());
        EXPECT_NE(e.reason().find("not valid JSON"), std::string::npos);
    }
    // A file that does not exist must give the same exception type as one with bad contents, so
    // callers need a single handler.
    EXPECT_THROW(Machine::load(root.path() / "none.json"), DescriptionError);
}

// A machine description that is a link, a FIFO, a device or a folder is refused, naming it and
// without hanging, and a FIFO is not opened (its writer would be let go).
TEST(MachineDescription, OnlyARegularFileIsRead)
{
    zel::os::ScopedMachineRoot root;
    const fs::path fifo = root.path() / "machine.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path real = root.path() / "real.json", link = root.path() / "link.json";
    std::ofstream(real) << "{}";
    fs::create_symlink(real, link);
    // The link's target loads by its own name, so the refusal further down can come from nothing
    // but the link.
    ASSERT_NO_THROW(Machine::load(real));
    // Non-blocking, because the expected outcome is an empty queue: a blocking read at the end
    // would wait forever when the test succeeds. The watch has to be in place before the first
    // load, or an open would go unseen.
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(opens, fifo.c_str(), IN_OPEN), 0);
    // Reading the FIFO would block with no writer, and /dev/zero has no end, so a loader that
    // tried to read either would hang here instead of failing.
    for (const fs::path& file : {fifo, link, fs::path("/dev/zero"), root.path()}) {
        try {
            Machine::load(file);
            ADD_FAILURE() << file;
        } catch (const DescriptionError& e) {
            EXPECT_EQ(e.file(), file.string());
            EXPECT_NE(e.reason().find(file.string() + " is not a regular file"), std::string::npos) << e.reason();
        }
    }
    inotify_event event{};
    EXPECT_LT(::read(opens, &event, sizeof event), 0) << "the FIFO was opened"; // no names on a file's watch
    ::close(opens);
}

TEST(MachineDescription, DefaultMachineLoads)
{
    fs::path file = fs::path(ZEL_SOURCE_DIR) / "machines" / "default.json";
    auto m = Machine::load(file);
    // A four-chip and a single-chip Bt878 board: five chips, in bus order.
    ASSERT_EQ(m->bt878Chips().size(), 5u);
    // Tallies over the chips: those that look like part of a four-chip board, the inputs tried,
    // and the inputs that showed a camera.
    int fourChip = 0, withCamera = 0, inputs = 0;
    for (Bt878Chip* chip : m->bt878Chips()) {
        chip->write16(0x118, 0x40);
        chip->write8(0x200, 0x40);
        // Bit 6 was written as 0x40, but bit 5 was not, so a reading with both set (0x60) has bit
        // 5 from the chip itself. That tells the four chips of one board from the fifth.
        fourChip += (chip->read8(0x200) & 0x60) == 0x60;
        // The four values differ in bits 5 and 6 alone, which run through their four combinations,
        // so each input of the chip is selected once.
        for (int in : {0x5B, 0x7B, 0x3B, 0x1B}) {
            chip->write8(0x004, in);
            ++inputs;
            withCamera += chip->selectedCamera() != nullptr;
        }
    }
    EXPECT_EQ(fourChip, 4);
    // Five chips with four inputs make 20, so between 11 and 19 of them must show a camera.
    EXPECT_GT(withCamera, inputs / 2);
    EXPECT_LT(withCamera, inputs) << "one input is left empty";
    // A set folds devices of the same kind into one entry, which is why the ptz cameras are
    // counted separately below.
    std::set<std::string> kinds;
    for (SerialDevice* d : m->serialDevices())
        kinds.insert(d->kind());
    EXPECT_EQ(kinds, (std::set<std::string>{"switcher-old", "switcher-nx4", "digital-input", "watchdog", "ptz"}));
    int ptz = 0;
    for (SerialDevice* d : m->serialDevices())
        ptz += d->kind() == "ptz";
    EXPECT_EQ(ptz, 2);
    bool crosspoint = false;
    for (Bt878Chip* chip : m->bt878Chips())
        for (auto& d : chip->i2cBus().devices())
            crosspoint |= d->address() == 0x90;
    EXPECT_TRUE(crosspoint);
    // The single-chip board's input 0 is the crosspoint's output 0, left on the crosspoint's first
    // camera; the other outputs show nothing until they are switched.
    Bt878Chip* single = m->bt878Chips().back();
    // The chips come in bus order and the single-chip board is last. The loop above left its input
    // selection at 0x1B, so input 0 has to be selected again.
    single->write8(0x004, 0x5B);
    ASSERT_NE(single->selectedCamera(), nullptr);
    EXPECT_EQ(single->selectedCamera()->id(), "xp1");
    EXPECT_EQ(m->crosspoint("xp")->connectedInput(0), 0);
    // -1 stands for an output with no input connected.
    EXPECT_EQ(m->crosspoint("xp")->connectedInput(1), -1);
}

// The boards are listed out of bus order on purpose, bus 4 before bus 1, so entries written in the
// order of the description would fail the checks on subsys and prefixes.
TEST(MachinePnp, EntriesGroupTheChipsOfABoard)
{
    zel::os::ScopedMachineRoot root;
    auto m = Machine::fromJson(nlohmann::json::parse(R"({"pci": [
        {"type": "bt878-quad", "bus": 4, "slot": 0, "subsystem": "0x1440", "chips": [{}, {}, {}, {}]},
        {"type": "bt878", "bus": 1, "slot": 6, "subsystem": "0x0001"},
        {"type": "saa7134", "bus": 1, "slot": 9} ]})"),
                               "t");
    m->writePnpEntries();
    auto service = zel::reg::Key::open("HKLM\\System\\CurrentControlSet\\Services\\Bt878cap\\Enum");
    ASSERT_TRUE(service);
    // Four chips of the quad board and one of the single board. The saa7134 board is in the
    // description too but must not be counted under this service.
    EXPECT_EQ(service->readDword("Count"), 5u);
    std::vector<std::string> prefixes, subsys;
    std::vector<int> instance;
    for (int p = 0; p < 5; ++p) {
        auto path = service->readString(std::to_string(p));
        ASSERT_TRUE(path);
        ASSERT_EQ(path->substr(0, 4), "PCI\\");
        // Drops the four characters of "PCI\"; the rest is both the key's path under Enum\PCI and
        // the string whose fixed positions are checked below.
        std::string x = path->substr(4);
        auto dev = zel::reg::Key::open("HKLM\\System\\CurrentControlSet\\Enum\\PCI\\" + x);
        ASSERT_TRUE(dev) << x;
        // A missing value becomes an empty string, so the size check stops the test before substr
        // is given a position before the start.
        std::string driver = dev->readString("Driver").value_or("");
        ASSERT_GE(driver.size(), 4u);
        // The last four characters are a decimal number, so an ending of 0003 gives 3. The numbers
        // must follow the order of the service's entries, 0 to 4.
        instance.push_back(std::stoi(driver.substr(driver.size() - 4)));
        // 41 characters of hardware id and 12 of the instance part are needed for the substrings
        // below.
        ASSERT_GE(x.size(), 53u);
        EXPECT_EQ(x[40], '\\') << "the 41-character hardware id ends with the backslash";
        prefixes.push_back(x.substr(41, 12));
        // Position 24 is the underscore after SUBSYS, so this takes it and the first three digits:
        // subsystem 0x1440 gives _144 and 0x0001 gives _000.
        subsys.push_back(x.substr(24, 4));
    }
    EXPECT_EQ(instance, (std::vector<int>{0, 1, 2, 3, 4}));
    // Bus order: the single-chip board (bus 1) first, then the four chips sharing their prefix.
    EXPECT_EQ(subsys[0], "_000");
    for (int q = 1; q < 5; ++q) {
        EXPECT_EQ(prefixes[q], prefixes[1]);
        EXPECT_EQ(subsys[q], "_144");
    }
    EXPECT_NE(prefixes[0], prefixes[1]);
}

namespace {
// A 24-bit BMP of width 2 and the given height field, with pixel rows for |height| up to 2.
fs::path writeBmp(const fs::path& dir, int32_t height)
{
    // 54 bytes of headers, then two rows. A row of two pixels takes 6 bytes and is padded to a
    // multiple of four, hence 8. The 0x80 fill is also left in header fields not set below, so a
    // field that matters has to be written in full, high bytes included.
    std::vector<uint8_t> b(54 + 2 * 8, 0x80);
    // BMP header fields are little-endian, so the lowest byte goes first whatever the host's byte
    // order.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    // The field is signed, and a negative height means that the top row is stored first. -2 is
    // written as FE FF FF FF.
    put32(22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[27] = 0;
    b[28] = 24;
    b[29] = 0;
    put32(30, 0);
    // The height is part of the name, so pictures made in one folder do not overwrite each other.
    const fs::path file = dir / ("h" + std::to_string(height) + ".bmp");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return file;
}
} // namespace

// Rows stored from either end load; a height no picture can have is refused before it is used.
TEST(ImagePicture, HeightsFromEitherEndLoadAndImpossibleOnesAreRefused)
{
    zel::os::ScopedMachineRoot root;
    for (int32_t h : {2, -2})
        EXPECT_NO_THROW(loadImagePicture(writeBmp(root.path(), h).string())) << h;
    // INT32_MIN has no positive counterpart in 32 bits, so negating it to get the row count would
    // overflow; the range has to be checked first.
    for (int32_t h : {0, 16385, -16385, INT32_MIN}) {
        try {
            loadImagePicture(writeBmp(root.path(), h).string());
            ADD_FAILURE() << h;
        } catch (const std::runtime_error& e) {
            // The reason matters here: the file holds two rows, so a height of 16385 could also be
            // refused for missing data, which would not show that the height was checked.
            EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << h << ": " << e.what();
        }
    }
}

// An image that a description names is read only when it is a regular file of bounded size: a
// link, a device, a FIFO or a folder is refused naming the file, and without being opened (opening
// a FIFO would let its writer go, opening a device acts on the device).
TEST(ImagePicture, OnlyARegularFileOfBoundedSizeIsRead)
{
    zel::os::ScopedMachineRoot root;
    const fs::path fifo = root.path() / "camera.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = root.path() / "link.bmp";
    // The target is a picture that would load, so the link itself is what gets refused.
    fs::create_symlink(writeBmp(root.path(), 2), link);
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(opens, fifo.c_str(), IN_OPEN), 0);
    const fs::path huge = root.path() / "huge.bmp";
    std::ofstream(huge).close();
    // One byte past the limit. resize_file needs an existing file, which is why an empty one is
    // created first.
    fs::resize_file(huge, static_cast<uintmax_t>(kMaxImageBytes) + 1); // sparse: takes no disk
    struct Case {
        fs::path file;
        const char* reason;
    };
    const Case cases[] = {{huge, "is larger than 65 MiB"},
                          {fifo, "is not a regular file"},
                          {root.path(), "is not a regular file"},
                          {link, "is not a regular file"},
                          {"/dev/zero", "is not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The extra pair of braces makes cameras an array holding one object; with one pair fewer
        // the camera itself would become the value. Building the document this way also escapes
        // the path properly.
        const nlohmann::json doc = {{"cameras", {{{"id", "a"}, {"image", c.file.string()}}}}};
        const DescriptionError e = errorOf(doc.dump());
        EXPECT_EQ(e.pointer(), "/cameras/0/image");
        EXPECT_NE(e.reason().find("image file " + c.file.string() + " " + c.reason), std::string::npos)
            << e.reason();
    }
    inotify_event event{};
    EXPECT_LT(::read(opens, &event, sizeof event), 0)
        << "the FIFO was opened"; // a watched file: events carry no name
    ::close(opens);
}

namespace {

// The installed description in a shape that cannot be read, and the reason it must be said with.
struct UnreadDescription {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters
    // and digits.
    const char* name;
    // Puts the shape in place. It is given the hardware folder, which exists by then, and may
    // replace it.
    void (*make)(const std::filesystem::path& hardware);
    const char* reason;
};

// GoogleTest finds this overload by the argument's type and prints the name in place of the
// struct's raw bytes.
void PrintTo(const UnreadDescription& d, std::ostream* out) {
    *out << d.name;
}

const UnreadDescription kUnreadDescriptions[] = {
    {"ALink",
     [](const std::filesystem::path& hardware) {
         std::ofstream(hardware / "elsewhere.json") << "{}";
         // The relative target is resolved from the link's own folder, so the link leads to a
         // readable description and is refused for being a link.
         std::filesystem::create_symlink("elsewhere.json", hardware / "machine.json");
     },
     "a link stands there"},
    {"AFifo",
     [](const std::filesystem::path& hardware) {
         // An assertion that fails here leaves the lambda and not the test, which then goes on to
         // load and fails there as well.
         ASSERT_EQ(::mkfifo((hardware / "machine.json").c_str(), 0600), 0);
     },
     "not a plain file"},
    {"TheFolderAFile",
     [](const std::filesystem::path& hardware) {
         // The folder has just been created by the test, so it has to go before a file can take
         // its name.
         std::filesystem::remove_all(hardware);
         std::ofstream(hardware) << "not a folder";
     },
     "not a folder"},
    {"PastItsSize",
     [](const std::filesystem::path& hardware) {
         std::ofstream(hardware / "machine.json") << "{}";
         // 17 << 20 is 17825792 bytes, above 16 MB. The file begins with a valid description, so
         // its size is the reason left to refuse it.
         std::filesystem::resize_file(hardware / "machine.json", std::uintmax_t(17) << 20);
     },
     "larger than 16 MB"},
};

class InstalledDescription : public ::testing::TestWithParam<UnreadDescription> {
  protected:
    // loadInstalled takes no path, so the test relies on this root being in force before the body
    // runs and until it ends.
    zel::os::ScopedMachineRoot root_;
};

} // namespace

// An installed description that cannot be read is refused with what stands in its place, never a
// guess among the kinds it could be.
TEST_P(InstalledDescription, ThatCannotBeReadSaysWhy) {
    const std::filesystem::path hardware = root_.path() / "hardware";
    std::filesystem::create_directories(hardware);
    GetParam().make(hardware);
    try {
        zel::hw::Machine::loadInstalled();
        ADD_FAILURE() << "read";
    } catch (const zel::hw::DescriptionError& e) {
        // Compared whole, not searched for a part, so a reason listing several possible causes
        // would fail.
        EXPECT_EQ(e.reason(), std::string("cannot be read: ") + GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, InstalledDescription, ::testing::ValuesIn(kUnreadDescriptions),
                         [](const auto& info) { return std::string(info.param.name); });
