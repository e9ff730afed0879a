#include "zeltest/ZelTI_IPtest.h"

namespace zeltest {

TIPTestForm* IPTestForm = nullptr;

TIPTestForm::TIPTestForm() {
    Name = "IPTestForm";
    SetBounds(0, 0, 640, 480);
}

} // namespace zeltest
