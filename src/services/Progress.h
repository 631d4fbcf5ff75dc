// What a long operation tells the window that shows it, and how that window asks it to
// stop. The operation runs on a worker thread and writes here; the window reads on its
// own timer. Nothing here knows about windows.
#pragma once

#include "streams/Exception.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace selvaro {

// Raised by CheckCanceled when the user asked to stop.
SELVARO_DECLARE_EXCEPTION(ECanceled, Exception);

class TProgressState {
public:
    // Back to the start: no message, unknown amount of work, not cancelled.
    void Reset();

    void SetMessage(const std::string& Text);
    std::string Message() const;

    // The amount of work; a negative value means it is not known (the bar just moves).
    void SetMax(int64_t Max) { FMax.store(Max, std::memory_order_relaxed); }
    int64_t Max() const { return FMax.load(std::memory_order_relaxed); }
    void SetPosition(int64_t Position) { FPosition.store(Position, std::memory_order_relaxed); }
    void Advance(int64_t Delta) { FPosition.fetch_add(Delta, std::memory_order_relaxed); }
    int64_t Position() const { return FPosition.load(std::memory_order_relaxed); }

    // Asked by the user (any thread); long operations poll it.
    void Cancel() { FCanceled.store(true, std::memory_order_release); }
    bool IsCanceled() const { return FCanceled.load(std::memory_order_acquire); }
    // Raises ECanceled when cancelled.
    void CheckCanceled() const;

private:
    mutable std::mutex FLock;
    std::string FMessage;
    std::atomic<int64_t> FMax{-1};
    std::atomic<int64_t> FPosition{0};
    std::atomic<bool> FCanceled{false};
};

// Where an operation reports when nobody shows its progress.
TProgressState& NoProgress();

} // namespace selvaro
