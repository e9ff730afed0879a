/*
 * Reads answer from the process's own copy, never from Qt's clipboard; one mutex guards that copy
 * and the busy flag.
 */
#include "platform/ui/mfc/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <mutex>

namespace zel::ui::mfc {
namespace {

std::mutex lock_;
std::optional<std::string> text_;
bool busy_ = false;

} // namespace

bool SetClipboardText(const std::string& utf8) {
    std::lock_guard g(lock_);
    if (busy_)
        return false;
    text_ = utf8;
    // The cast gives null with no application or a plain QCoreApplication, where Qt has no
    // clipboard to offer.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(QString::fromStdString(utf8));
    return true;
}

std::optional<std::string> GetClipboardText() {
    std::lock_guard g(lock_);
    // Empty until a first set succeeds; being busy does not stop reads.
    return text_;
}

void SetClipboardBusy(bool busy) {
    std::lock_guard g(lock_);
    busy_ = busy;
}

} // namespace zel::ui::mfc
