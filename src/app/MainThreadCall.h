// A call handed to the main thread by another thread, which waits for it. A thread that may
// be stopped while it waits (a folder watcher) names its stop flag; once the flag is set, a
// call the main thread has not begun is dropped and the waiting thread gets TStopping, so a
// main thread that is stopping that thread (and waits for it) is never waited for in turn.
#pragma once

#include "streams/Exception.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace selvaro {

// The waiting thread was told to stop before the main thread ran its call.
class TStopping : public Exception {
public:
    TStopping() : Exception("Stopped while waiting for the main thread") {}
};

// Names Flag as the stop flag of the calling thread's waits while the object lives.
class TStopFlagScope {
public:
    explicit TStopFlagScope(const std::atomic<bool>* Flag);
    ~TStopFlagScope();
    TStopFlagScope(const TStopFlagScope&) = delete;
    TStopFlagScope& operator=(const TStopFlagScope&) = delete;

private:
    const std::atomic<bool>* FPrevious;
};

class TMainThreadCall {
public:
    explicit TMainThreadCall(std::function<void()> AFn) : FFn(std::move(AFn)) {}
    // On the main thread: runs the call unless its caller gave up waiting.
    void Run();
    // On the calling thread: waits until the call has run and passes its exception on;
    // throws TStopping when the thread's stop flag is set before the call began.
    void Wait();
    // Drops the call when it has not begun (a queue that stops); its caller gets Error.
    void Cancel(std::exception_ptr Error);

private:
    enum class TState { Queued, Running, Done, Dropped };
    std::function<void()> FFn;
    std::mutex FLock;
    std::condition_variable FChanged;
    TState FState = TState::Queued;
    std::exception_ptr FError;
};

// Runs work on the thread that owns the settings, the event list and the counters.
class IMainThread {
public:
    virtual ~IMainThread() = default;
    // Runs Fn on the main thread and waits until it has run (at once when called there).
    // Exceptions of Fn are passed back to the caller.
    virtual void RunSync(const std::function<void()>& Fn) = 0;
    // Queues Fn to run on the main thread and returns at once (by default: RunSync).
    virtual void Post(std::function<void()> Fn) { RunSync(Fn); }
    // On the main thread while it waits for another thread that may hand it work (a watcher
    // that stops): runs what is handed over, for up to TimeoutMs.
    virtual void ProcessPending(int TimeoutMs) = 0;
    // The program is ending: work handed over from now on may be dropped.
    virtual void Stop() {}
};

// The main thread of the console program: a queue that Run() works off.
class TMainThreadQueue : public IMainThread {
public:
    TMainThreadQueue();
    void RunSync(const std::function<void()>& Fn) override;
    // Dropped once stopped.
    void Post(std::function<void()> Fn) override;
    // Runs queued work until Stop(); the calling thread becomes the main thread.
    void Run();
    // Runs what is queued, waiting up to TimeoutMs for the first item.
    void ProcessPending(int TimeoutMs) override;
    void Stop() override;
    bool Stopped() const { return FStop; }

private:
    std::thread::id FMainId;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<TMainThreadCall>> FQueue;
    std::atomic<bool> FStop{false};
};

} // namespace selvaro
