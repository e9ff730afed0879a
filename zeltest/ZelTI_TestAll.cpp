#include "zeltest/ZelTI_TestAll.h"

namespace zeltest {

TZELForm* ZELForm = nullptr;

TZELForm::TZELForm() {
    Name = "ZELForm";
    SetBounds(0, 0, 640, 480);
}

} // namespace zeltest
