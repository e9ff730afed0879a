// libFuzzer target: the machine description reader. Any text is either a machine or a
// description error, never a crash or undefined behaviour. Seeds: tests/fuzz_seeds.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "platform/hw/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json doc = nlohmann::json::parse(data, data + size, nullptr, false);
    if (doc.is_discarded())
        return 0;
    try {
        zel::hw::Machine::fromJson(doc, "fuzz.json");
    } catch (const std::exception&) {
        // A refused description: what the reader must do with bad input.
    }
    return 0;
}
