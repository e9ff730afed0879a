#pragma once
// The board picture test window. Created at program start in its place in the window order;
// shown modally by its launcher in the main window.
#include "platform/ui/vcl/forms.h"

namespace zeltest {

class TTestForm : public zel::ui::vcl::TForm {
  public:
    TTestForm();
};

extern TTestForm* TestForm;

} // namespace zeltest
