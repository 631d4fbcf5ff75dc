// The step after counting that records each counted replay in the match history (stats.sdb of
// the settings folder), so that the history window, the summaries and the lobby figures are
// current without an import. Autosaves are not recorded (the match is not over); the replay
// that ends the match is. A counted replay that is not recorded (recording switched off, or a
// match the history refuses) is kept in the list of counted replays instead, with what it
// added, so that it is never counted again either and a replay holding more of its match can
// still take its place.
#pragma once

#include "app/AfterCount.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace SQLite {
class Database;
}

namespace selvaro {

class TCountedReplays;
class TMapNameResolver;
class TMatchHistory;
class TSHA256Loader;

class TMatchRecorder {
public:
    // Folder: the settings folder; CommonData: the all-users data folder (the game client's
    // download cache, where map files are looked for first).
    TMatchRecorder(std::string Folder, std::string CommonData, TCountedReplays& Counted);
    ~TMatchRecorder();
    TMatchRecorder(const TMatchRecorder&) = delete;
    TMatchRecorder& operator=(const TMatchRecorder&) = delete;

    // Whether counted replays are recorded ("history.record"); read for every replay.
    std::function<bool()> Enabled;
    // HOST:PORT of the depot server asked for map files found nowhere locally; empty: none
    // (the map is then recorded under the title the replay's details give). Read when the
    // databases are opened, on the first replay recorded.
    std::function<std::string()> DepotServer;

    // The step: records Item (worker thread). Raises when the match cannot be recorded (after
    // keeping its hash in the list).
    void Record(const TCountedReplay& Item);

private:
    void Open();

    const std::string FFolder, FCommonData;
    TCountedReplays& FCounted;
    std::unique_ptr<SQLite::Database> FStats, FCache;
    std::unique_ptr<TSHA256Loader> FLoader;
    std::unique_ptr<TMapNameResolver> FMaps;
    std::unique_ptr<TMatchHistory> FHistory;
};

} // namespace selvaro
