// libFuzzer target: the INF parser and the questions the installer asks of a package. Any bytes
// give a package or less of one, never a crash, undefined behaviour or a line past the parser's
// bound. Seeds: the packages the project ships.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/setup/inf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zel::setup;
    const InfFile inf = InfFile::parse({data, size});
    for (const InfSection& section : inf.sections()) {
        for (const InfLine& line : section.lines) {
            size_t length = 0;
            for (const std::string& v : line.values)
                length += v.size();
            if (length > kMaxLineChars)
                std::abort(); // a substituted line grew past the bound
        }
        (void)inf.fileCopies(section.name, "C:\\WINDOWS");
        (void)inf.services(section.name, "C:\\WINDOWS");
        (void)inf.installSectionFor(section.name);
    }
    for (const InfModel& model : inf.models())
        for (const std::string& id : model.hardwareIds)
            (void)inf.modelFor(id);
    return 0;
}
