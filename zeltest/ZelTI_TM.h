#pragma once
// The telemetry set-up and test window. Created at program start in its place in the window order;
// shown modally by its launcher in the main window.
#include "platform/ui/vcl/forms.h"

namespace zeltest {

class TZelTM : public zel::ui::vcl::TForm {
  public:
    TZelTM();
};

extern TZelTM* ZelTM;

} // namespace zeltest
