#include "zeltest/Nx2e.h"

namespace zeltest {

TFXx2e* FXx2e = nullptr;

TFXx2e::TFXx2e() {
    Name = "FXx2e";
    SetBounds(0, 0, 640, 480);
}

} // namespace zeltest
