#pragma once
// Worker pools, the looping thread base, the event object the threads wait on, and CSE.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CLogFile;

class CSyncEvent {
public:
    CSyncEvent(bool initial, int mode);
    ~CSyncEvent();
    CSyncEvent(const CSyncEvent&) = delete;
    CSyncEvent& operator=(const CSyncEvent&) = delete;

    void Set();
    void Reset();
    void Wait();
    bool TimedWait(int milliseconds);
    bool IsSet() const { return _Flag.load(); }

private:
    std::atomic<bool> _Flag;
    bool _AutoReset;
    std::mutex _Mutex;
    std::condition_variable _Cond;
};

// Each thread runs an I/O service of its own, and a user posts on one lane (a thread) for as long
// as it lives: the completion ports the library was made for hand work to the thread that waited
// last, so a camera's decode chain stays on a processor whose caches hold its decoder and pictures,
// where one service shared by all threads would move each picture to whichever thread woke.
class CIoServicePool {
public:
    // A handler that throws is written into `log` (when given), and its thread serves on.
    CIoServicePool(int threadCount, int priorityCode, std::shared_ptr<CLogFile> log = nullptr);
    ~CIoServicePool();
    CIoServicePool(const CIoServicePool&) = delete;
    CIoServicePool& operator=(const CIoServicePool&) = delete;

    void Stop();
    bool IsStopped() const { return _Stopped.load(); }
    // The first lane's service (a pool of one thread has only that one).
    boost::asio::io_context& Service() { return *_Lanes.front().Service; }
    void Post(std::function<void()> f, size_t lane = 0);
    // A lane for a new user, the pool's lanes taken in turn.
    size_t NextLane() { return _NextLane.fetch_add(1) % _Lanes.size(); }

private:
    struct Lane {
        std::unique_ptr<boost::asio::io_context> Service;
        std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> Work;
    };
    std::vector<Lane> _Lanes;
    std::atomic<size_t> _NextLane{0};
    std::vector<std::thread> _Threads;
    int _PriorityCode;
    std::atomic<bool> _Stopped{false};
    std::mutex _StopLock;
};

class CLoopThread {
public:
    CLoopThread();
    virtual ~CLoopThread();
    CLoopThread(const CLoopThread&) = delete;
    CLoopThread& operator=(const CLoopThread&) = delete;

    int Start();
    // Whether the thread ended within 10 seconds; -1 when it was not running.
    int Stop();

protected:
    virtual bool OnInit() { return true; }
    virtual void OnExit() {}
    virtual void OnStart() {}
    virtual void OnLoop() {}
    virtual void OnStop() {}

    int _StepWait = 15;
    int _StopWait = 15;
    // Where a failure that leaves the loop is written; the thread then ends.
    std::shared_ptr<CLogFile> _LoopLog;

private:
    void _Body();

    CSyncEvent _StartEvent{false, 1};
    CSyncEvent _StepEvent{false, 0};
    CSyncEvent _StopEvent{false, 0};
    std::atomic<bool> _RunEnds{false};
    std::atomic<bool> _ThreadEnds{true};
    std::atomic<bool> _Ended{false};
    std::mutex _JoinLock;
    std::condition_variable _EndedCond;
    std::thread _Thread;
};

// A fault in a worker's handler, with the code of the fault as the original platform numbers it.
// Linux delivers processor faults as signals, which the library does not turn into exceptions, so
// the guards meet CSE only when code raises it.
class CSE {
public:
    explicit CSE(uint32_t code) : _Code(code) {}
    uint32_t Code() const { return _Code; }
    // The text written after " - Exception occured" for this code.
    std::string KindText() const;

private:
    uint32_t _Code;
};

// Applies a pool's priority code to the calling thread; codes outside 1..6 change nothing.
void SetThreadPriorityCode(int code);
