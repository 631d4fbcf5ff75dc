// Parallel recording of replays into the match history.
#include "services/HistoryImport.h"

#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/MatchHistory.h"
#include "streams/MPQLib.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

namespace selvaro {

namespace fs = std::filesystem;

namespace {

bool IsReplayPath(const fs::path& P) { return P.extension() == ".StormReplay"; }

// One file after its loader: the replay reduced to what recording reads (hash, version, mod
// list) with its statistics, or the error that stopped it.
struct TLoadedReplay {
    std::string File;
    std::unique_ptr<TStormReplay> Replay;
    TStormReplayStatistic Stats;
    std::string Error;
};

TLoadedReplay LoadOne(const std::string& File) {
    TLoadedReplay item;
    item.File = File;
    try {
        item.Replay = std::make_unique<TStormReplay>();
        item.Replay->LoadFromFile(File, ReplayFilesForStatistics);
        item.Stats.CalculateStatistic(*item.Replay);
        // The record is made; the decoded trees are not needed while the item waits.
        TStormReplay& r = *item.Replay;
        r.Header.reset();
        r.Detail.reset();
        r.InitData.reset();
        r.Battlelobby.reset();
        r.TrackerEvents.reset();
        r.Attributes.reset();
    } catch (const std::exception& e) {
        item.Error = e.what();
        item.Replay.reset();
    }
    return item;
}

// Roughly what loading a replay for its statistics costs: the size of its tracker events, which
// the statistics decode whole (one replay among ordinary ones can carry twenty times their
// events and take as long as a dozen of them). 0 when the archive cannot be read: its load
// fails soon.
uint64_t LoadWeight(const std::string& File) {
    try {
        TMPQArchive archive;
        archive.LoadFromFile(File);
        MPQHash hash;
        if (archive.TryGetHashEntry("replay.tracker.events", hash) < 0) return 0;
        const auto& entries = archive.EntryTable();
        return hash.BlockIndex < entries.size() ? entries[hash.BlockIndex].FileSize : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Loaded replays on their way from the loaders to the writer; Push waits while it is full.
class TReplayQueue {
public:
    explicit TReplayQueue(size_t Limit) : FLimit(std::max<size_t>(1, Limit)) {}

    // False when the queue was closed meanwhile (the item is dropped).
    bool Push(TLoadedReplay&& Item) {
        std::unique_lock<std::mutex> g(FLock);
        FNotFull.wait(g, [&] { return FClosed || FItems.size() < FLimit; });
        if (FClosed) return false;
        FItems.push_back(std::move(Item));
        FNotEmpty.notify_one();
        return true;
    }
    // The next item; nullopt once every producer has finished and nothing is left, or after
    // Close. Waits at most Wait for an item (nullopt with TimedOut set).
    std::optional<TLoadedReplay> Pop(std::chrono::milliseconds Wait, bool& TimedOut) {
        std::unique_lock<std::mutex> g(FLock);
        TimedOut = !FNotEmpty.wait_for(g, Wait, [&] { return FClosed || !FItems.empty() || FProducers == 0; });
        if (TimedOut || FClosed || FItems.empty()) return std::nullopt;
        TLoadedReplay item = std::move(FItems.front());
        FItems.pop_front();
        FNotFull.notify_one();
        return item;
    }
    void AddProducer() {
        std::lock_guard<std::mutex> g(FLock);
        ++FProducers;
    }
    void ProducerDone() {
        std::lock_guard<std::mutex> g(FLock);
        --FProducers;
        FNotEmpty.notify_all();
    }
    // Wakes everybody; loaders stop pushing, the writer stops taking.
    void Close() {
        std::lock_guard<std::mutex> g(FLock);
        FClosed = true;
        FNotFull.notify_all();
        FNotEmpty.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FNotFull, FNotEmpty;
    std::deque<TLoadedReplay> FItems;
    size_t FLimit;
    int FProducers = 0;
    bool FClosed = false;
};

// The writer's open transaction: begun with the first match of a batch, committed when the
// batch is full or old enough, rolled back when the writer leaves by an exception.
class TBatch {
public:
    explicit TBatch(SQLite::Database& Db) : FDb(Db) {}
    ~TBatch() {
        if (!FOpen) return;
        try {
            FDb.exec("ROLLBACK");
        } catch (...) {
        }
    }
    void Begin() {
        if (FOpen) return;
        // The write lock at once: a transaction that read first and wanted to write later could
        // only fail when another program writes meanwhile (SQLite cannot wait for that).
        FDb.exec("BEGIN IMMEDIATE");
        FOpen = true;
        FCount = 0;
        FStarted = std::chrono::steady_clock::now();
    }
    void Written() { ++FCount; }
    bool Due(size_t Size, int Milliseconds) const {
        return FOpen && (FCount >= Size || std::chrono::steady_clock::now() - FStarted >=
                                               std::chrono::milliseconds(Milliseconds));
    }
    void Commit() {
        if (!FOpen) return;
        FOpen = false;  // a failing COMMIT leaves no transaction behind to roll back later
        FDb.exec("COMMIT");
    }

private:
    SQLite::Database& FDb;
    bool FOpen = false;
    size_t FCount = 0;
    std::chrono::steady_clock::time_point FStarted;
};

} // namespace

std::vector<std::string> FindReplayFiles(const std::vector<std::string>& Paths) {
    std::vector<std::string> out;
    for (const std::string& p : Paths) {
        std::error_code ec;
        const fs::path path = fs::absolute(fs::path(p), ec).lexically_normal();
        if (fs::is_directory(path, ec)) {
            fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                std::error_code fe;
                if (it->is_regular_file(fe) && IsReplayPath(it->path())) out.push_back(it->path().string());
            }
        } else if (fs::is_regular_file(path, ec)) {
            out.push_back(path.string());
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

THistoryImport::THistoryImport(TMatchHistory& History, SQLite::Database& Stats) : FHistory(History), FStats(Stats) {}

THistoryImportResult THistoryImport::Run(const std::vector<std::string>& Files, const THistoryImportOptions& Options,
                                         const std::function<void(const THistoryImportProgress&)>& OnProgress,
                                         const std::atomic<bool>* Cancel) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto cancelled = [Cancel] { return Cancel && Cancel->load(); };
    THistoryImportResult result;
    THistoryImportProgress progress;
    progress.Total = Files.size();

    // Files recorded by an earlier run are known by name and need no loading, unless their
    // match was recorded before the game's death and assist scores were kept.
    std::unordered_set<std::string> recorded;
    {
        SQLite::Statement q(FStats, "select t.FileName from TempMatchName t join matchHistory m"
                                    " on m.idHistory = t.idMatch where m.scoresRead is not null");
        while (q.executeStep()) recorded.insert(q.getColumn(0).getString());
    }
    std::vector<const std::string*> pending;
    for (const std::string& f : Files) {
        if (recorded.count(f)) ++result.AlreadyRecorded;
        else pending.push_back(&f);
    }

    const int jobs = std::max(1, Options.Jobs > 0 ? Options.Jobs : static_cast<int>(std::thread::hardware_concurrency()));
    TReplayQueue queue(Options.QueueLimit ? Options.QueueLimit : static_cast<size_t>(2 * jobs));
    std::atomic<size_t> next{0};
    const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs), pending.size()));
    // With several loaders the heaviest replays go first: one heavy replay taken last would
    // leave every other loader idle until it is done. The loaders weigh the files together,
    // then load them in that order.
    std::vector<uint64_t> weights(threads > 1 ? Files.size() : 0);  // by position in Files
    std::atomic<size_t> nextWeight{0};
    const auto heaviestFirst = [&]() noexcept {
        std::stable_sort(pending.begin(), pending.end(), [&](const std::string* a, const std::string* b) {
            return weights[static_cast<size_t>(a - Files.data())] > weights[static_cast<size_t>(b - Files.data())];
        });
    };
    std::barrier weighed(std::max(threads, 1), heaviestFirst);
    std::vector<std::thread> loaders;
    // Stops and joins the loaders however the writer leaves (before what they use goes).
    struct TJoin {
        TReplayQueue& Queue;
        std::vector<std::thread>& Threads;
        ~TJoin() {
            Queue.Close();
            for (auto& t : Threads)
                if (t.joinable()) t.join();
        }
    } join{queue, loaders};
    for (int i = 0; i < threads; ++i) {
        queue.AddProducer();
        // A loader that cannot be started must not leave the others waiting for it.
        struct TStartGuard {
            decltype(weighed)* Weighed;
            TReplayQueue& Queue;
            bool Started = false;
            ~TStartGuard() {
                if (Started) return;
                if (Weighed) Weighed->arrive_and_drop();
                Queue.ProducerDone();
            }
        } guard{threads > 1 ? &weighed : nullptr, queue};
        loaders.emplace_back([&] {
            if (threads > 1) {
                for (size_t k; !cancelled() && (k = nextWeight.fetch_add(1)) < pending.size();)
                    weights[static_cast<size_t>(pending[k] - Files.data())] = LoadWeight(*pending[k]);
                weighed.arrive_and_wait();
            }
            for (size_t k; !cancelled() && (k = next.fetch_add(1)) < pending.size();)
                if (!queue.Push(LoadOne(*pending[k]))) break;
            queue.ProducerDone();
        });
        guard.Started = true;
    }

    auto lastReport = Clock::now() - std::chrono::seconds(1);
    auto report = [&](bool Force) {
        if (!OnProgress) return;
        const auto now = Clock::now();
        if (!Force && now - lastReport < std::chrono::milliseconds(Options.ProgressMilliseconds)) return;
        lastReport = now;
        progress.Added = result.Added;
        progress.AlreadyRecorded = result.AlreadyRecorded;
        progress.Failed = result.Failed;
        progress.Done = result.Added + result.AlreadyRecorded + result.Failed;
        progress.Seconds = std::chrono::duration<double>(now - started).count();
        OnProgress(progress);
    };

    TBatch batch(FStats);
    report(true);
    while (!cancelled()) {
        bool timedOut = false;
        std::optional<TLoadedReplay> item = queue.Pop(std::chrono::milliseconds(100), timedOut);
        if (!item) {
            if (timedOut) {
                if (batch.Due(Options.BatchSize, Options.BatchMilliseconds)) batch.Commit();
                report(false);
                continue;
            }
            break;  // every loader has finished
        }
        if (cancelled()) break;  // the item is not written
        if (!item->Error.empty()) {
            ++result.Failed;
            result.Failures.push_back(item->File + "    " + item->Error);
        } else {
            batch.Begin();
            try {
                if (FHistory.AddMatchHistory(*item->Replay, item->Stats, item->File)) {
                    ++result.Added;
                    batch.Written();
                } else {
                    ++result.AlreadyRecorded;
                }
            } catch (const std::exception& e) {
                // The match's savepoint is undone; the batch goes on.
                ++result.Failed;
                result.Failures.push_back(item->File + "    " + e.what());
            }
        }
        if (batch.Due(Options.BatchSize, Options.BatchMilliseconds)) batch.Commit();
        report(false);
    }
    batch.Commit();
    std::sort(result.Failures.begin(), result.Failures.end());
    result.Cancelled = cancelled() && result.Added + result.AlreadyRecorded + result.Failed < Files.size();
    result.Seconds = std::chrono::duration<double>(Clock::now() - started).count();
    report(true);
    return result;
}

} // namespace selvaro
