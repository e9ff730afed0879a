#include "platform/ui/vcl/application.h"

#include "platform/os/clock_wait.h"
#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zel::ui::vcl {

TApplication* Application = nullptr;

TApplication::TApplication() {
    if (Application)
        throw std::logic_error("one application object per process");
    Application = this;
}

TApplication::~TApplication() {
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it)
        (*it)->destroying();
    while (!forms_.empty())
        forms_.pop_back();  // forms (and their timers) go while the application still exists
    Application = nullptr;
}

int64_t TApplication::now() const {
    return zel::os::queryPerformanceCounter() * 1000 / zel::os::queryPerformanceFrequency();
}

void TApplication::addTimer(TTimer* t) { timers_.push_back(t); }

void TApplication::removeTimer(TTimer* t) { timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end()); }

void TApplication::post(std::function<void()> action) {
    std::lock_guard lock(postedLock_);
    posted_.push_back(std::move(action));
    // A waiting loop runs it now, as a posted message ends the wait for the next one.
    postedChanged_.notify_one();
    if (waker_)
        waker_->wake();
}

void TApplication::postInput(std::function<void()> action) {
    post([this, action = std::move(action)] {
        if (!busy())
            action();
    });
}

void TApplication::setBackend(Backend* backend) {
    backend_ = backend;
    std::lock_guard lock(postedLock_);
    waker_ = backend;
}

bool TApplication::hasPosted() {
    std::lock_guard lock(postedLock_);
    return !posted_.empty();
}

std::function<void()> TApplication::takePosted() {
    std::lock_guard lock(postedLock_);
    if (posted_.empty())
        return {};
    auto action = std::move(posted_.front());
    posted_.pop_front();
    return action;
}

void TApplication::after(int64_t ms, std::function<void()> action) {
    scheduled_.emplace_back(now() + ms, std::move(action));
}

bool TApplication::userClose(TForm* form) {
    // A message box stands above every form; a modal form above the forms opened before it.
    if (messageBoxOpen()) {
        if (backend_)
            backend_->bringToFront(nullptr);
        return false;
    }
    if (TForm* modal = modalForm(); modal && modal != form) {
        if (backend_)
            backend_->bringToFront(modal);
        return false;
    }
    form->Close();
    return true;
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    // The windows behind the box show the state that the box reports on.
    if (backend_)
        backend_->paintNow(*this, nullptr);
    struct Open {
        int& boxes;
        explicit Open(int& b) : boxes(b) { ++boxes; }
        ~Open() { --boxes; }
    } open(openBoxes_);
    return zel::os::messageBox(text, caption, flags);
}

void TApplication::ServeWindows() {
    if (!busy())
        return;
    runScheduled(); // a scripted user acts as the window system would
    while (auto action = takePosted())
        action();
    if (backend_) {
        backend_->sync(*this);
        backend_->processEvents(0);
        // What the window system brought (a close box) runs now, not after the work.
        while (auto action = takePosted())
            action();
    }
}

bool TApplication::fireTimers() {
    const int64_t t = now();
    bool fired = false;
    // Copy: a handler may create or destroy timers.
    const std::vector<TTimer*> timers = timers_;
    for (TTimer* timer : timers) {
        if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end())
            continue;
        if (!timer->Enabled || !timer->OnTimer || timer->Interval == 0) {
            timer->due = -1;
            continue;
        }
        if (timer->due < 0) {
            timer->due = t + timer->Interval;
            continue;
        }
        if (timer->due <= t) {
            timer->due = t + timer->Interval;
            timer->OnTimer(timer);
            fired = true;
        }
    }
    return runScheduled() || fired;
}

bool TApplication::runScheduled() {
    const int64_t t = now();
    bool ran = false;
    for (size_t i = 0; i < scheduled_.size();) {
        if (scheduled_[i].first <= t) {
            auto action = std::move(scheduled_[i].second);
            scheduled_.erase(scheduled_.begin() + long(i));
            action();
            ran = true;
        } else {
            ++i;
        }
    }
    return ran;
}

int64_t TApplication::nextDue() {
    int64_t next = -1;
    auto consider = [&](int64_t d) {
        if (d >= 0 && (next < 0 || d < next))
            next = d;
    };
    // A timer enabled during this pass counts its interval from now, not from the pass after the
    // wait (which would make its first tick twice as late).
    for (TTimer* t : timers_)
        if (t->Enabled && t->OnTimer && t->Interval > 0) {
            if (t->due < 0)
                t->due = now() + t->Interval;
            consider(t->due);
        }
    for (const auto& s : scheduled_)
        consider(s.first);
    return next;
}

int64_t TApplication::longestWait() const {
    // With windows a wait also ends at the next window-system event, so it may be long: an idle
    // program sleeps until something happens.
    return backend_ ? 60'000 : 50;
}

void TApplication::waitFor(int64_t untilMs) {
    const int64_t t = now();
    if (untilMs <= t)
        return;
    if (zel::os::virtualCounterOn()) {
        zel::os::waitForClockParticipants(); // worker threads first catch up with the clock
        if (hasPosted())
            return;
        zel::os::advanceVirtualCounter(std::chrono::milliseconds(untilMs - t));
        return;
    }
    const int wait = int(std::min<int64_t>(untilMs - t, longestWait()));
    if (backend_) {
        backend_->processEvents(wait);
        return;
    }
    std::unique_lock lock(postedLock_);
    postedChanged_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return !posted_.empty(); });
}

bool TApplication::handleMessages() {
    bool handled = false;
    while (auto action = takePosted()) {
        action();
        handled = true;
    }
    return fireTimers() || handled;
}

void TApplication::ProcessMessages() {
    handleMessages();
    // The windows are brought up to date before the window system paints them, so that what long
    // work shows between its steps is on the screen.
    if (backend_) {
        backend_->sync(*this);
        backend_->processEvents(0);
    }
}

void TApplication::runOnce(bool wait) { runPass(wait, -1); }

void TApplication::runPass(bool wait, int64_t limit) {
    bool busy = hasPosted();
    const bool handled = handleMessages();
    // Input and repaints: what the user did becomes posted actions for the next pass.
    if (backend_)
        backend_->processEvents(0);
    if (Terminated)
        return;
    bool done = true;
    if (OnIdle)
        OnIdle(this, done);
    // The windows are brought up to date after everything that may have changed the objects, and
    // the window system paints during the wait that follows. Passes that only polled for more are
    // synced at most every kSyncEveryMs: a screen shows no more than that, and a sync costs a pass
    // over every control.
    if (backend_ && (handled || done || now() - lastSyncMs_ >= kSyncEveryMs)) {
        backend_->sync(*this);
        lastSyncMs_ = now();
    }
    if (!done && zel::os::virtualCounterOn()) {
        zel::os::advanceVirtualCounter(std::chrono::milliseconds(1));
        return;
    }
    if (!wait || busy || hasPosted())
        return;
    // An idle handler that asks for more polls something outside (a picture, a port): it is asked
    // again after a short rest or at the next event or timer, whichever comes first, so a window
    // showing pictures never keeps the processor busy between them.
    const int64_t next = nextDue();
    int64_t until = next < 0 ? now() + longestWait() : next;
    if (!done)
        until = std::min(until, now() + kIdlePollMs);
    waitFor(limit < 0 ? until : std::min(until, limit));
}

void TApplication::runFor(int64_t ms) {
    const int64_t end = now() + ms;
    while (!Terminated && now() < end)
        runPass(true, end);
    ProcessMessages();
}

bool TApplication::runUntil(const std::function<bool()>& stop, int64_t maxMs) {
    const int64_t end = now() + maxMs;
    while (!stop()) {
        if (Terminated || now() >= end)
            return stop();
        runOnce(true);
    }
    return true;
}

void TApplication::Run() {
    if (TForm* main = MainForm())
        main->Show();
    while (!Terminated) {
        runOnce(true);
        if (MainForm() && !MainForm()->Visible)
            Terminated = true;
    }
}

} // namespace zel::ui::vcl
