// Loaded by the library tests under its Windows name "ZelOsTestLib.dll".
extern "C" int ZelOsTestAnswer() {
    return 42;
}
