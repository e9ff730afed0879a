/*
 * Runs the settings program as a single instance: it takes a named lock, creates the form, lets
 * the caller adjust it and enters the message loop. Failures are shown in a message box, and the
 * function returns 0 in those cases too.
 */
#include "avititler/Program.h"

#include "platform/os/instance_lock.h"
#include "platform/os/message_box.h"

#include <exception>
#include <memory>

namespace avititler {

int RunProgram(TApplication& app, const std::function<void(TForm1&)>& wire) {
    bool alreadyHeld = false;
    std::string error;
    // Held until the program ends: the lock is what refuses a second copy.
    const std::unique_ptr<zel::os::InstanceLock> lock =
        zel::os::InstanceLock::acquire(kInstanceName, &alreadyHeld, &error);
    if (!lock) {
        if (alreadyHeld)
            zel::os::messageBox("Может быть загружена только одна программа AviTitler!", "Ошибка",
                                zel::os::MB_OK | zel::os::MB_ICONERROR);
        else
            ShowErrorBox(error);
        return 0;
    }
    try {
        app.Title = "AviTitler";
        TForm1* form = nullptr;
        app.CreateForm(form);
        // Runs after the form's constructor, and so after the stored settings were loaded, but
        // before the loop starts.
        if (wire)
            wire(*form);
        app.Run();
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    }
    return 0;
}

} // namespace avititler
