#include "app/MainThreadCall.h"

#include <chrono>

namespace selvaro {

namespace {
thread_local const std::atomic<bool>* CurrentStopFlag = nullptr;
}

TStopFlagScope::TStopFlagScope(const std::atomic<bool>* Flag) : FPrevious(CurrentStopFlag) { CurrentStopFlag = Flag; }

TStopFlagScope::~TStopFlagScope() { CurrentStopFlag = FPrevious; }

void TMainThreadCall::Run() {
    {
        std::lock_guard<std::mutex> g(FLock);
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
        if (stop && *stop && FState == TState::Queued) {
            FState = TState::Dropped;
            throw TStopping();
        }
        // The stop flag is a plain flag, not a signal: look at it now and then.
        FChanged.wait_for(g, std::chrono::milliseconds(stop ? 20 : 1000));
    }
    if (FError) std::rethrow_exception(FError);
}

} // namespace selvaro
