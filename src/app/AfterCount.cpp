/*
 * Passes counted replays from the pushing thread to a single worker through a bounded queue. One
 * mutex guards the steps, the queue and the progress counts, and one condition variable announces
 * every change to them, so each waiter tests its own condition again. The worker lets go of the
 * mutex while steps and callbacks run, which keeps AddStep and Push usable meanwhile.
 */
#include "app/AfterCount.h"

#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

namespace selvaro {

// A limit of 0 would leave Push waiting for room that never comes, so it becomes 1.
TAfterCountQueue::TAfterCountQueue(size_t Limit) : FLimit(Limit ? Limit : 1) {}

TAfterCountQueue::~TAfterCountQueue() { Stop(); }

void TAfterCountQueue::AddStep(const std::string& Name, TStep Step) {
    std::lock_guard<std::mutex> g(FLock);
    FSteps.push_back({Name, std::move(Step)});
}

void TAfterCountQueue::Push(TCountedReplay Item) {
    std::unique_lock<std::mutex> g(FLock);
    if (FStop) return;
    if (!FWorker.joinable()) FWorker = std::thread([this] { Work(); });
    FChanged.wait(g, [this] { return FQueue.size() < FLimit || FStop; });
    if (FStop) return;
    FQueue.push_back(std::move(Item));
    ++FPushed;
    FChanged.notify_all();
}

void TAfterCountQueue::Drain() {
    std::unique_lock<std::mutex> g(FLock);
    // Fixed at the call, so later pushes do not prolong the wait: with 5 pushed and 3 done it ends
    // at 5.
    const uint64_t target = FPushed;
    FChanged.wait(g, [&] { return FDone >= target || !FWorker.joinable(); });
}

void TAfterCountQueue::Stop() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> g(FLock);
        FStop = true;
        // Taking the thread out under the lock lets only one caller join it. The join itself comes
        // after the lock is released, because the worker needs the lock to finish the queue.
        worker.swap(FWorker);
    }
    FChanged.notify_all();
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> g(FLock);
    FQueue.clear();
    FChanged.notify_all();
}

void TAfterCountQueue::Work() {
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
        FChanged.wait(g, [this] { return !FQueue.empty() || FStop; });
        if (FQueue.empty()) return;  // stopped with nothing left
        TCountedReplay item = std::move(FQueue.front());
        FQueue.pop_front();
        const std::vector<TNamedStep> steps = FSteps;
        FChanged.notify_all();  // room for a waiting push
        g.unlock();
        for (const TNamedStep& step : steps) {
            try {
                step.Step(item);
            } catch (const std::exception& e) {
                if (OnError) OnError(step.Name + ": " + e.what());
            } catch (...) {
                if (OnError) OnError(step.Name + ": unknown error");
            }
        }
        item = {};  // what no step kept is freed here, off the main thread
        g.lock();
        if (FQueue.empty() && OnIdle) {
            g.unlock();
            OnIdle();
            g.lock();
        }
        ++FDone;
        FChanged.notify_all();
    }
}

} // namespace selvaro
