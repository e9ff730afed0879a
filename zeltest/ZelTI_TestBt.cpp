#include "zeltest/ZelTI_TestBt.h"

namespace zeltest {

TTestForm* TestForm = nullptr;

TTestForm::TTestForm() {
    Name = "TestForm";
    SetBounds(0, 0, 640, 480);
}

} // namespace zeltest
