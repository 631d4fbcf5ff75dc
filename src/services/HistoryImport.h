// Recording many replays into the match history at once. Loader threads read the replays (only
// the parts the statistics read) and compute their statistics; the calling thread alone writes,
// in batches inside transactions, each match whole or not at all. A bounded queue between the
// loaders and the writer keeps memory flat however many files there are.
//
// Stopping (a cancel flag) keeps every match written so far and drops the rest; the next run
// skips files already recorded by their name and matches already recorded by their hash, so it
// adds only what is missing.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace selvaro {

class TMatchHistory;

// Every ".StormReplay" file below the paths: folders are searched with their sub-folders,
// files are taken as named. Absolute paths, sorted, each once. A path that does not exist
// adds nothing.
std::vector<std::string> FindReplayFiles(const std::vector<std::string>& Paths);

struct THistoryImportOptions {
    int Jobs = 0;               // loader threads; 0: the number of cores
    size_t QueueLimit = 0;      // loaded replays waiting for the writer at most; 0: two per loader
    size_t BatchSize = 256;     // matches per transaction at most
    int BatchMilliseconds = 1000;  // a batch is committed at least this often
    int ProgressMilliseconds = 100;  // OnProgress runs at most this often (and after the last file)
};

struct THistoryImportProgress {
    size_t Total = 0;  // files to look at
    size_t Done = 0;   // looked at: added, already recorded or failed
    size_t Added = 0;
    size_t AlreadyRecorded = 0;
    size_t Failed = 0;
    double Seconds = 0;  // since the start

    double Rate() const { return Seconds > 0 ? static_cast<double>(Done) / Seconds : 0; }  // files per second
    // Estimated seconds until the last file; negative while there is nothing to estimate from.
    double SecondsLeft() const { return Done > 0 && Rate() > 0 ? static_cast<double>(Total - Done) / Rate() : -1; }
};

struct THistoryImportResult {
    size_t Added = 0;
    size_t AlreadyRecorded = 0;
    size_t Failed = 0;
    std::vector<std::string> Failures;  // one per failed file: path, four blanks, message
    bool Cancelled = false;             // stopped before the last file
    double Seconds = 0;
};

class THistoryImport {
public:
    // History writes to Stats, the history database; both are used from the calling thread of
    // Run only.
    THistoryImport(TMatchHistory& History, SQLite::Database& Stats);

    // Records Files. OnProgress (may be empty) runs on the calling thread, at most once per
    // ProgressMilliseconds and once after the last file. Cancel (may be null) is polled by every thread;
    // once set, nothing more is loaded or written. Failures of single files are counted and
    // listed; a failure of the database itself (a commit that fails) is raised after what was
    // committed before it.
    THistoryImportResult Run(const std::vector<std::string>& Files, const THistoryImportOptions& Options,
                             const std::function<void(const THistoryImportProgress&)>& OnProgress = {},
                             const std::atomic<bool>* Cancel = nullptr);

private:
    TMatchHistory& FHistory;
    SQLite::Database& FStats;
};

} // namespace selvaro
