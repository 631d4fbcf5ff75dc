/*
 * Moves functions from other threads to the main thread through a locked queue and hands their
 * exceptions back. RunSync queues a call and blocks in its Wait, Post queues one and goes on, and
 * ProcessPending takes the queue over and runs it. A call goes from Queued to Running to Done, or
 * from Queued to Dropped; each change is made under the call's own lock, so running and dropping
 * exclude each other.
 */
#include "app/MainThreadCall.h"

#include "streams/Exception.h"

#include <chrono>

namespace selvaro {

namespace {
// One per thread; null means that the thread's waits cannot be stopped.
thread_local const std::atomic<bool>* CurrentStopFlag = nullptr;
}

TStopFlagScope::TStopFlagScope(const std::atomic<bool>* Flag) : FPrevious(CurrentStopFlag) { CurrentStopFlag = Flag; }

TStopFlagScope::~TStopFlagScope() { CurrentStopFlag = FPrevious; }

void TMainThreadCall::Run() {
    {
        std::lock_guard<std::mutex> g(FLock);
        // The waiting thread may have dropped the call already, and Fn must not run then.
        if (FState != TState::Queued) return;
        FState = TState::Running;
    }
    std::exception_ptr error;
    try {
        FFn();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        FError = error;
        FState = TState::Done;
    }
    FChanged.notify_all();
}

void TMainThreadCall::Cancel(std::exception_ptr Error) {
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FState != TState::Queued) return;
        FError = std::move(Error);
        FState = TState::Dropped;
    }
    FChanged.notify_all();
}

void TMainThreadCall::Wait() {
    const std::atomic<bool>* stop = CurrentStopFlag;
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
        if (FState == TState::Done || FState == TState::Dropped) break;
        // Only a queued call can be given up: a running Fn may still use references to the
        // caller's stack.
        if (stop && *stop && FState == TState::Queued) {
            FState = TState::Dropped;
            throw TStopping();
        }
        // The stop flag is a plain flag, not a signal: look at it now and then.
        FChanged.wait_for(g, std::chrono::milliseconds(stop ? 20 : 1000));
    }
    if (FError) std::rethrow_exception(FError);
}

TMainThreadQueue::TMainThreadQueue() : FMainId(std::this_thread::get_id()) {}

void TMainThreadQueue::RunSync(const std::function<void()>& Fn) {
    // Queued from the main thread itself, the call would wait for the very thread that blocks
    // here.
    if (std::this_thread::get_id() == FMainId) {
        Fn();
        return;
    }
    auto call = std::make_shared<TMainThreadCall>(Fn);
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FStop) throw Exception("The program is shutting down");
        FQueue.push_back(call);
    }
    FWake.notify_all();
    call->Wait();
}

// Nobody waits for this call, so an exception of Fn stays in it and is not reported here.
void TMainThreadQueue::Post(std::function<void()> Fn) {
    auto call = std::make_shared<TMainThreadCall>(std::move(Fn));
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FStop) return;
        FQueue.push_back(std::move(call));
    }
    FWake.notify_all();
}

void TMainThreadQueue::ProcessPending(int TimeoutMs) {
    std::deque<std::shared_ptr<TMainThreadCall>> work;
    {
        std::unique_lock<std::mutex> g(FLock);
        FWake.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return !FQueue.empty() || FStop; });
        // Taken out under the lock and run without it, so a call may post more work; that waits
        // for the next pass.
        work.swap(FQueue);
    }
    for (auto& call : work) call->Run();
}

void TMainThreadQueue::Run() {
    FMainId = std::this_thread::get_id();
    while (!FStop) ProcessPending(100);
    // Let waiting callers go: what was queued before the stop still runs.
    ProcessPending(0);
}

void TMainThreadQueue::Stop() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FStop = true;
    }
    FWake.notify_all();
}


} // namespace selvaro
