#pragma once
// The extended switcher test window. Created at program start in its place in the window order;
// shown modally by its launcher in the main window.
#include "platform/ui/vcl/forms.h"

namespace zeltest {

class TTestExtForm : public zel::ui::vcl::TForm {
  public:
    TTestExtForm();
};

extern TTestExtForm* TestExtForm;

} // namespace zeltest
