#pragma once
// The camera synchronisation check window. Created at program start in its place in the window order;
// shown modally by its launcher in the main window.
#include "platform/ui/vcl/forms.h"

namespace zeltest {

class TSyncForm : public zel::ui::vcl::TForm {
  public:
    TSyncForm();
};

extern TSyncForm* SyncForm;

} // namespace zeltest
