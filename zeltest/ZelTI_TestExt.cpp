#include "zeltest/ZelTI_TestExt.h"

namespace zeltest {

TTestExtForm* TestExtForm = nullptr;

TTestExtForm::TTestExtForm() {
    Name = "TestExtForm";
    SetBounds(0, 0, 640, 480);
}

} // namespace zeltest
