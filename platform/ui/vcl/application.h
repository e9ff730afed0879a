#pragma once
// The application object and its message loop on the platform clock.
//
// The clock is the process's performance counter (platform/os): in real time the loop waits for the
// next timer or backend event; in virtual time (tests) it moves the counter forward to the next
// timer instead of waiting, and an idle handler that asks for more (Done = false) costs 1 ms, so
// live-picture loops advance deterministically. In real time such a handler is called again after a
// short rest (kIdlePollMs) or at the next event or timer: the loop never spins. Timers keep ticking
// inside modal loops.
#include "platform/ui/vcl/forms.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zel::ui::vcl {

// Something that shows forms for real (the Qt backend). Without one the layer runs headless.
class Backend {
public:
    virtual ~Backend() = default;
    // Brings the real windows up to date with the objects.
    virtual void sync(TApplication& app) = 0;
    // Handles pending window-system events, waiting at most maxWaitMs for one (a negative wait: until
    // one comes). Returns true when something happened.
    virtual bool processEvents(int maxWaitMs) = 0;
    // Brings the windows up to date and puts the control (every window: nullptr) on the screen at
    // once, handling no input.
    virtual void paintNow(TApplication& app, TControl* control) = 0;
    // The screen's work area, when the backend knows one.
    virtual std::optional<zel::ui::TRect> workArea() const { return std::nullopt; }
    // Ends a wait of processEvents soon; called from any thread when an action is posted.
    virtual void wake() {}
    // Puts the form's window (nullptr: the message box open now) in front of all others, restored
    // when it was minimised, and makes it the active one.
    virtual void bringToFront(TForm* form) {}
};

using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;
    const char* className() const override { return "TApplication"; }

    std::string Title;
    TIdleEvent OnIdle;
    bool Terminated = false;

    // Constructs a form, records it (the first is the main form) and runs its OnCreate.
    template <class F, class... A>
    F* CreateForm(F*& ref, A&&... args) {
        auto form = std::make_unique<F>(std::forward<A>(args)...);
        ref = form.get();
        forms_.push_back(std::move(form));
        ref->create();
        return ref;
    }
    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }
    const std::vector<std::unique_ptr<TForm>>& forms() const { return forms_; }

    // Shows the main form and runs the loop until Terminate or the main form closes.
    void Run();
    void Terminate() { Terminated = true; }
    // Runs posted actions and due timers without waiting and without the idle event.
    void ProcessMessages();
    // One pass of the loop: posted actions, due timers, backend events, then the idle event; waits
    // for the next thing to do when `wait` is set and nothing was done. An idle handler that asks
    // for more (Done = false) is called again at the next event or timer, at the latest after
    // kIdlePollMs.
    void runOnce(bool wait);
    static constexpr int64_t kIdlePollMs = 5;
    // Passes that only ran the idle event bring the windows up to date this often.
    static constexpr int64_t kSyncEveryMs = 20;
    // Runs the loop for `ms` of clock time (tests use virtual time), or until `stop` says so.
    void runFor(int64_t ms);
    bool runUntil(const std::function<bool()>& stop, int64_t maxMs);

    // Queues an action to run on the loop (a user's action in a test, a backend event); any thread.
    void post(std::function<void()> action);
    // Queues a user's input to a control (a click, a key, a value typed): dropped when it comes to
    // run while the application is busy, so that no input waits for the busy work to end.
    void postInput(std::function<void()> action);
    // Runs an action once `ms` of clock time have passed (a scripted user).
    void after(int64_t ms, std::function<void()> action);

    // The innermost form shown modally now (nullptr when none): the only window that takes input.
    TForm* modalForm() const { return modalForms_.empty() ? nullptr : modalForms_.back(); }
    // Whether a message box is open now: it is modal to every form, the modal ones included.
    bool messageBoxOpen() const { return openBoxes_ > 0; }
    // A user's close of a window (its frame's close button): the form closes unless a modal window
    // other than it is open (a message box, or a form shown modally), as the windows under a
    // modal one take no input; that modal window then comes to the front, which tells the user
    // why. False when the close was refused.
    bool userClose(TForm* form);

    int MessageBox(const std::string& text, const std::string& caption, unsigned flags);

    // Work that holds the loop's thread for long (a search of the hardware) runs inside a Busy
    // scope and calls ServeWindows between its steps and in its pauses. Meanwhile the windows take
    // no user input (a click or a key is dropped, not kept for the work's end), but they repaint
    // and answer the window system (a window manager's ping, a close box, which reaches the form).
    class Busy {
      public:
        explicit Busy(TApplication& app) : app_(app) { ++app_.busy_; }
        ~Busy() { --app_.busy_; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        TApplication& app_;
    };
    bool busy() const { return busy_ > 0; }
    // In a Busy scope: scheduled and posted actions and the window system's pending events, without
    // timers (the windows' own work waits for the busy one) and without waiting. Elsewhere: nothing.
    void ServeWindows();

    // Milliseconds on the loop clock.
    int64_t now() const;

    void setBackend(Backend* backend);
    Backend* backend() const { return backend_; }

    // Called by TTimer.
    void addTimer(TTimer* t);
    void removeTimer(TTimer* t);

private:
    // Posted actions, then due timers; true when anything ran.
    bool handleMessages();
    // runOnce, with its wait ending at `limit` on the loop clock (-1: no limit).
    void runPass(bool wait, int64_t limit);
    // Due timers, then due scheduled actions.
    bool fireTimers();
    bool runScheduled();
    // The next moment a timer or a scheduled action is due (-1: none); arms newly enabled timers.
    int64_t nextDue();
    void waitFor(int64_t untilMs);
    int64_t longestWait() const;

    std::vector<std::unique_ptr<TForm>> forms_;
    std::vector<TTimer*> timers_;
    bool hasPosted();
    std::function<void()> takePosted();

    std::mutex postedLock_;
    std::condition_variable postedChanged_;  // a headless wait ends when an action is posted
    Backend* waker_ = nullptr;               // the backend as posting threads see it (under postedLock_)
    std::deque<std::function<void()>> posted_;
    std::vector<std::pair<int64_t, std::function<void()>>> scheduled_;
    Backend* backend_ = nullptr;
    std::vector<TForm*> modalForms_;  // shown modally, innermost last
    int modalDepth_ = 0;
    int openBoxes_ = 0;
    int busy_ = 0;
    int64_t lastSyncMs_ = -1'000'000;
    uint64_t openings_ = 0; // forms opened so far (TForm::openedAt)
    friend class TForm;
};

// The process's application object while one exists (as the original platform's global).
extern TApplication* Application;

} // namespace zel::ui::vcl
