#include "services/Progress.h"

namespace selvaro {

void TProgressState::Reset() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FMessage.clear();
    }
    FMax.store(-1);
    FPosition.store(0);
    FCanceled.store(false);
}

void TProgressState::SetMessage(const std::string& Text) {
    std::lock_guard<std::mutex> g(FLock);
    FMessage = Text;
}

std::string TProgressState::Message() const {
    std::lock_guard<std::mutex> g(FLock);
    return FMessage;
}

void TProgressState::CheckCanceled() const {
    if (IsCanceled()) throw ECanceled("Cancelled");
}

TProgressState& NoProgress() {
    // Each thread its own, so that nothing cancels another thread's work by accident.
    thread_local TProgressState state;
    return state;
}

} // namespace selvaro
