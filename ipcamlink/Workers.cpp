/*
 * Runs the library's background work in two ways: a pool whose threads each serve an io_context of
 * their own, and a looping thread that calls overridable hooks until it is told to end. Both run
 * their work through GuardedCall, so a failure is dealt with inside the thread. CLoopThread::Start
 * and Stop talk to _Body through atomic flags and CSyncEvent objects, and write a flag before
 * setting the event that wakes its reader.
 */
#include "ipcamlink/Workers.h"

#include "ipcamlink/Guard.h"

#include <boost/asio/post.hpp>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

CSyncEvent::CSyncEvent(bool initial, int mode) : _Flag(initial), _AutoReset(mode == 1) {}

CSyncEvent::~CSyncEvent() {
    Set(); // wakes every waiter before the event goes
}

void CSyncEvent::Set() {
    if (_Flag.load())
        return;
    {
        // The lock closes the gap between a waiter's test of the flag and its sleep; without it
        // the notify could fall into that gap and be lost.
        std::lock_guard<std::mutex> lk(_Mutex);
        _Flag = true;
    }
    _Cond.notify_all();
}

void CSyncEvent::Reset() {
    if (!_Flag.load())
        return;
    std::lock_guard<std::mutex> lk(_Mutex);
    _Flag = false;
}

void CSyncEvent::Wait() {
    if (_Flag.load())
        return;
    std::unique_lock<std::mutex> lk(_Mutex);
    _Cond.wait(lk, [this] { return _Flag.load(); });
    if (_AutoReset)
        _Flag = false;
}

bool CSyncEvent::TimedWait(int milliseconds) {
    if (_Flag.load())
        return true;
    std::unique_lock<std::mutex> lk(_Mutex);
    if (!_Cond.wait_for(lk, std::chrono::milliseconds(milliseconds), [this] { return _Flag.load(); }))
        return false;
    if (_AutoReset)
        _Flag = false;
    return true;
}

void SetThreadPriorityCode(int code) {
    // Niceness stands for the thread priority; raising it needs a privilege that the process may
    // lack, in which case the thread keeps the default.
    static const int kNice[] = {0, 19, 10, 5, 0, -5, -10};
    if (code < 1 || code > 6)
        return;
    // On Linux, setpriority with a thread id changes that thread alone. Code 1 gives niceness 19,
    // the lowest priority, and code 6 gives -10.
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[code]);
}

CIoServicePool::CIoServicePool(int threadCount, int priorityCode, std::shared_ptr<CLogFile> log)
    : _PriorityCode(priorityCode) {
    if (threadCount <= 0) {
        threadCount = static_cast<int>(std::thread::hardware_concurrency());
        if (threadCount <= 0)
            threadCount = 1;
    }
    _Lanes.resize(static_cast<size_t>(threadCount));
    for (auto& lane : _Lanes) {
        lane.Service = std::make_unique<boost::asio::io_context>(1);
        // Without the work guard, run() would return as soon as the lane had nothing to do, and
        // its thread would end.
        lane.Work = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            lane.Service->get_executor());
    }
    for (auto& lane : _Lanes) {
        boost::asio::io_context* service = lane.Service.get();
        _Threads.emplace_back([this, service, log] {
            SetThreadPriorityCode(_PriorityCode);
            // Until the pool stops: a handler that threw ended only its own run.
            while (!GuardedCall(log, "CIoServicePool::Lane", [service] { service->run(); })) {
            }
        });
    }
}

CIoServicePool::~CIoServicePool() {
    Stop();
}

void CIoServicePool::Stop() {
    // Held through the joins, so a second caller returns only after the threads have ended.
    // Handlers still queued are not run. A pool thread must not call this, as it would join
    // itself.
    std::lock_guard<std::mutex> lk(_StopLock);
    if (_Stopped.exchange(true))
        return;
    for (auto& lane : _Lanes) {
        lane.Work.reset();
        lane.Service->stop();
    }
    for (auto& t : _Threads)
        if (t.joinable())
            t.join();
    _Threads.clear();
}

// The index wraps, so lane 5 of a pool of four is lane 1. After Stop() a handler is queued but
// does not run.
void CIoServicePool::Post(std::function<void()> f, size_t lane) {
    boost::asio::post(*_Lanes[lane % _Lanes.size()].Service, std::move(f));
}

CLoopThread::CLoopThread() = default;

// The derived part is already destroyed here, so a class that overrides the hooks has to call
// Stop() in its own destructor.
CLoopThread::~CLoopThread() {
    Stop();
    // A thread that did not end in time is still joined: the library must not unload under it.
    if (_Thread.joinable())
        _Thread.join();
}

int CLoopThread::Start() {
    // Cleared before the thread exists, because _Body reads them at once: a _ThreadEnds left true
    // would end it after one pass without OnLoop, and a _StepEvent left set would take away the
    // pause between steps.
    _RunEnds = false;
    _ThreadEnds = false;
    _StepEvent.Reset();
    _StopEvent.Reset();
    {
        std::lock_guard<std::mutex> lk(_JoinLock);
        if (!_Thread.joinable()) {
            _Ended = false;
            _Thread = std::thread([this] { _Body(); });
        }
    }
    _StartEvent.Set();
    return 0;
}

int CLoopThread::Stop() {
    if (_ThreadEnds.load())
        return -1;
    // Written before the events, so a thread woken by one of them already sees that it has to end.
    _ThreadEnds = true;
    _StartEvent.Set();
    _StepEvent.Set();
    _StopEvent.Set();
    std::unique_lock<std::mutex> lk(_JoinLock);
    const bool ended = _EndedCond.wait_for(lk, std::chrono::seconds(10), [this] { return _Ended.load(); });
    // _Body sets _Ended as its last work under _JoinLock, so joining with the lock held cannot
    // block on it.
    if (ended && _Thread.joinable())
        _Thread.join();
    return ended ? 1 : 0;
}

void CLoopThread::_Body() {
    // When OnInit returns false, neither the loop nor OnExit runs, and an exception skips the
    // remaining hooks. _Ended is set outside the guard, so Stop() learns of these endings too.
    GuardedCall(_LoopLog, "CLoopThread::_Body", [this] {
        if (!OnInit())
            return;
        do {
            _StartEvent.Wait();
            _RunEnds = false;
            OnStart();
            while (!_RunEnds.load() && !_ThreadEnds.load()) {
                OnLoop();
                _StepEvent.TimedWait(_StepWait);
            }
            OnStop();
            _StopEvent.TimedWait(_StopWait);
        } while (!_ThreadEnds.load());
        OnExit();
    });
    std::lock_guard<std::mutex> lk(_JoinLock);
    _Ended = true;
    _EndedCond.notify_all();
}

std::string CSE::KindText() const {
    switch (_Code) {
    case 0xC0000005: return ": Access Violation";
    case 0xC000001D: return ": illegal CPU instruction";
    case 0xC0000025: return ": cannot continue after previous exception";
    case 0xC0000094: return ": Devide by zero (int)";
    case 0xC00000FD: return ": stack overflow";
    default: return ". Type unknown.";
    }
}
