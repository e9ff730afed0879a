#pragma once
// The switcher test window. Created at program start in its place in the window order;
// shown modally by its launcher in the main window.
#include "platform/ui/vcl/forms.h"

namespace zeltest {

class TZELForm : public zel::ui::vcl::TForm {
  public:
    TZELForm();
};

extern TZELForm* ZELForm;

} // namespace zeltest
