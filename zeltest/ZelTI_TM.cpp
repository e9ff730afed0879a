#include "zeltest/ZelTI_TM.h"

namespace zeltest {

TZelTM* ZelTM = nullptr;

TZelTM::TZelTM() {
    Name = "ZelTM";
    SetBounds(0, 0, 640, 480);
}

} // namespace zeltest
