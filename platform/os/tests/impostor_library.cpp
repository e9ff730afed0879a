// Another user's module put where a checked module was written: it passes every check of a module
// (it exports the same function) and answers otherwise.
extern "C" int ZelOsTestAnswer() {
    return 666;
}
