#pragma once
// The IP camera picture test window. Created at program start in its place in the window order;
// shown modally by its launcher in the main window.
#include "platform/ui/vcl/forms.h"

namespace zeltest {

class TIPTestForm : public zel::ui::vcl::TForm {
  public:
    TIPTestForm();
};

extern TIPTestForm* IPTestForm;

} // namespace zeltest
