#include "platform/ui/qt/qt_backend.h"

#include "platform/os/message_box.h"
#include "platform/ui/ddraw/ddraw.h"
#include "platform/ui/canvas.h"
#include "platform/ui/qt/frame_extents.h"
#include "platform/ui/qt/wayland_frame.h"

#include <QAbstractNativeEventFilter>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHideEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QTranslator>
#include <QWheelEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace zel::ui::qt {

using namespace zel::ui::vcl;

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QColor qcolor(TColor c) {
    const TColor v = zel::ui::resolveColor(c);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

QImage qimage(const zel::ui::Bitmap& b) {
    return QImage(reinterpret_cast<const uchar*>(b.data()), b.width(), b.height(), b.width() * 4, QImage::Format_RGB32);
}

QFont qfont(const TFont& f) {
    QFont q(qs(f.Name));
    q.setPixelSize(f.Size > 0 ? (f.Size * 96 + 36) / 72 : f.Size < 0 ? -f.Size : 11);
    q.setBold(f.Style & zel::ui::fsBold);
    q.setItalic(f.Style & zel::ui::fsItalic);
    q.setUnderline(f.Style & zel::ui::fsUnderline);
    return q;
}

// A user's close of a form's window. While a message box is open the loop does not turn (the box
// waits for its answer), so the close is decided at once: refused, and the box comes forward.
// Otherwise it reaches the form on its loop.
void hearClose(TApplication& app, TForm* form) {
    if (app.messageBoxOpen())
        app.userClose(form);
    else
        app.post([form, &app] { app.userClose(form); });
}

// A window put in front of the others and made the active one (Qt activates a window not yet
// mapped once it is).
void putInFront(QWidget* w) {
    w->raise();
    w->activateWindow();
}

// A window brought forward: a minimised one is restored first, or nothing of it would show.
void comeForward(QWidget* w) {
    if (w->isMinimized()) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
    }
    putInFront(w);
}

// The state of a window as its form reads it. A window minimised from maximised is minimised: it
// shows nothing until it is restored.
TWindowState shownState(const QWidget* w) {
    return w->isMinimized()   ? TWindowState::wsMinimized
           : w->isMaximized() ? TWindowState::wsMaximized
                              : TWindowState::wsNormal;
}

// Puts a window in its form's state; a window minimised keeps its maximised state for the restore.
void putInState(QWidget* w, TWindowState state) {
    switch (state) {
    case TWindowState::wsNormal: w->setWindowState(Qt::WindowNoState); break;
    case TWindowState::wsMaximized: w->setWindowState(Qt::WindowMaximized); break;
    case TWindowState::wsMinimized: w->setWindowState(w->windowState() | Qt::WindowMinimized); break;
    }
}

// The keys that scroll a view: Page Up and Down, Home and End, the arrows.
bool scrollingKey(int key) {
    static const int keys[] = {Qt::Key_Left,   Qt::Key_Right,    Qt::Key_Up,   Qt::Key_Down,
                               Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// How the focus came to a control of a window.
enum class FocusCame {
    // Moved by the keyboard (Tab, Backtab, a mnemonic or shortcut) or set by the program.
    Asked,
    // Put by a mouse press on the control under the pointer.
    Clicked,
    // Given back as it stood to the control that lost it last while the window stayed open: to a
    // window made active again (restored, brought forward, a message box closed), after a popup or
    // the menu bar.
    Back,
    // Passed on by Qt from a control that the program disabled or hid (a Tab of Qt's own), or put
    // by the window itself as it opens, first time or again: on its first control, or on the one
    // that had the focus as it closed. The user did not move it, whichever control it lands on.
    Passed,
};

// A top-level window: draws the form's surface under its controls; closing asks the form; what the
// window system does to its size, place and state is reported through onGeometry. A form larger
// than its window (setExtent) is scrolled: the controls move by offset(), their places in the
// window (placeOf) change as onLayout reports. The scrolled view follows the focus where the
// keyboard or the program moved it (see came), and takes the scrolling keys and the wheel that no
// control took.
class FormWidget : public QWidget {
public:
    FormWidget(TForm* form, TApplication& app) : form_(form), app_(app) {
        // The focus events of the window's controls, with their reasons (focusChanged has none).
        qApp->installEventFilter(this);
    }
    std::function<void()> onGeometry;
    std::function<void()> onLayout;
    std::function<void()> onClosing;

    QPoint offset() const {
        return {shown(hbar_) ? hbar_->value() : 0, shown(vbar_) ? vbar_->value() : 0};
    }
    // The form's whole client area: where the window is smaller, scroll bars reach the rest. An
    // invalid extent: the window shows the form as it stands, without scrolling.
    void setExtent(QSize extent) {
        const TControl* foot = extent.isValid() ? findFoot() : nullptr;
        const int footHeight = foot ? foot->Height : 0;
        if (extent == extent_ && foot == foot_ && footHeight == footHeight_)
            return;
        extent_ = extent;
        foot_ = foot;
        footHeight_ = footHeight;
        if (extent_.isValid()) {
            placeBars();
            return;
        }
        for (QScrollBar* bar : {hbar_, vbar_})
            if (bar)
                bar->hide();
        scrolled();
    }
    // The status bar at the foot of a scrolled form (as of the last setExtent).
    const TControl* foot() const { return foot_; }
    // Where a control of the form stands in the window.
    QRect placeOf(const TControl* c) const {
        if (c == foot_)
            return QRect(0, height() - c->Height, width(), c->Height);
        return QRect(c->Left, c->Top, c->Width, c->Height).translated(-offset());
    }
    // A scrolling key: the view moves by a line, a page, or to its top or bottom. False when the
    // form does not scroll that way.
    bool scrollByKey(int key) {
        const bool across = key == Qt::Key_Left || key == Qt::Key_Right;
        QScrollBar* bar = across ? hbar_ : vbar_;
        if (!shown(bar) || !scrollingKey(key))
            return false;
        switch (key) {
        case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
        case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
        case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); break;
        case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
        case Qt::Key_Up:
        case Qt::Key_Left: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
        default: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
        }
        return true;
    }
    // The wheel scrolls the form up and down; across where it scrolls only across, or where the
    // wheel turns across.
    bool scrollByWheel(QWheelEvent* e) {
        const QPoint turn = e->angleDelta();
        QScrollBar* bar = shown(vbar_) && std::abs(turn.x()) <= std::abs(turn.y()) ? vbar_ : hbar_;
        if (!shown(bar))
            return false;
        QCoreApplication::sendEvent(bar, e);
        return true;
    }
    // Lets the window's native window go; a new one is made as the window is set up again. Qt is
    // made to forget the old one's frame too, by which it would otherwise place the new one (and
    // so ask for the window's own area at a place meant for the frame).
    void renew() {
        destroy(true, true);
        setParent(nullptr, windowFlags());
    }
    // Whether the control holds a focus that the user or the program gave it: not one that Qt
    // passed on to it or that the window gave itself as it opened, first time or again, until the
    // user takes that focus (a click on it, or moves the focus away and back) or the program moves
    // it.
    bool focusGiven(const QWidget* w) const { return w->hasFocus() && w != passed_; }

protected:
    // The focus events and mouse presses of the window's controls: how the focus came (see came).
    bool eventFilter(QObject* o, QEvent* e) override {
        const QEvent::Type type = e->type();
        const bool in = type == QEvent::FocusIn, out = type == QEvent::FocusOut;
        const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
        if (!(in || out || press) || !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        if (w == this || w->window() != this)
            return false;
        if (out)
            left_ = w;
        else if (in)
            focusCame(w, came(w, static_cast<QFocusEvent*>(e)->reason()));
        else if (passed_ && (w == passed_ || passed_->isAncestorOf(w)))
            passed_ = nullptr; // clicked, the control keeps the focus, now the user's
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), qcolor(form_->Color));
        if (!form_->Surface.empty())
            p.drawImage(-offset(), qimage(form_->Surface));
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (onClosing)
            onClosing();
        hearClose(app_, form_);
    }
    // A window closed (hidden by the program; a minimised one is hidden by the window system, a
    // spontaneous hide) forgets the control that lost the focus as it went: a window made once and
    // opened again gives the focus back to that control as its own choice, not as the user's.
    void hideEvent(QHideEvent* e) override {
        QWidget::hideEvent(e);
        if (!e->spontaneous())
            left_ = nullptr;
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        placeBars();
        geometryChanged();
    }
    // The wheel that no control took scrolls the form.
    void wheelEvent(QWheelEvent* e) override {
        if (!scrollByWheel(e))
            QWidget::wheelEvent(e);
    }
    void moveEvent(QMoveEvent* e) override {
        QWidget::moveEvent(e);
        geometryChanged();
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() == QEvent::WindowStateChange)
            geometryChanged();
    }
    // Scrolling keys that no control took scroll the form; Enter and Escape go to the form, on its
    // loop, as the dialog keys.
    void keyPressEvent(QKeyEvent* e) override {
        if (!(e->modifiers() & ~Qt::KeypadModifier) && scrollByKey(e->key())) {
            e->accept();
            return;
        }
        const uint16_t key = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ? zel::ui::vcl::VK_RETURN
                             : e->key() == Qt::Key_Escape                             ? zel::ui::vcl::VK_ESCAPE
                                                                                      : 0;
        if (!key || !form_->OnKeyDown) {
            QWidget::keyPressEvent(e);
            return;
        }
        e->accept();
        TForm* f = form_;
        app_.postInput([f, key] {
            uint16_t k = key;
            if (f->OnKeyDown)
                f->OnKeyDown(f, k);
        });
    }

private:
    static bool shown(const QScrollBar* bar) { return bar && bar->isVisibleTo(bar->parentWidget()); }
    // A status bar at the form's foot stays at the window's foot across its width, outside the
    // scrolled area, so that the rows above it scroll clear of it.
    const TControl* findFoot() const {
        for (auto& child : form_->children())
            if (child->Visible && child->Top + child->Height == form_->Height &&
                std::string_view(child->className()) == "TStatusBar")
                return child.get();
        return nullptr;
    }
    void geometryChanged() {
        if (onGeometry && isVisible())
            onGeometry();
    }
    void placeBars() {
        if (!extent_.isValid())
            return;
        const int thick = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // The scrolled area and the window's part that shows it: all but the foot.
        const QSize area(extent_.width(), extent_.height() - footHeight_);
        const int room = height() - footHeight_;
        // A bar takes room from the other side: it may make the other bar needed too.
        bool wide = area.width() > width(), tall = area.height() > room;
        tall = tall || (wide && area.height() > room - thick);
        wide = wide || (tall && area.width() > width() - thick);
        const int viewW = width() - (tall ? thick : 0), viewH = room - (wide ? thick : 0);
        place(vbar_, Qt::Vertical, tall, QRect(viewW, 0, thick, viewH), area.height() - viewH, viewH);
        place(hbar_, Qt::Horizontal, wide, QRect(0, viewH, viewW, thick), area.width() - viewW, viewW);
        // The foot keeps to the window's foot even where nothing scrolled.
        scrolled();
    }
    void place(QScrollBar*& bar, Qt::Orientation o, bool on, QRect at, int range, int page) {
        if (!bar) {
            if (!on)
                return;
            bar = new QScrollBar(o, this);
            bar->setObjectName(kFormScrollBar);
            bar->setFocusPolicy(Qt::NoFocus);
            QObject::connect(bar, &QScrollBar::valueChanged, [this] { scrolled(); });
        }
        const QSignalBlocker block(bar);
        bar->setGeometry(at);
        bar->setRange(0, on ? range : 0);
        bar->setPageStep(std::max(page, 1));
        bar->setSingleStep(20);
        bar->setVisible(on);
        bar->raise();
    }
    // How the focus came to a control, by its reason and the control that lost it last. The focus
    // that leaves a control the program disabled or hid comes by a Tab of Qt's own, or, where that
    // happened while the window was not active, with the window's activation. The activation gives
    // the focus back only to the control that lost it as the window went inactive and stayed open;
    // on any other, and on that one when the window closed since (see hideEvent), it is a focus the
    // window chose itself as it opens.
    FocusCame came(const QWidget* w, Qt::FocusReason reason) const {
        const bool fromGone = left_ && left_ != w && !(left_->isEnabled() && left_->isVisible());
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
            return fromGone ? FocusCame::Passed : FocusCame::Asked;
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason:
            return FocusCame::Asked;
        case Qt::MouseFocusReason:
            return FocusCame::Clicked;
        default: // ActiveWindow, Popup, MenuBar, NoFocusReason
            return left_ == w ? FocusCame::Back : FocusCame::Passed;
        }
    }
    // The view follows the focus where the user or the program asked for it to be seen. A mouse
    // press puts it on a control under the pointer, already in view: a view moved then would take
    // the control from under the pointer and its click would be lost. The focus given back (a
    // message box closed, a window brought forward) or passed on by Qt moves no view either. The
    // focus given back stays given or passed on as it was.
    void focusCame(QWidget* w, FocusCame how) {
        if (how == FocusCame::Asked)
            follow(w);
        passed_ = how == FocusCame::Passed || (how == FocusCame::Back && passed_ == w) ? w : nullptr;
        left_ = nullptr;
    }
    // Scrolls so that the focused widget stands whole in the view, with a margin where the view
    // has room for one, as a scroll area follows the focus. The foot and the bars do not scroll.
    void follow(QWidget* focus) {
        if (!extent_.isValid())
            return;
        QWidget* top = focus;
        while (top->parentWidget() != this)
            top = top->parentWidget();
        if (top->objectName() == kFormScrollBar ||
            (foot_ && top->objectName() == QString::fromStdString(foot_->Name)))
            return;
        const QRect r(focus->mapTo(this, QPoint(0, 0)) + offset(), focus->size());
        if (shown(hbar_))
            reveal(hbar_, r.left(), r.right(), hbar_->pageStep());
        if (shown(vbar_))
            reveal(vbar_, r.top(), r.bottom(), vbar_->pageStep());
    }
    static void reveal(QScrollBar* bar, int first, int last, int page) {
        constexpr int kMargin = 50;
        const int size = last - first + 1, margin = std::clamp((page - size) / 2, 0, kMargin);
        if (size > page)
            bar->setValue((first + last) / 2 - page / 2);
        else if (last + margin >= bar->value() + page)
            bar->setValue(last + margin - page + 1);
        else if (first - margin < bar->value())
            bar->setValue(first - margin);
    }
    void scrolled() {
        if (onLayout)
            onLayout();
        update();
    }

    TForm* form_;
    TApplication& app_;
    QSize extent_;
    const TControl* foot_ = nullptr;
    int footHeight_ = 0;
    QScrollBar* hbar_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    // The control of the window that lost the focus last, until the focus comes in again or the
    // window closes.
    QPointer<QWidget> left_;
    // The control to which Qt passed the focus on, until the user or the program gives it.
    QPointer<QWidget> passed_;
};

// Whether the control holds a focus that the user or the program gave it (see focusGiven).
bool focusGiven(const QWidget* w) {
    const auto* form = dynamic_cast<const FormWidget*>(w->window());
    return form ? form->focusGiven(w) : w->hasFocus();
}

// While the application is busy (a long work on its loop's thread that serves the windows in its
// pauses), the user's input to the forms' controls is dropped: the work takes no click or key, and
// none waits for its end. Scrolling a form changes nothing stored and goes on: its scroll bars, the
// wheel and the scrolling keys move the view. Message boxes that the work opens still take their
// answer.
class BusyInputFilter : public QObject {
  public:
    BusyInputFilter(TApplication& app, std::function<FormWidget*(QWidget*)> formOf)
        : app_(app), formOf_(std::move(formOf)) {}

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!app_.busy() || !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        FormWidget* form = formOf_(w->window());
        if (!form || w->objectName() == kFormScrollBar)
            return false;
        switch (e->type()) {
        case QEvent::Wheel:
            form->scrollByWheel(static_cast<QWheelEvent*>(e));
            return true;
        case QEvent::KeyPress:
            form->scrollByKey(static_cast<QKeyEvent*>(e)->key());
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
        }
    }

  private:
    TApplication& app_;
    std::function<FormWidget*(QWidget*)> formOf_;
};

// The window manager's close box of a window that a modal window blocks: Qt's X11 layer drops it,
// so it is handed to the application as the user's close (which brings the modal window to the
// front) before Qt sees it.
class BlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    BlockedCloseFilter(TApplication& app, std::function<TForm*(QWidget*)> formOf) : app_(app), formOf_(std::move(formOf)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* m = static_cast<const xcb_client_message_event_t*>(message);
        QWidget* modal = QApplication::activeModalWidget();
        if (m->format != 32 || !modal || m->data.data32[0] != deleteAtom())
            return false;
        QWidget* w = QWidget::find(WId(m->window));
        if (TForm* form = w && w != modal ? formOf_(w) : nullptr)
            hearClose(app_, form);
        return false;
    }

private:
    xcb_atom_t deleteAtom() {
        if (atom_ == XCB_ATOM_NONE)
            if (xcb_connection_t* c = x11Connection()) {
                static const char name[] = "WM_DELETE_WINDOW";
                if (auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr)) {
                    atom_ = r->atom;
                    free(r);
                }
            }
        return atom_;
    }

    TApplication& app_;
    std::function<TForm*(QWidget*)> formOf_;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
};

// An event of the X server about a window of the program (which window: windowOf, none for an
// event passed over), carried out with the window on Qt's loop once Qt has taken the event.
class WindowEventFilter : public QAbstractNativeEventFilter {
public:
    WindowEventFilter(uint8_t event, std::function<WId(const xcb_generic_event_t*)> windowOf,
                      std::function<void(QWidget*)> then)
        : event_(event), windowOf_(std::move(windowOf)), then_(std::move(then)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if (type != "xcb_generic_event_t" || (e->response_type & 0x7F) != event_)
            return false;
        if (const WId id = windowOf_(e))
            QMetaObject::invokeMethod(
                qApp,
                [then = then_, id] {
                    if (QWidget* w = QWidget::find(id))
                        then(w);
                },
                Qt::QueuedConnection);
        return false;
    }

private:
    uint8_t event_;
    std::function<WId(const xcb_generic_event_t*)> windowOf_;
    std::function<void(QWidget*)> then_;
};

} // namespace

// Where each child of the root window stands, heard in the X server's order from the program's
// start (watchRootChildren): its creation, each change, its taking into or out of the root, its end.
// A manager that moves a frame as soon as it maps it (weston's) does so before the program has taken
// the mapping in; the frame's first place is known all the same. A child's change is the last
// filter's to hear (install this one first) and is kept from Qt, which did not ask for it and takes
// a change heard on the root window as a change of the screens.
class RootChildren : public QAbstractNativeEventFilter {
public:
    std::optional<QPoint> at(uint32_t window) const {
        const auto it = at_.find(window);
        return it != at_.end() ? std::optional<QPoint>(it->second) : std::nullopt;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if (type != "xcb_generic_event_t")
            return false;
        switch (e->response_type & 0x7F) {
        case XCB_CREATE_NOTIFY: {
            const auto* c = reinterpret_cast<const xcb_create_notify_event_t*>(e);
            if (c->parent == root())
                at_[c->window] = QPoint(c->x, c->y);
            return false;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            if (c->event != root() || c->window == root())
                return false;
            at_[c->window] = QPoint(c->x, c->y);
            return true;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
            if (r->event == root() && r->parent == root())
                at_[r->window] = QPoint(r->x, r->y);
            else if (r->event == root())
                at_.erase(r->window);
            return false;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
            if (d->event == root())
                at_.erase(d->window);
            return false;
        }
        default: return false;
        }
    }

private:
    uint32_t root() {
        if (!root_)
            if (xcb_connection_t* c = x11Connection())
                root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        return root_;
    }

    uint32_t root_ = 0;
    std::map<uint32_t, QPoint> at_;
};

namespace {

// The window manager's word to the program: where it put a window (doubted where the X server has
// the window elsewhere, before Qt reads it), and its answers to the program's round trips (ManagerRoundTrip),
// carried out on Qt's loop once Qt has taken the events that came before them.
class ManagersWordFilter : public QAbstractNativeEventFilter {
public:
    ManagersWordFilter(ManagerRoundTrip& trip, std::function<void(uint64_t)> then)
        : trip_(trip), then_(std::move(then)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        doubtManagersWord(message);
        if (const std::optional<uint64_t> answered = trip_.answered(message))
            QMetaObject::invokeMethod(
                qApp, [then = then_, n = *answered] { then(n); }, Qt::QueuedConnection);
        return false;
    }

private:
    ManagerRoundTrip& trip_;
    std::function<void(uint64_t)> then_;
};

// Whether the window has the keyboard's focus in the X server now.
bool hasXFocus(const QWidget* w) {
    xcb_connection_t* c = x11Connection();
    auto* f = c ? xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr) : nullptr;
    const bool has = f && f->focus == xcb_window_t(w->winId());
    free(f);
    return has;
}

// The keyboard's focus that the X server gives a window of the program: Qt's active window follows
// it. Qt takes a window for the active one as soon as it asks the window manager to activate it,
// and a manager that does not (a window opened without the user's act, on a busy machine) leaves
// Qt's focus on it; when the window gets the focus later (shown again), Qt takes the focus that
// it believes it has for no change, and the program has no active window while the user types
// into it. The pointer's focus (the pointer over a window while the focus is elsewhere) is none.
WId focusedWindow(const xcb_generic_event_t* e) {
    const auto* in = reinterpret_cast<const xcb_focus_in_event_t*>(e);
    return in->detail == XCB_NOTIFY_DETAIL_POINTER ? 0 : WId(in->event);
}
void followFocus(QWidget* w) {
    QWidget* modal = QApplication::activeModalWidget();
    if (w->isWindow() && w->isVisible() && (!modal || modal == w) && QApplication::activeWindow() != w &&
        hasXFocus(w))
        QApplication::setActiveWindow(w);
}

// The window that the X server maps.
WId mappedWindow(const xcb_generic_event_t* e) {
    return WId(reinterpret_cast<const xcb_map_notify_event_t*>(e)->window);
}

// Labels, pictures and panels: a click with the left button is the control's click.
class ClickLabel : public QLabel {
public:
    ClickLabel(QWidget* parent, TControl* control, TApplication& app) : QLabel(parent), control_(control), app_(app) {}

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        QLabel::mouseReleaseEvent(e);
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && control_->OnClick)
            app_.postInput([c = control_] { c->Click(); });
    }

private:
    TControl* control_;
    TApplication& app_;
};

TMouseButton vclButton(Qt::MouseButton b) {
    return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

// Presses and releases of a mouse button on a control's widget become its mouse-down and mouse-up
// events; the widget handles them as it always does.
class MouseReporter : public QObject {
public:
    MouseReporter(QWidget* w, TControl* control, TApplication& app) : QObject(w), control_(control), app_(app) {
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        const bool down = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick;
        if (!down && e->type() != QEvent::MouseButtonRelease)
            return false;
        if (!(down ? control_->OnMouseDown : control_->OnMouseUp))
            return false;
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint at = m->position().toPoint();
        app_.postInput([c = control_, down, b = vclButton(m->button()), at] {
            down ? c->mouseDown(b, at.x(), at.y()) : c->mouseUp(b, at.x(), at.y());
        });
        return false;
    }

private:
    TControl* control_;
    TApplication& app_;
};

// A control that takes a value from the wheel (a spin box, a combo box, a slider) takes it only
// while it has the keyboard focus that the user or the program gave it (not one that Qt passed on
// from a control the program disabled or hid, nor the one the window put on a control as it
// opened, first time or again): otherwise the wheel passes on to its parent, so that the form
// under the pointer scrolls and no value changes that the user did not focus. The wheel gives it
// no focus either (a click or Tab does). A scroll bar among the form's controls bears a value as a
// slider does; the form's own bars move only the view, and lists only scroll: they keep the wheel.
class FocusedWheel : public QObject {
  public:
    explicit FocusedWheel(QWidget* w) : QObject(w) {
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(this);
    }
    static bool wanted(const QWidget* w) {
        return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
               qobject_cast<const QAbstractSlider*>(w);
    }

  protected:
    // Ignored and filtered out, the wheel goes on to the parent (QApplication passes an ignored
    // wheel up); the control's own handler never sees it.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Wheel || focusGiven(static_cast<QWidget*>(o)))
            return false;
        e->ignore();
        return true;
    }
};

// A scroll bar: each action of the user's scroll is reported with its code, and every way of
// moving the bar ends its scroll once its input ends, after the thumb's drop when it was dragged:
// the release of the last mouse button or of a key, each turn of the wheel (a line a step), a
// choice of its context menu, the focus leaving it. What the program takes at the end of a scroll
// is then what the bar shows.
class ScrollBarWidget : public QScrollBar {
public:
    ScrollBarWidget(QWidget* parent, TScrollBar* bar, TApplication& app) : QScrollBar(parent), bar_(bar), app_(app) {
        QObject::connect(this, &QAbstractSlider::actionTriggered, [this](int action) { step(action); });
    }

protected:
    // Left and right step a horizontal bar towards its left and right arrows, as up and down step
    // a vertical one (Qt's scroll bar steps it the other way).
    void keyPressEvent(QKeyEvent* e) override {
        const bool left = e->key() == Qt::Key_Left, right = e->key() == Qt::Key_Right;
        if (orientation() == Qt::Horizontal && (left || right)) {
            triggerAction(right ? SliderSingleStepAdd : SliderSingleStepSub);
            e->accept();
            return;
        }
        QScrollBar::keyPressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const bool dropped = isSliderDown();
        QScrollBar::mouseReleaseEvent(e);
        if (!e->buttons())
            end(dropped);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        QScrollBar::keyReleaseEvent(e);
        if (!e->isAutoRepeat())
            end(false);
    }
    void wheelEvent(QWheelEvent* e) override {
        wheel_ = true;
        QScrollBar::wheelEvent(e);
        wheel_ = false;
        end(false);
    }
    // "Scroll here" sets the value without an action: it is the thumb's drop at that place.
    void contextMenuEvent(QContextMenuEvent* e) override {
        const int before = value();
        QScrollBar::contextMenuEvent(e);
        if (!scrolling_ && value() != before)
            post(scPosition, value());
        end(false);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QScrollBar::focusOutEvent(e);
        if (!isSliderDown())
            end(false);
    }

private:
    void step(int action) {
        TScrollCode code;
        switch (action) {
        case SliderSingleStepAdd: code = scLineDown; break;
        case SliderSingleStepSub: code = scLineUp; break;
        case SliderPageStepAdd: code = scPageDown; break;
        case SliderPageStepSub: code = scPageUp; break;
        case SliderToMinimum: code = scTop; break;
        case SliderToMaximum: code = scBottom; break;
        case SliderMove:
            code = !wheel_ ? scTrack : sliderPosition() > value() ? scLineDown : scLineUp;
            break;
        default: return;
        }
        post(code, sliderPosition());
    }
    // The end of a scroll that reported a step: what the program takes then is what the bar shows.
    void end(bool dropped) {
        if (dropped)
            post(scPosition, sliderPosition());
        if (scrolling_)
            post(scEndScroll, sliderPosition());
    }
    void post(TScrollCode code, int position) {
        scrolling_ = code != scEndScroll;
        app_.postInput([bar = bar_, code, position] { bar->scroll(code, position); });
    }

    TScrollBar* bar_;
    TApplication& app_;
    bool wheel_ = false;     // in a turn of the wheel
    bool scrolling_ = false; // a step reported, its end not yet
};

// The control's colours for the active and inactive window; the disabled colour group keeps the
// style's greyed text, which is how a user tells a disabled control.
void setPalette(QWidget* w, const TControl* c, bool background) {
    QPalette pal = w->palette();
    if (background) {
        pal.setColor(QPalette::Window, qcolor(c->Color));
        pal.setColor(QPalette::Base, qcolor(c->Color));
        w->setAutoFillBackground(true);
    }
    const QColor text = qcolor(c->Font.Color);
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            pal.setColor(group, role, text);
    w->setPalette(pal);
    w->setFont(qfont(c->Font));
}

Qt::Alignment qalign(TAlignment a) {
    switch (a) {
    case TAlignment::LeftJustify: return Qt::AlignLeft;
    case TAlignment::RightJustify: return Qt::AlignRight;
    case TAlignment::Center: break;
    }
    return Qt::AlignHCenter;
}

Qt::Alignment qvalign(TVerticalAlignment a) {
    switch (a) {
    case TVerticalAlignment::taAlignTop: return Qt::AlignTop;
    case TVerticalAlignment::taAlignBottom: return Qt::AlignBottom;
    case TVerticalAlignment::taVerticalCenter: break;
    }
    return Qt::AlignVCenter;
}

// Setters that repaint even when the value stays: called only on a change, so that an idle
// window is never repainted.
void setText(QLineEdit* e, const QString& text) {
    if (e->text() != text)
        e->setText(text);
}

template <class Spin>
void setRangeAndValue(Spin* s, int lo, int hi, int value) {
    if (s->minimum() != lo || s->maximum() != hi)
        s->setRange(lo, hi);
    if (s->value() != value)
        s->setValue(value);
}

QIcon swatch(TColor c) {
    QPixmap pix(16, 12);
    pix.fill(qcolor(c));
    QPainter p(&pix);
    p.setPen(Qt::black);
    p.drawRect(0, 0, pix.width() - 1, pix.height() - 1);
    return QIcon(pix);
}

Qt::WindowFlags frameFlags(const TForm& f) {
    Qt::WindowFlags flags = f.BorderStyle == TFormBorderStyle::bsDialog ? Qt::Dialog : Qt::Window;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (f.BorderIcons & biSystemMenu)
        flags |= Qt::WindowSystemMenuHint;
    if (f.BorderStyle != TFormBorderStyle::bsDialog) {
        if (f.BorderIcons & biMinimize)
            flags |= Qt::WindowMinimizeButtonHint;
        if ((f.BorderIcons & biMaximize) && f.BorderStyle == TFormBorderStyle::bsSizeable)
            flags |= Qt::WindowMaximizeButtonHint;
    }
    return flags;
}

// Where a control's top-left pixel lies on the window layer's screen (a form's client area starts
// at its Left/Top).
QPoint screenPosition(const TControl* c) {
    QPoint at;
    for (; c; c = c->Parent)
        at += QPoint(c->Left, c->Top);
    return at;
}

// Where a frame of `length` starts along a side of the work area, as near `wanted` as it stands
// whole on the area, or at the area's start where it is longer than the area.
int within(int wanted, int length, int start, int room) {
    return length >= room ? start : std::clamp(wanted, start, start + room - length);
}

// Whether a size is smaller than another along either side.
bool smaller(QSize a, QSize b) {
    return a.width() < b.width() || a.height() < b.height();
}

} // namespace

QtBackend::QtBackend(TApplication& app) : app_(app) {
    zel::ui::ensureQtGui();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::logic_error("the Qt application has no widget support");
    // The programs speak Russian: Qt's own texts (the standard buttons of message boxes) too.
    static QTranslator* translator = nullptr;
    if (!translator) {
        translator = new QTranslator(QCoreApplication::instance());
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (translator->load(QLocale(QLocale::Russian), "qtbase", "_", folder))
            QCoreApplication::installTranslator(translator);
    }
    zel::os::setMessageBoxHook([this](const std::string& text, const std::string& caption, uint32_t flags) {
        // The windows behind the box show the state that the box reports on.
        sync(app_);
        QMessageBox box;
        box.setWindowTitle(qs(caption));
        box.setText(qs(text));
        const uint32_t buttons = flags & 0xF;
        using B = QMessageBox::StandardButton;
        QMessageBox::StandardButtons set = buttons == zel::os::MB_OKCANCEL     ? (B::Ok | B::Cancel)
                                           : buttons == zel::os::MB_YESNO      ? (B::Yes | B::No)
                                           : buttons == zel::os::MB_YESNOCANCEL ? (B::Yes | B::No | B::Cancel)
                                           : buttons == zel::os::MB_RETRYCANCEL ? (B::Retry | B::Cancel)
                                                                                : QMessageBox::StandardButtons(B::Ok);
        box.setStandardButtons(set);
        const uint32_t icon = flags & 0xF0;
        box.setIcon(icon == zel::os::MB_ICONERROR      ? QMessageBox::Critical
                    : icon == zel::os::MB_ICONWARNING  ? QMessageBox::Warning
                    : icon == zel::os::MB_ICONQUESTION ? QMessageBox::Question
                                                       : QMessageBox::Information);
        switch (box.exec()) {
        case B::Ok: return zel::os::IDOK;
        case B::Cancel: return zel::os::IDCANCEL;
        case B::Yes: return zel::os::IDYES;
        case B::No: return zel::os::IDNO;
        case B::Retry: return zel::os::IDRETRY;
        default: return zel::os::IDCANCEL;
        }
    });
    // Installed first, heard last (Qt asks the filters installed last first).
    rootChildren_ = std::make_unique<RootChildren>();
    QCoreApplication::instance()->installNativeEventFilter(rootChildren_.get());
    watchRootChildren();
    closeFilter_ = std::make_unique<BlockedCloseFilter>(app_, [this](QWidget* window) -> TForm* {
        for (auto& form : app_.forms())
            if (auto it = widgets_.find(form.get()); it != widgets_.end() && it->second == window)
                return form.get();
        return nullptr;
    });
    QCoreApplication::instance()->installNativeEventFilter(closeFilter_.get());
    // Once the window manager shows a window and has put its frame where the program asked, the
    // frame is known (learnFrame), and what the manager does to the window's size from then on is
    // the user's.
    mappedFilter_ = std::make_unique<WindowEventFilter>(XCB_MAP_NOTIFY, mappedWindow, [this](QWidget* window) {
        for (auto& form : app_.forms())
            if (auto it = widgets_.find(form.get()); it != widgets_.end() && it->second == window) {
                Shown& shown = shown_[form.get()];
                shown.mapped = true;
                const std::optional<WatchedFrame> frame = watchFrame(*window);
                if (frame && framePlacedLater(form.get(), window))
                    awaitFrameMove(*window, *frame);
                learnFrame(form.get(), window);
                // A frame heard of as it took the window in is watched since (its moves are heard
                // in their turn, the one awaited here too); one that did not tell is watched from
                // now on.
                if (frame && shown.frame != frame->window) {
                    shown.frame = frame->window;
                    shown.frameAt = frame->at;
                }
            }
    });
    QCoreApplication::instance()->installNativeEventFilter(mappedFilter_.get());
    // A move of a window's frame is heard as the window's own, also where the manager does not
    // tell the window: the form hears where it stands.
    frameFilter_ = std::make_unique<WindowEventFilter>(
        XCB_CONFIGURE_NOTIFY,
        [this](const xcb_generic_event_t* e) -> WId {
            const auto* frame = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            const QPoint at(frame->x, frame->y);
            for (auto& form : app_.forms())
                if (auto it = widgets_.find(form.get()); it != widgets_.end()) {
                    Shown& shown = shown_[form.get()];
                    if (shown.frame != frame->window || shown.frameAt == at)
                        continue;
                    shown.frameAt = at;
                    return it->second->internalWinId();
                }
            return 0;
        },
        [](QWidget* window) { tellWhereItStands(*window); });
    QCoreApplication::instance()->installNativeEventFilter(frameFilter_.get());
    // A window's frame is the root window's child that takes it in, known with the place it stood at
    // in the X server's order (rootChildren_): a frame moved before the program took the window's
    // mapping in is heard all the same.
    reparentFilter_ = std::make_unique<WindowEventFilter>(
        XCB_REPARENT_NOTIFY,
        [this](const xcb_generic_event_t* e) -> WId {
            const auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
            const std::optional<QPoint> known = rootChildren_->at(r->parent);
            for (auto& form : app_.forms())
                if (auto it = widgets_.find(form.get());
                    it != widgets_.end() && it->second->internalWinId() == WId(r->window) && r->event == r->window) {
                    Shown& shown = shown_[form.get()];
                    shown.frame = known ? r->parent : 0;
                    shown.frameAt = known.value_or(QPoint());
                }
            return 0;
        },
        [](QWidget*) {});
    QCoreApplication::instance()->installNativeEventFilter(reparentFilter_.get());
    // The manager's word on where windows stand, and its answers to round trips.
    wordFilter_ = std::make_unique<ManagersWordFilter>(managerTrip_,
                                                       [this](uint64_t answered) { managerAnswered(answered); });
    QCoreApplication::instance()->installNativeEventFilter(wordFilter_.get());
    focusFilter_ = std::make_unique<WindowEventFilter>(XCB_FOCUS_IN, focusedWindow, followFocus);
    QCoreApplication::instance()->installNativeEventFilter(focusFilter_.get());
    busyFilter_ = std::make_unique<BusyInputFilter>(app_, [this](QWidget* window) {
        return std::find(windows_.begin(), windows_.end(), window) != windows_.end()
                   ? static_cast<FormWidget*>(window)
                   : nullptr;
    });
    QCoreApplication::instance()->installEventFilter(busyFilter_.get());
    app_.setBackend(this);
}

QtBackend::~QtBackend() {
    QCoreApplication::instance()->removeEventFilter(busyFilter_.get());
    QCoreApplication::instance()->removeNativeEventFilter(closeFilter_.get());
    QCoreApplication::instance()->removeNativeEventFilter(mappedFilter_.get());
    QCoreApplication::instance()->removeNativeEventFilter(frameFilter_.get());
    QCoreApplication::instance()->removeNativeEventFilter(reparentFilter_.get());
    QCoreApplication::instance()->removeNativeEventFilter(rootChildren_.get());
    QCoreApplication::instance()->removeNativeEventFilter(wordFilter_.get());
    QCoreApplication::instance()->removeNativeEventFilter(focusFilter_.get());
    app_.setBackend(nullptr);
    zel::os::setMessageBoxHook({});
    // Child widgets go with their window; only the windows are deleted here.
    for (QWidget* window : windows_)
        delete window;
}

bool QtBackend::processEvents(int maxWaitMs) {
    if (maxWaitMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return true;
    }
    // A timer that ends the wait; without one the wait lasts until the next event.
    QObject waker;
    if (maxWaitMs > 0)
        QTimer::singleShot(maxWaitMs, &waker, [] {});
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return true;
}

void QtBackend::bringToFront(TForm* form) {
    if (QWidget* w = form ? widgetFor(form, nullptr) : QApplication::activeModalWidget())
        comeForward(w);
}

void QtBackend::wake() {
    // An empty queued call: the loop's wait for window-system events ends when it arrives.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
}

QWidget* QtBackend::widgetFor(TControl* c, QWidget* parent) {
    if (auto it = widgets_.find(c); it != widgets_.end())
        return it->second;
    QWidget* w = nullptr;
    TApplication& app = app_;
    const std::string kind = c->className();
    if (kind == "TForm") {
        auto* f = new FormWidget(static_cast<TForm*>(c), app);
        f->onGeometry = [this, f, form = static_cast<TForm*>(c)] { reportGeometry(form, f); };
        f->onClosing = [this, f, form = static_cast<TForm*>(c)] { hearNow(form, f); };
        f->onLayout = [this, f, form = static_cast<TForm*>(c)] {
            for (auto& child : form->children())
                if (auto it = widgets_.find(child.get()); it != widgets_.end()) {
                    it->second->setGeometry(f->placeOf(child.get()));
                    if (child.get() == f->foot())
                        it->second->raise();
                }
        };
        w = f;
        windows_.push_back(w);
    } else if (kind == "TButton" || kind == "TBitBtn") {
        auto* b = new QPushButton(parent);
        QObject::connect(b, &QPushButton::clicked, [&app, c] { app.postInput([c] { c->Click(); }); });
        w = b;
    } else if (kind == "TCheckBox") {
        auto* b = new QCheckBox(parent);
        QObject::connect(b, &QCheckBox::clicked, [&app, c] { app.postInput([c] { c->Click(); }); });
        w = b;
    } else if (kind == "TRadioButton") {
        auto* b = new QRadioButton(parent);
        b->setAutoExclusive(false);
        QObject::connect(b, &QRadioButton::clicked, [&app, c] { app.postInput([c] { c->Click(); }); });
        w = b;
    } else if (kind == "TEdit") {
        auto* e = new QLineEdit(parent);
        auto* edit = static_cast<TEdit*>(c);
        QObject::connect(e, &QLineEdit::editingFinished, [&app, edit, e] {
            const std::string text = e->text().toStdString();
            app.postInput([edit, text] { edit->type(text); });
        });
        w = e;
    } else if (kind == "TCSpinEdit") {
        auto* s = new QSpinBox(parent);
        auto* spin = static_cast<TCSpinEdit*>(c);
        QObject::connect(s, &QSpinBox::valueChanged,
                         [&app, spin](int v) { app.postInput([spin, v] { spin->enter(v); }); });
        w = s;
    } else if (kind == "TComboBox" || kind == "TColorBox") {
        auto* b = new QComboBox(parent);
        auto* combo = static_cast<TComboBox*>(c);
        QObject::connect(b, &QComboBox::activated,
                         [&app, combo](int i) { app.postInput([combo, i] { combo->choose(i); }); });
        b->setEditable(combo->Style == TComboBoxStyle::csDropDown);
        if (b->lineEdit())
            QObject::connect(b->lineEdit(), &QLineEdit::editingFinished, [&app, combo, b] {
                const std::string text = b->currentText().toStdString();
                app.postInput([combo, text] {
                    if (combo->Text != text)
                        combo->type(text);
                });
            });
        w = b;
    } else if (kind == "TListBox" || kind == "TCheckListBox") {
        auto* l = new QListWidget(parent);
        auto* list = static_cast<TListBox*>(c);
        QObject::connect(l, &QListWidget::currentRowChanged,
                         [&app, list](int i) { app.postInput([list, i] { list->choose(i); }); });
        if (auto* checks = dynamic_cast<TCheckListBox*>(c))
            QObject::connect(l, &QListWidget::itemChanged, [&app, checks, l](QListWidgetItem* item) {
                const int i = l->row(item);
                l->setCurrentRow(i); // a click on a line's mark selects the line too
                const bool on = item->checkState() == Qt::Checked;
                app.postInput([checks, i, on] {
                    if (checks->checked(i) != on)
                        checks->toggle(i);
                });
            });
        w = l;
    } else if (kind == "TMemo") {
        auto* m = new QPlainTextEdit(parent);
        auto* memo = static_cast<TMemo*>(c);
        QObject::connect(m, &QPlainTextEdit::textChanged, [&app, memo, m] {
            const std::string text = m->toPlainText().toStdString();
            app.postInput([memo, text] { memo->type(text); });
        });
        w = m;
    } else if (kind == "TScrollBar") {
        w = new ScrollBarWidget(parent, static_cast<TScrollBar*>(c), app);
    } else if (kind == "TTrackBar") {
        auto* s = new QSlider(Qt::Horizontal, parent);
        auto* bar = static_cast<TTrackBar*>(c);
        QObject::connect(s, &QSlider::valueChanged,
                         [&app, bar](int v) { app.postInput([bar, v] { bar->slide(v); }); });
        w = s;
    } else if (kind == "TProgressBar") {
        w = new QProgressBar(parent);
    } else if (kind == "TGroupBox" || kind == "TRadioGroup") {
        w = new QGroupBox(parent);
    } else if (kind == "TBevel") {
        auto* f = new QFrame(parent);
        f->setFrameStyle(QFrame::Box | QFrame::Sunken);
        w = f;
    } else {
        // Panels, labels, static texts, images, status bars: a label with a frame as needed.
        auto* l = new ClickLabel(parent, c, app);
        if (kind == "TPanel")
            l->setFrameStyle(QFrame::Panel | QFrame::Raised);
        else if (kind == "TStatusBar")
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        else
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = l;
    }
    if (kind != "TForm")
        new MouseReporter(w, c, app);
    if (FocusedWheel::wanted(w))
        new FocusedWheel(w);
    w->setObjectName(qs(c->Name)); // found by the control's name, as a user finds it by its place
    widgets_[c] = w;
    return w;
}

void QtBackend::style(QWidget* w, const TControl* c, bool background) {
    // Building a palette costs more than the rest of a control's sync: only a change is applied.
    const auto key = std::make_tuple(c->Color, c->Font.Color, c->Font.Name, c->Font.Size, c->Font.Style, background);
    Shown& shown = shown_[c];
    if (shown.style == key)
        return;
    shown.style = key;
    setPalette(w, c, background);
}

void QtBackend::syncControl(TControl* c, QWidget* parent, std::optional<QRect> place) {
    QWidget* w = widgetFor(c, parent);
    const QSignalBlocker block(w);
    if (const QRect at = place.value_or(QRect(c->Left, c->Top, c->Width, c->Height)); w->geometry() != at)
        w->setGeometry(at);
    w->setEnabled(c->Enabled);
    if (!c->TabStop && (w->focusPolicy() & Qt::TabFocus))
        w->setFocusPolicy(Qt::FocusPolicy(w->focusPolicy() & ~Qt::TabFocus));
    if (const QString hint = qs(c->Hint); w->toolTip() != hint)
        w->setToolTip(hint);
    const std::string kind = c->className();
    const QString caption = qs(c->Caption);
    if (auto* b = dynamic_cast<TButton*>(c)) {
        static_cast<QPushButton*>(w)->setText(caption);
        style(w, b, false);
    } else if (auto* cb = dynamic_cast<TCheckBox*>(c)) {
        static_cast<QCheckBox*>(w)->setText(caption);
        static_cast<QCheckBox*>(w)->setChecked(cb->Checked);
        style(w, c, true);
    } else if (auto* rb = dynamic_cast<TRadioButton*>(c)) {
        static_cast<QRadioButton*>(w)->setText(caption);
        static_cast<QRadioButton*>(w)->setChecked(rb->Checked);
        style(w, c, true);
    } else if (auto* e = dynamic_cast<TEdit*>(c)) {
        auto* q = static_cast<QLineEdit*>(w);
        // What the user types stays until the program changes the text.
        if (programChanged(c, e->Text))
            setText(q, qs(e->Text));
        q->setReadOnly(e->ReadOnly);
        style(w, c, true);
    } else if (auto* s = dynamic_cast<TCSpinEdit*>(c)) {
        auto* q = static_cast<QSpinBox*>(w);
        const bool limited = s->MinValue != 0 || s->MaxValue != 0;
        setRangeAndValue(q, limited ? s->MinValue : -1000000000, limited ? s->MaxValue : 1000000000, s->Value);
        style(w, c, true);
    } else if (auto* cbx = dynamic_cast<TComboBox*>(c)) {
        auto* q = static_cast<QComboBox*>(w);
        QStringList items;
        for (auto& item : cbx->Items)
            items << qs(item);
        bool same = q->count() == items.size();
        for (int i = 0; same && i < q->count(); ++i)
            same = q->itemText(i) == items[i];
        if (!same) {
            q->clear();
            q->addItems(items);
            if (auto* colors = dynamic_cast<TColorBox*>(c))
                for (int i = 0; i < q->count() && i < int(colors->colors().size()); ++i)
                    q->setItemIcon(i, swatch(colors->colors()[size_t(i)].second));
        }
        if (q->currentIndex() != cbx->ItemIndex)
            q->setCurrentIndex(cbx->ItemIndex);
        if (q->isEditable() && !(q->lineEdit() && q->lineEdit()->hasFocus()) && q->currentText() != qs(cbx->Text))
            q->setEditText(qs(cbx->Text));
        style(w, c, false);
    } else if (auto* lb = dynamic_cast<TListBox*>(c)) {
        auto* q = static_cast<QListWidget*>(w);
        bool same = q->count() == int(lb->Items.size());
        for (int i = 0; same && i < q->count(); ++i)
            same = q->item(i)->text() == qs(lb->Items[size_t(i)]);
        if (!same) {
            q->clear();
            for (auto& item : lb->Items)
                q->addItem(qs(item));
        }
        if (q->currentRow() != lb->ItemIndex)
            q->setCurrentRow(lb->ItemIndex);
        if (auto* checks = dynamic_cast<TCheckListBox*>(c))
            for (int i = 0; i < q->count(); ++i) {
                QListWidgetItem* item = q->item(i);
                if (!(item->flags() & Qt::ItemIsUserCheckable))
                    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                // An item shows its mark only once it has a state, unchecked included.
                if (const Qt::CheckState state = checks->checked(i) ? Qt::Checked : Qt::Unchecked;
                    !item->data(Qt::CheckStateRole).isValid() || item->checkState() != state)
                    item->setCheckState(state);
            }
    } else if (auto* m = dynamic_cast<TMemo*>(c)) {
        std::string text;
        for (size_t i = 0; i < m->Lines.size(); ++i)
            text += (i ? "\n" : "") + m->Lines[i];
        auto* q = static_cast<QPlainTextEdit*>(w);
        q->setReadOnly(m->ReadOnly);
        if (programChanged(c, text) && q->toPlainText() != qs(text))
            q->setPlainText(qs(text));
        style(w, c, true);
    } else if (auto* tb = dynamic_cast<TTrackBar*>(c)) {
        auto* q = static_cast<QSlider*>(w);
        setRangeAndValue(q, tb->Min, tb->Max, tb->Position);
    } else if (auto* sb = dynamic_cast<TScrollBar*>(c)) {
        auto* q = static_cast<QScrollBar*>(w);
        q->setOrientation(sb->Kind == TScrollBarKind::sbVertical ? Qt::Vertical : Qt::Horizontal);
        q->setSingleStep(sb->SmallChange);
        q->setPageStep(sb->LargeChange);
        setRangeAndValue(q, sb->Min, sb->Max, sb->Position);
    } else if (auto* pb = dynamic_cast<TProgressBar*>(c)) {
        setRangeAndValue(static_cast<QProgressBar*>(w), pb->Min, pb->Max, pb->Position);
    } else if (auto* img = dynamic_cast<TImage*>(c)) {
        const auto picture = std::make_tuple(img->Picture.stamp(), img->Stretch, c->Width, c->Height);
        const uint64_t overlay = zel::ui::ddraw::overlayStamp();
        const QPoint at = screenPosition(c);
        Shown& shown = shown_[c];
        if (shown.picture != picture || shown.overlay != overlay || (overlay && shown.at != at)) {
            shown.picture = picture, shown.overlay = overlay, shown.at = at;
            // The overlay shows through where the picture holds its colour key.
            zel::ui::Bitmap screen;
            if (overlay && !img->Stretch) {
                screen = img->Picture;
                zel::ui::ddraw::composeOverlay(screen, at.x(), at.y());
            }
            // A pixmap may share the image's memory: the composed picture is copied, it goes now.
            QPixmap pix = QPixmap::fromImage(screen.empty() ? qimage(img->Picture) : qimage(screen).copy());
            if (img->Stretch && !pix.isNull())
                pix = pix.scaled(c->Width, c->Height);
            static_cast<QLabel*>(w)->setPixmap(pix);
        }
    } else if (auto* sb = dynamic_cast<TStatusBar*>(c)) {
        QString text;
        if (sb->SimplePanel)
            text = qs(sb->SimpleText);
        else
            for (auto& p : sb->Panels)
                text += qs(p.Text) + "   ";
        static_cast<QLabel*>(w)->setText(text);
        style(w, c, true);
    } else if (kind == "TGroupBox" || kind == "TRadioGroup") {
        static_cast<QGroupBox*>(w)->setTitle(caption);
        style(w, c, true);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(caption);
        auto* label = dynamic_cast<TLabel*>(c);
        if (auto* panel = dynamic_cast<TPanel*>(c))
            l->setAlignment(qalign(panel->Alignment) | qvalign(panel->VerticalAlignment));
        else if (label)
            l->setAlignment(qalign(label->Alignment) | Qt::AlignTop);
        style(w, c, !(label && label->Transparent));
    }
    if (auto* win = dynamic_cast<TWinControl*>(c))
        for (auto& child : win->children())
            syncControl(child.get(), w);
    // Radio group items are drawn as radio buttons laid out in columns.
    if (auto* rg = dynamic_cast<TRadioGroup*>(c)) {
        auto buttons = w->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
        while (buttons.size() < qsizetype(rg->Items.size())) {
            auto* b = new QRadioButton(w);
            const int index = int(buttons.size());
            QObject::connect(b, &QRadioButton::clicked,
                             [this, rg, index] { app_.postInput([rg, index] { rg->choose(index); }); });
            buttons.push_back(b);
        }
        const int columns = std::max(rg->Columns, 1);
        const int rows = (int(rg->Items.size()) + columns - 1) / std::max(columns, 1);
        for (int i = 0; i < int(buttons.size()); ++i) {
            auto* b = buttons[i];
            const QSignalBlocker bb(b);
            if (i >= int(rg->Items.size())) {
                b->hide();
                continue;
            }
            const int col = i / std::max(rows, 1), row = i % std::max(rows, 1);
            const int cw = (c->Width - 16) / columns, rh = std::max((c->Height - 20) / std::max(rows, 1), 16);
            b->setGeometry(8 + col * cw, 16 + row * rh, cw, rh);
            b->setText(qs(rg->Items[size_t(i)]));
            b->setChecked(i == rg->ItemIndex);
            b->setEnabled(c->Enabled);
            b->show();
        }
    }
    w->setVisible(c->Visible);
}

bool QtBackend::programChanged(const TControl* c, const std::string& text) {
    Shown& shown = shown_[c];
    if (shown.text == text)
        return false;
    shown.text = text;
    return true;
}

bool QtBackend::syncForm(TForm* form, bool hiddenToo) {
    QWidget* w = widgetFor(form, nullptr);
    // A hidden window is brought up to date when it is shown again: the loop's passes cost only
    // the windows on the screen.
    if (!form->Visible && !hiddenToo) {
        hideWindow(form, w);
        return false;
    }
    Shown& shown = shown_[form];
    // A form shown modally blocks input to the other windows; the modality is set while it is hidden.
    if (const Qt::WindowModality modality = form->modal() ? Qt::ApplicationModal : Qt::NonModal;
        w->windowModality() != modality) {
        hideWindow(form, w);
        w->setWindowModality(modality);
    }
    if (w->windowTitle() != qs(form->Caption))
        w->setWindowTitle(qs(form->Caption));
    const bool fixed = form->BorderStyle != TFormBorderStyle::bsSizeable;
    const QSize size = windowSize(form, w);
    if (const Qt::WindowFlags flags = frameFlags(*form); w->windowFlags() != flags)
        w->setWindowFlags(flags);
    if (fixed && (w->minimumSize() != size || w->maximumSize() != size))
        w->setFixedSize(size);
    else if (!fixed && w->maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), w->setMinimumSize(0, 0);
    // The object's size, place and state are the truth, but what the user gave the window stays
    // until the form has heard of it and changes it. Only a window in its normal state is moved
    // or sized: a maximised one has the screen's size, and a move or resize would take its
    // maximise away, under a minimise too. A window that opens now takes all three in openWindow.
    const bool opening = form->Visible && !w->isVisible();
    if (shown.reports == 0 && !opening && !shown.heard) {
        if (form->WindowState != shownState(w))
            putInState(w, form->WindowState);
        const bool normal = form->WindowState == TWindowState::wsNormal;
        // The size that the window system gave the window stays, once the form has it too, larger
        // than the work area as well (a maximised window's as its restore comes): only a size the
        // program gives is held within the work area.
        if (normal && shown.size != size && shown.size != QSize(form->Width, form->Height)) {
            shown.size = size;
            w->resize(size);
        }
        if (const QPoint place(form->Left, form->Top); normal && shown.place != place) {
            shown.place = place;
            if (form->Position == TPosition::poDesigned)
                putFrame(w, form, normalPlace(form, size));
        }
    }
    auto* fw = static_cast<FormWidget*>(w);
    showScrolled(form, w, size);
    for (auto& child : form->children())
        syncControl(child.get(), w, fw->placeOf(child.get()));
    if (!form->Visible)
        hideWindow(form, w);
    // Only a changed surface is painted again.
    const auto surface = std::make_tuple(form->Surface.stamp(), form->Color, form->Width, form->Height);
    if (shown.picture != surface) {
        shown.picture = surface;
        w->update();
    }
    return form->Visible && !w->isVisible();
}

QWidget* QtBackend::openWindow(TForm* form) {
    QWidget* w = widgetFor(form, nullptr);
    Shown& shown = shown_[form];
    // A window shown again opens as its form does (Show), not as it was left when it closed, with
    // a new native window: a window manager may keep what it knew of the old one and take that
    // over what the program gives the window now. Qt's X11 layer keeps a window that closed
    // minimised minimised after the manager let it go and takes the minimise back by mapping it
    // at once, before its size, place and state are on it; a manager that keeps its frame around a
    // window it let go (weston's) maps it again where that frame stood, less its shadow, each time
    // further up and left, whatever place the program gives it. The normal size and place go first,
    // as a move or a resize would take a maximise away: a maximised window then opens maximised,
    // and its restore puts it at its own size and place, centred where its form asks for that. The
    // place goes before anything makes the new native window, which then asks the manager for its
    // frame's place (putFrame).
    const bool renewed = w->internalWinId();
    if (renewed)
        static_cast<FormWidget*>(w)->renew();
    shown.place = QPoint(form->Left, form->Top);
    shown.heard.reset();
    shown.changed = shown.restoring = false;
    shown.unminimised = form->WindowState == TWindowState::wsMinimized ? TWindowState::wsNormal : form->WindowState;
    shown.cut = false;
    shown.frame = 0;
    // Off X11 nothing tells when the window system has shown the window: it is the program's
    // once shown.
    shown.mapped = !x11Connection();
    giveSize(form, w);
    putFrame(w, form, normalPlace(form, shown.size));
    // The new one opens in the form's state (below), whatever state the old one was left in.
    if (renewed)
        w->setWindowState(Qt::WindowNoState);
    if (form->WindowState != shownState(w))
        putInState(w, form->WindowState);
    w->show();
    return w;
}

QPoint QtBackend::normalPlace(const TForm* form, QSize size) {
    const zel::ui::TRect normal = form->normalBounds();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QPoint(normal.Left, normal.Top);
    const QRect area = placingArea(screen);
    const QSize frame = size.grownBy(frameOf(form));
    const QPoint wanted = form->Position == TPosition::poScreenCenter
                              ? area.center() - QPoint(frame.width() / 2, frame.height() / 2)
                              : QPoint(normal.Left, normal.Top);
    return QPoint(within(wanted.x(), frame.width(), area.left(), area.width()),
                  within(wanted.y(), frame.height(), area.top(), area.height()));
}

QRect QtBackend::placingArea(const QScreen* screen) {
    const QRect area = screen->availableGeometry();
    return area.topLeft() == QPoint(0, 0) && managerTakesTopLeftForNoPlace() ? area.adjusted(1, 0, 0, 0) : area;
}

void QtBackend::putFrame(QWidget* w, const TForm* form, QPoint at) {
    shown_[form].askedFrame = at;
    // A window that has no native one yet is moved, not given a geometry: Qt makes it asking the
    // window manager to put the window's frame at the place (ICCCM's north-west gravity), whether
    // or not the program knows the frame yet; a manager that keeps a title bar on the screen then
    // has nothing to move. A window the manager shows already is moved by Qt's own reading of its
    // frame, which lags the manager's (kwin's frame is there before Qt hears of it, and Qt then
    // asks for the window's own area at the frame's place): where the program knows the frame, it
    // asks for the window's own area at the frame's place grown by it (static gravity).
    const auto known = frames_.find(frameKind(form));
    if (!w->testAttribute(Qt::WA_WState_Created) || known == frames_.end() || !known->second.known) {
        w->move(at);
        return;
    }
    const QMargins frame = known->second.margins;
    w->setGeometry(QRect(at + QPoint(frame.left(), frame.top()), w->size()));
}

QPoint QtBackend::frameAt(const TForm* form, const QWidget* w) {
    // A maximised window's frame is the manager's own.
    const Qt::WindowStates notNormal = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if (const QRect frame = w->frameGeometry(); (w->windowState() & notNormal) && frame != w->geometry())
        return frame.topLeft();
    // Until the window shows its frame it stands where the program put that frame. Then it is read
    // back by the frame it has by its kind, not Qt's: Qt takes the frame from the window tree,
    // which holds a frame's shadow too.
    // On Wayland no program learns where the compositor shows its windows: a window stands where
    // the program put it, as far as the program can tell.
    if (onWayland())
        return shown_[form].askedFrame;
    const auto known = frames_.find(frameKind(form));
    if (known == frames_.end() || !known->second.known)
        return shown_[form].askedFrame;
    const QMargins frame = known->second.margins;
    return w->geometry().topLeft() - QPoint(frame.left(), frame.top());
}

std::pair<int, bool> QtBackend::frameKind(const TForm* form) {
    return {frameFlags(*form).toInt(), form->BorderStyle != TFormBorderStyle::bsSizeable};
}

QMargins QtBackend::frameOf(const TForm* form) {
    const auto kind = frameKind(form);
    if (auto known = frames_.find(kind); known != frames_.end())
        return known->second.margins;
    // Asked for a window of the same kind that is never shown: the form's own keeps its native
    // window (or its lack of one) as it was.
    QWidget probe(nullptr, frameFlags(*form));
    if (form->BorderStyle != TFormBorderStyle::bsSizeable)
        probe.setFixedSize(probe.size());
    const std::optional<QMargins> frame = askFrameExtents(probe);
    if (!frame)
        return QMargins();
    // An empty frame is the manager's answer only where a manager answers: otherwise the window's
    // frame shows once it is (learnFrame).
    frames_[kind] = Frame{*frame, !frame->isNull()};
    return *frame;
}

bool QtBackend::framePlacedLater(const TForm* form, const QWidget* w) {
    if (!managerTakesTopLeftForNoPlace())
        return false;
    const std::optional<QMargins> frame = shownFrame(*w);
    const std::optional<QRect> where = whereOnScreen(*w);
    return frame && where && where->topLeft() != shown_[form].askedFrame + QPoint(frame->left(), frame->top());
}

void QtBackend::learnFrame(TForm* form, QWidget* w) {
    // The frame of the window at its normal size: a maximised window's may differ.
    const Qt::WindowStates notNormal = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if (!w->isVisible() || (w->windowState() & notNormal))
        return;
    const auto kind = frameKind(form);
    const auto known = frames_.find(kind);
    if (known != frames_.end() && known->second.known)
        return;
    const std::optional<QMargins> shown = shownFrame(*w);
    if (!shown)
        return;
    const QMargins placedBy = known != frames_.end() ? known->second.margins : QMargins();
    frames_[kind] = Frame{*shown, true};
    if (*shown == placedBy)
        return;
    // Sized within the work area by the frame it has, its title bar on the screen; its frame stands
    // where the program put it, and a window whose place hangs on its frame's size (centred, or
    // held within the screen) is put where that frame goes now. The form hears of it as of any
    // change of the window system's.
    giveSize(form, w);
    if (const QPoint at = normalPlace(form, shown_[form].size); at != shown_[form].askedFrame)
        putFrame(w, form, at);
}

std::optional<zel::ui::TRect> QtBackend::workArea() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QRect r = screen->availableGeometry();
    return zel::ui::Rect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
}

QSize QtBackend::windowSize(const TForm* form, const QWidget* w) {
    const zel::ui::TRect normal = form->normalBounds();
    const QSize size(normal.width(), normal.height());
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return size;
    // The frame that the window manager puts around the window takes its share of the screen. A
    // window is never larger than the screen's work area, as the window system holds a window to
    // the screen's size: its title bar and boxes stay on the screen, and the window shows the rest
    // of the form scrolled; without a window manager too, where nothing else would hold it. Only
    // on the offscreen platform, which no user sees, the form keeps its size unless it asks to
    // scroll.
    const QMargins frame = frameOf(form);
    if (QGuiApplication::platformName() == "offscreen" && !form->AutoScroll)
        return size;
    const QSize room = placingArea(screen).size().shrunkBy(frame);
    QSize window = size.boundedTo(room);
    // A scroll bar along one side is added to the window where the screen has room for it, so
    // that it takes no room from the form.
    const int bar = w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w);
    if (window.height() < size.height())
        window.setWidth(std::min(size.width() + bar, room.width()));
    if (window.width() < size.width())
        window.setHeight(std::min(size.height() + bar, room.height()));
    return window;
}

void QtBackend::giveSize(TForm* form, QWidget* w) {
    Shown& shown = shown_[form];
    shown.size = windowSize(form, w);
    w->resize(shown.size);
    showScrolled(form, w, shown.size);
}

void QtBackend::showScrolled(TForm* form, QWidget* w, QSize given) {
    Shown& shown = shown_[form];
    const zel::ui::TRect normal = form->normalBounds();
    shown.scrolls = form->AutoScroll || shown.cut || smaller(given, QSize(normal.width(), normal.height()));
    static_cast<FormWidget*>(w)->setExtent(shown.scrolls ? QSize(form->Width, form->Height) : QSize());
}

void QtBackend::reportGeometry(TForm* form, QWidget* w) {
    const TWindowState state = shownState(w);
    Shown& shown = shown_[form];
    const zel::ui::TRect normal = form->normalBounds();
    // A window that the desktop made smaller than its form as it showed it (a manager that holds it
    // to the screen by a frame the program did not know, a compositor) shows its form scrolled
    // like one the program made so: what the window system gives before the window is shown is
    // not the user's sizing, which only a shown window takes.
    if (!shown.mapped && state == TWindowState::wsNormal && !shown.cut &&
        smaller(w->size(), QSize(normal.width(), normal.height()))) {
        shown.cut = true;
        showScrolled(form, w, shown.size);
    }
    // A maximise or a restore comes from the window manager in steps (the state, the size and the
    // place), in an order and at times of the manager's, and the program's loop may turn between
    // them: the size of a maximise may come before its state, and a restore's state before its
    // size. The form hears what the window is once the manager has carried out all it was doing,
    // which a round trip through the manager tells (heard); meanwhile the window is the manager's,
    // and the program leaves it to the manager (syncForm). A window restored from maximised is put
    // at its own normal size and place then (endRestore), wherever the manager left it. Off X11 a
    // maximise and a restore come whole, and the form hears at once.
    if (state == TWindowState::wsNormal && shown.state == TWindowState::wsMaximized)
        shown.restoring = true;
    shown.state = state;
    if (state != TWindowState::wsMinimized)
        shown.unminimised = state;
    if (shown.heard) {
        shown.changed = true;
        return;
    }
    if (!(shown.heard = managerTrip_.ask()))
        tellForm(form, w);
}

void QtBackend::managerAnswered(uint64_t answered) {
    for (auto& form : app_.forms()) {
        Shown& shown = shown_[form.get()];
        if (!shown.heard || *shown.heard > answered)
            continue;
        // The window changed while the question was on its way: the manager may not be done.
        if (shown.changed) {
            shown.changed = false;
            shown.heard = managerTrip_.ask();
            continue;
        }
        shown.heard.reset();
        QWidget* w = widgetFor(form.get(), nullptr);
        if (!w->isVisible())
            continue;
        // A window that was not at its normal size as it was shown (maximised at once) shows its
        // frame now, at the latest.
        if (shown.mapped)
            learnFrame(form.get(), w);
        if (std::exchange(shown.restoring, false))
            endRestore(form.get(), w);
        tellForm(form.get(), w);
    }
}

void QtBackend::hideWindow(TForm* form, QWidget* w) {
    if (!w->isVisible())
        return;
    hearNow(form, w);
    w->hide();
}

void QtBackend::hearNow(TForm* form, QWidget* w) {
    // A window that closes while the manager's answer is on its way would never be heard: the
    // form hears what it was before it closes (a window maximised and minimised opens again
    // maximised).
    Shown& shown = shown_[form];
    if (!shown.heard)
        return;
    shown.heard.reset();
    shown.changed = shown.restoring = false;
    tellForm(form, w);
}

void QtBackend::tellForm(TForm* form, QWidget* w) {
    const TWindowState state = shownState(w);
    Shown& shown = shown_[form];
    const zel::ui::TRect normal = form->normalBounds();
    // A form that scrolls keeps its own size, its normal one, whatever its window's (the screen's,
    // the window manager's or the user's), maximised too: the window shows the form scrolled.
    const QSize size = shown.scrolls ? QSize(normal.width(), normal.height()) : w->size();
    const QRect r(frameAt(form, w), size);
    // While reports are on their way the form is not yet what the window was: this one goes too,
    // so that the last the form hears is what the window is now.
    if (shown.reports == 0 && state == form->WindowState &&
        r == QRect(form->Left, form->Top, form->Width, form->Height))
        return;
    // Kept as shown, so that the next sync does not undo it before the form has heard of it; the
    // window of a scrolled form keeps the size it was given until its form or the screen changes.
    if (!shown.scrolls)
        shown.size = w->size();
    shown.place = r.topLeft();
    ++shown.reports;
    app_.post([this, form, state, r, restoresTo = shown.unminimised] {
        --shown_[form].reports;
        // A window maximised and minimised before the form heard of either is restored maximised:
        // the form goes through the state the minimise keeps for the restore.
        if (state == TWindowState::wsMinimized && form->WindowState != state && form->WindowState != restoresTo)
            form->setWindowState(restoresTo);
        if (state != form->WindowState)
            form->setWindowState(state);
        const zel::ui::TRect bounds = zel::ui::Rect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
        const bool sized = r.width() != form->Width || r.height() != form->Height;
        if (state != TWindowState::wsNormal || !sized) {
            form->setWindowBounds(bounds);
            return;
        }
        // A side that moved is the one the user dragged.
        const bool left = r.left() != form->Left, top = r.top() != form->Top;
        const bool wide = r.width() != form->Width, tall = r.height() != form->Height;
        const int h = !wide ? 0 : left ? 1 : 2, v = !tall ? 0 : top ? 1 : 2;
        static constexpr TSizingEdge edges[3][3] = {
            {TSizingEdge::BottomRight, TSizingEdge::Top, TSizingEdge::Bottom},
            {TSizingEdge::Left, TSizingEdge::TopLeft, TSizingEdge::BottomLeft},
            {TSizingEdge::Right, TSizingEdge::TopRight, TSizingEdge::BottomRight},
        };
        form->userSizing(edges[h][v], bounds);
    });
}

void QtBackend::endRestore(TForm* form, QWidget* w) {
    // A window maximised or minimised again meanwhile keeps what it has now.
    if (shownState(w) != TWindowState::wsNormal)
        return;
    // Wherever the manager put it: one that opened maximised is restored to a place of the
    // manager's own choice. Only what differs is asked for: a window the manager restored at its
    // own size and place stands still.
    const zel::ui::TRect normal = form->normalBounds();
    Shown& shown = shown_[form];
    shown.place = QPoint(normal.Left, normal.Top);
    const QSize own = windowSize(form, w);
    if (whereOnScreen(*w).value_or(w->geometry()).size() != own || shown.size != own)
        giveSize(form, w);
    if (const QPoint at = normalPlace(form, own); frameAt(form, w) != at)
        putFrame(w, form, at);
}

void QtBackend::sync(TApplication& app) {
    std::vector<TForm*> opening;
    for (auto& form : app.forms())
        if (syncForm(form.get()))
            opening.push_back(form.get());
    // Windows open in the order the program opened their forms, and the one it opened last (not
    // minimised) is put in front: the user works in it next, and a window manager would put a
    // window opened without a user's click behind the active one.
    std::sort(opening.begin(), opening.end(),
              [](const TForm* a, const TForm* b) { return a->openedAt() < b->openedAt(); });
    QWidget* front = nullptr;
    for (TForm* form : opening)
        if (QWidget* w = openWindow(form); !w->isMinimized())
            front = w;
    if (front)
        putInFront(front);
}

void QtBackend::paintNow(TApplication& app, TControl* control) {
    sync(app);
    if (!control) {
        for (QWidget* window : windows_)
            if (window->isVisible())
                window->repaint();
    } else if (auto it = widgets_.find(control); it != widgets_.end() && it->second->isVisible()) {
        it->second->repaint();
    }
}

QImage QtBackend::onScreen(TForm& form) {
    QWidget* w = widgetFor(&form, nullptr);
    QScreen* screen = w->screen();
    return screen ? screen->grabWindow(w->winId()).toImage() : QImage();
}

void QtBackend::screenshot(TForm& form, const std::filesystem::path& png) {
    form.Repaint();
    sync(app_);
    syncForm(&form, true);
    QWidget* w = widgetFor(&form, nullptr);
    // The whole form, in a window of its size for the while (a scrolled form's window is smaller,
    // and so is one that the work area cut, whose size may be fixed).
    const QSize window = w->size(), least = w->minimumSize(), most = w->maximumSize();
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    w->resize(form.Width, form.Height);
    QCoreApplication::processEvents();
    const QPixmap picture = w->grab();
    w->setMinimumSize(least);
    w->setMaximumSize(most);
    w->resize(window);
    if (!picture.save(QString::fromStdString(png.string()), "PNG"))
        throw std::runtime_error("cannot write " + png.string());
}

} // namespace zel::ui::qt
