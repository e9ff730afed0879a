#pragma once
// Shows the VCL-shaped forms as real Qt Widgets windows. The objects stay the truth: after every
// pass of the loop the backend copies their properties to the widgets, and user input on a widget
// becomes the same call a test would make (Click, enter, choose) posted to the application's loop.
// Works on a real display, under a virtual X server, or on Qt's "offscreen" platform.
#include "platform/ui/qt/frame_extents.h"
#include "platform/ui/vcl/application.h"

#include <QImage>
class QAbstractNativeEventFilter;
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QScreen;
class QWidget;

namespace zel::ui::qt {

class RootChildren;

// The name of the scroll bars of a form that is larger than its window.
inline constexpr const char* kFormScrollBar = "::formScrollBar";

class QtBackend : public zel::ui::vcl::Backend {
public:
    // Creates the Qt application when there is none and installs itself as the message box hook.
    explicit QtBackend(zel::ui::vcl::TApplication& app);
    ~QtBackend() override;

    void sync(zel::ui::vcl::TApplication& app) override;
    bool processEvents(int maxWaitMs) override;
    void paintNow(zel::ui::vcl::TApplication& app, zel::ui::vcl::TControl* control) override;
    std::optional<zel::ui::TRect> workArea() const override;
    void wake() override;
    void bringToFront(zel::ui::vcl::TForm* form) override;

    // Renders a form (synced first) to a PNG file. Throws naming the file when it cannot be written.
    void screenshot(zel::ui::vcl::TForm& form, const std::filesystem::path& png);
    // What the window system shows of the form now, as painted so far: nothing is synced or
    // repainted first.
    QImage onScreen(zel::ui::vcl::TForm& form);

private:
    QWidget* widgetFor(zel::ui::vcl::TControl* control, QWidget* parent);
    // place: where the control stands in its parent when not at its own place (a scrolled form's).
    void syncControl(zel::ui::vcl::TControl* control, QWidget* parent, std::optional<QRect> place = {});
    // The size of the form's window when it is not maximised: the form's own (its normal bounds'),
    // within the screen's work area with its frame (the window shows the rest scrolled).
    QSize windowSize(const zel::ui::vcl::TForm* form, const QWidget* w);
    // Gives the form's window its size (windowSize) and shows the form scrolled where that is
    // smaller than the form (showScrolled).
    void giveSize(zel::ui::vcl::TForm* form, QWidget* w);
    // The window shows its form scrolled where the form asks for that, and wherever its window is
    // smaller than the form: the size the program gives it (`given`) or the one the desktop gave it
    // as it showed it (Shown::cut), whatever the form asked. Called on every change of either.
    void showScrolled(zel::ui::vcl::TForm* form, QWidget* w, QSize given);
    // Where the form's window of that size stands when it is not maximised (its frame's top left):
    // the form's own place, or the middle of the screen's work area where the form asks for that,
    // moved onto the work area as far as the frame fits, so that its title bar and boxes are on the
    // screen: a frame larger than the work area stands at the area's top left. Every place the
    // program gives a window comes through here; where the user moves it is not.
    QPoint normalPlace(const zel::ui::vcl::TForm* form, QSize size);
    // The screen's work area that windows are placed and sized within: all of it, but under a
    // manager that takes a window asked to stand at the screen's very top left for one that names
    // no place and puts it where it likes (past the screen's edges for a large one, weston's X
    // window manager), the area starts a pixel to the right.
    QRect placingArea(const QScreen* screen);
    // The frame that the window manager puts around the form's window, by the window's kind (its
    // flags and whether its size is fixed): as the manager tells it before the window is first
    // shown, or as a window of the kind showed it where the manager does not tell (learnFrame).
    QMargins frameOf(const zel::ui::vcl::TForm* form);
    static std::pair<int, bool> frameKind(const zel::ui::vcl::TForm* form);
    // Puts the frame of the form's window at `at`, its size kept: the window manager is asked for
    // the frame's place, which it gives whether or not the program knows the frame yet. Every
    // place of a window's frame goes to Qt through here.
    void putFrame(QWidget* w, const zel::ui::vcl::TForm* form, QPoint at);
    // Where the frame of the form's window stands: where the program put it until the window shows
    // its frame, then the window's own area less the frame it has by its kind.
    QPoint frameAt(const zel::ui::vcl::TForm* form, const QWidget* w);
    // A window mapped by a manager that did not tell its frame before (frameOf) shows it now: it is
    // the frame of the window's kind from then on, and the window, sized before its frame was
    // known, is sized again by it (and placed again where its place hangs on the frame's size).
    void learnFrame(zel::ui::vcl::TForm* form, QWidget* w);
    // Whether the manager has mapped the window with its frame not yet where the program put it,
    // and places the frame later: weston's X window manager makes a frame at the screen's top left
    // and moves it where the program asked only at a picture of the window that its compositor
    // takes after showing the window. A change of the window's size before that (the frame resized
    // where it was made) weston takes for the frame's place and keeps the frame there, so such a
    // window learns its frame only once the frame moved (awaitFrameMove).
    bool framePlacedLater(const zel::ui::vcl::TForm* form, const QWidget* w);
    // A hidden form is left as it is unless hiddenToo is set. Whether the form's window is to
    // open now (openWindow), brought up to date but for its size, place and state.
    bool syncForm(zel::ui::vcl::TForm* form, bool hiddenToo = false);
    // Shows the form's window at its normal size and place (which a maximised window is restored
    // to), then in its form's state.
    QWidget* openWindow(zel::ui::vcl::TForm* form);
    void style(QWidget* w, const zel::ui::vcl::TControl* c, bool background);
    // The program changed the control's text since it was last shown (and it is now kept as shown).
    bool programChanged(const zel::ui::vcl::TControl* c, const std::string& text);
    // The window system changed a window's size, place or state: the form hears of it on its loop
    // once the window manager has carried out all it was doing (managerAnswered).
    void reportGeometry(zel::ui::vcl::TForm* form, QWidget* w);
    // The window manager answered the round trips up to `answered`: the forms waiting for them hear
    // what their windows are now, a window restored from maximised put at its own size and place
    // first (endRestore).
    void managerAnswered(uint64_t answered);
    void hideWindow(zel::ui::vcl::TForm* form, QWidget* w);
    void hearNow(zel::ui::vcl::TForm* form, QWidget* w);
    void tellForm(zel::ui::vcl::TForm* form, QWidget* w);
    void endRestore(zel::ui::vcl::TForm* form, QWidget* w);

    // What a widget was last given where giving it again would cost or repaint: a picture (stamp,
    // colour or stretch, size), a window's size, the colours and font.
    struct Shown {
        std::tuple<uint64_t, unsigned, int, int> picture{~uint64_t(0), 0, -1, -1};
        uint64_t overlay = 0;  // the DirectDraw overlay's stamp and the place it was put in at
        QPoint at;
        QSize size{-1, -1};
        QPoint place{-100000, -100000};
        int reports = 0; // geometry reports the form has not heard yet
        // The window's state as the window system last gave it; the round trip through the window
        // manager that the form waits for before it hears the window, whether the window changed
        // since that was asked, and whether a restore from maximised is among what it will hear
        // (reportGeometry).
        zel::ui::vcl::TWindowState state = zel::ui::vcl::TWindowState::wsNormal;
        // The state a minimised window is restored to: the last one it had before the minimise.
        zel::ui::vcl::TWindowState unminimised = zel::ui::vcl::TWindowState::wsNormal;
        std::optional<uint64_t> heard;
        bool changed = false;
        bool restoring = false;
        // Where the program last put the window's frame (putFrame).
        QPoint askedFrame{-100000, -100000};
        // The window system has shown the window since it opened (mapped it, on X11): sizes it
        // gives from then on are the user's.
        bool mapped = false;
        // The X window of the frame that holds the window since the manager put it there (0:
        // none), and where it stood when last heard of: a change of its that is no move is not
        // heard.
        uint32_t frame = 0;
        QPoint frameAt;
        // The desktop made the window smaller than its form before it showed it.
        bool cut = false;
        // The window shows its form scrolled (showScrolled). A form that scrolls keeps its own
        // size whatever its window's.
        bool scrolls = false;
        std::optional<std::tuple<unsigned, unsigned, std::string, int, unsigned, bool>> style;
        std::optional<std::string> text; // the program's text of an edit or memo
    };

    zel::ui::vcl::TApplication& app_;
    std::map<zel::ui::vcl::TControl*, QWidget*> widgets_;
    std::map<const zel::ui::vcl::TControl*, Shown> shown_;
    std::vector<QWidget*> windows_;  // top-level: the only widgets this backend deletes itself
    std::unique_ptr<QAbstractNativeEventFilter> closeFilter_;
    std::unique_ptr<QAbstractNativeEventFilter> mappedFilter_;
    std::unique_ptr<QAbstractNativeEventFilter> frameFilter_;
    // Where the root window's children stand, and the frame that takes a window in (ReparentNotify):
    // a frame moved before the program took the window's mapping in is heard all the same.
    std::unique_ptr<RootChildren> rootChildren_;
    std::unique_ptr<QAbstractNativeEventFilter> reparentFilter_;
    // Round trips through the window manager, and the filter that hears the manager's word.
    ManagerRoundTrip managerTrip_;
    std::unique_ptr<QAbstractNativeEventFilter> wordFilter_;
    std::unique_ptr<QAbstractNativeEventFilter> focusFilter_;
    std::unique_ptr<QObject> busyFilter_;
    // The frames the window manager gives windows, by their flags and whether their size is fixed;
    // known: told by the manager or shown by a window (an empty frame where no manager tells it
    // is not known).
    struct Frame {
        QMargins margins;
        bool known = false;
    };
    std::map<std::pair<int, bool>, Frame> frames_;
};

} // namespace zel::ui::qt
