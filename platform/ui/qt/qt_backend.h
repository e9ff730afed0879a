#pragma once
// Shows the VCL-shaped forms as real Qt Widgets windows. The objects stay the truth: after every
// pass of the loop the backend copies their properties to the widgets, and user input on a widget
// becomes the same call a test would make (Click, enter, choose) posted to the application's loop.
// Works on a real display, under a virtual X server, or on Qt's "offscreen" platform.
#include "platform/ui/vcl/application.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

class QWidget;

namespace zel::ui::qt {

class QtBackend : public zel::ui::vcl::Backend {
public:
    // Creates the Qt application when there is none and installs itself as the message box hook.
    explicit QtBackend(zel::ui::vcl::TApplication& app);
    ~QtBackend() override;

    void sync(zel::ui::vcl::TApplication& app) override;
    bool processEvents(int maxWaitMs) override;

    // Renders a form (synced first) to a PNG file. Throws naming the file when it cannot be written.
    void screenshot(zel::ui::vcl::TForm& form, const std::filesystem::path& png);

private:
    QWidget* widgetFor(zel::ui::vcl::TControl* control, QWidget* parent);
    void syncControl(zel::ui::vcl::TControl* control, QWidget* parent);

    zel::ui::vcl::TApplication& app_;
    std::map<zel::ui::vcl::TControl*, QWidget*> widgets_;
    std::vector<QWidget*> windows_;  // top-level: the only widgets this backend deletes itself
};

} // namespace zel::ui::qt
