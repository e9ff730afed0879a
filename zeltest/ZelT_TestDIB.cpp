#include "zeltest/ZelT_TestDIB.h"

namespace zeltest {

TFTestDIB* FTestDIB = nullptr;

TFTestDIB::TFTestDIB() {
    Name = "FTestDIB";
    SetBounds(0, 0, 640, 480);
}

} // namespace zeltest
