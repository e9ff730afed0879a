// A driver module that stands outside the machine root: loading it leaves a marker file (named by
// ZEL_TEST_LOADED_MARKER) with what ran, its constructor and its entry. It is a well-formed driver
// module, so only the way to it can keep a program from loading it.
#include <cstdio>
#include <cstdlib>

namespace {

void mark(const char* what) {
    if (const char* file = std::getenv("ZEL_TEST_LOADED_MARKER"))
        if (FILE* f = std::fopen(file, "a")) {
            std::fprintf(f, "%s\n", what);
            std::fclose(f);
        }
}

[[gnu::constructor]] void loaded() {
    mark("constructor");
}

} // namespace

extern "C" [[gnu::visibility("default")]] unsigned DriverEntry(void*, const char*) {
    mark("DriverEntry");
    return 0xC0000001u; // STATUS_UNSUCCESSFUL: the host keeps nothing of it
}
