// The work that follows the counting of a replay. Counting comes first: the counters are
// changed, saved and pushed on the main thread, and only then is the counted replay handed to
// the steps registered here (recording the match in the history, preparing what the pages
// show about it ...). They run on one worker thread, one replay after the other and each
// replay through every step in the order the steps were added, so a slow step (a download,
// a database busy with an import) never holds up the next count.
#pragma once

#include "params/Counters.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace selvaro {

class TStormReplay;
class TStormReplayStatistic;

// One counted replay or autosave as the steps receive it. The replay and its statistics are
// shared: a step may keep them after it returns. Steps run one at a time, so they may read
// them freely, but must not change what the next step reads.
struct TCountedReplay {
    // As loaded for counting (the parts the statistics read; an autosave with its lobby file).
    std::shared_ptr<TStormReplay> Replay;
    // Computed from Replay; its Replay member points to it.
    std::shared_ptr<const TStormReplayStatistic> Statistic;
    std::string FileName;     // the file it was loaded from (full path)
    bool Save = false;        // an autosave of a match still being played, not a finished replay
    // A new game; false: a match counted before, whose count this replay took the place of
    // (a later autosave, its replay, the whole replay of a match left and rejoined).
    bool NewReplay = false;
    int UserIndex = -1;       // the player counted in Statistic->Players, -1 when none
    TSelvaro Counters;        // the counters after this replay was counted
    TCountedGame Game;        // what this replay added to them
};

class TAfterCountQueue {
public:
    using TStep = std::function<void(const TCountedReplay&)>;

    // Limit: counted replays waiting for the worker at most; Push waits while that many wait
    // (only a burst, such as counting the games played while the program was closed, meets it).
    explicit TAfterCountQueue(size_t Limit = 8);
    // Runs what is queued, then ends the worker.
    ~TAfterCountQueue();
    TAfterCountQueue(const TAfterCountQueue&) = delete;
    TAfterCountQueue& operator=(const TAfterCountQueue&) = delete;

    // Adds a step after the ones added before; any thread, at any time (a replay being worked
    // on meets the steps that were there when its turn came). Name appears in error reports.
    // A step must not wait for the main thread (the program may be stopping the worker from
    // there): hand results over with IMainThread::Post.
    void AddStep(const std::string& Name, TStep Step);
    // Hands a counted replay to the worker (started on the first push).
    void Push(TCountedReplay Item);
    // Waits until every replay pushed before the call went through every step.
    void Drain();
    // Runs what is queued, then ends the worker; later pushes are dropped. Safe to call twice.
    void Stop();

    // A step raised: "Name: message". Called on the worker thread; may be empty.
    std::function<void(const std::string&)> OnError;
    // The worker has done every replay pushed so far (before Drain returns for them); called
    // on the worker thread, may be empty. Set before the first push.
    std::function<void()> OnIdle;

private:
    void Work();

    struct TNamedStep {
        std::string Name;
        TStep Step;
    };
    const size_t FLimit;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TNamedStep> FSteps;
    std::deque<TCountedReplay> FQueue;
    uint64_t FPushed = 0, FDone = 0;
    bool FStop = false;
    std::thread FWorker;
};

} // namespace selvaro
