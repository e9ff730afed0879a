#pragma once
// The switcher link-chain configuration window. Created at program start in its place in the window order;
// shown modally by its launcher in the main window.
#include "platform/ui/vcl/forms.h"

namespace zeltest {

class TFXx2e : public zel::ui::vcl::TForm {
  public:
    TFXx2e();
};

extern TFXx2e* FXx2e;

} // namespace zeltest
