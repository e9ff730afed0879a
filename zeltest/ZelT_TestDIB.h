#pragma once
// The digital-input and watchdog board test window. Created at program start in its place in the window
// order; shown modally by its launcher in the main window.
#include "platform/ui/vcl/forms.h"

namespace zeltest {

class TFTestDIB : public zel::ui::vcl::TForm {
  public:
    TFTestDIB();
};

extern TFTestDIB* FTestDIB;

} // namespace zeltest
