#include "zeltest/ZelTI_TestSync.h"

namespace zeltest {

TSyncForm* SyncForm = nullptr;

TSyncForm::TSyncForm() {
    Name = "SyncForm";
    SetBounds(0, 0, 640, 480);
}

} // namespace zeltest
