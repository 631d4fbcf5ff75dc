#include "app/MatchRecorder.h"

#include "app/CountedReplays.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/DatabaseScripts.h"
#include "services/MapNames.h"
#include "services/MatchHistory.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace selvaro {

namespace {
// Another program (the history window, an import) may be writing meanwhile; this step runs
// after the counting, so it can afford to wait for it.
constexpr int kBusyWaitMs = 10000;
} // namespace

TMatchRecorder::TMatchRecorder(std::string Folder, std::string CommonData, TCountedReplays& Counted)
    : FFolder(std::move(Folder)), FCommonData(std::move(CommonData)), FCounted(Counted) {}

TMatchRecorder::~TMatchRecorder() = default;

void TMatchRecorder::Open() {
    if (FHistory) return;
    FCache = OpenDatabase(JoinPath(FFolder, "Cache.sdb"), CacheDatabaseScript());
    FCache->setBusyTimeout(kBusyWaitMs);
    FStats = OpenDatabase(JoinPath(FFolder, "stats.sdb"), StatsDatabaseScript());
    FStats->setBusyTimeout(kBusyWaitMs);
    const std::string depot = DepotServer ? DepotServer() : std::string();
    if (!depot.empty()) FLoader = MakeDepotLoader(depot);
    FMaps = std::make_unique<TMapNameResolver>(*FCache, FCommonData, FLoader.get());
    FHistory = std::make_unique<TMatchHistory>(*FStats, *FCache, *FMaps);
}

void TMatchRecorder::Record(const TCountedReplay& Item) {
    if (Item.Save || !Item.Replay || !Item.Statistic) return;
    const TGuidBytes hash = Item.Replay->ReplayHash.bytes;
    if (Enabled && !Enabled()) {
        FCounted.Keep(hash, Item.Game);
        return;
    }
    try {
        Open();
        FHistory->AddMatchHistory(*Item.Replay, *Item.Statistic, Item.FileName);
    } catch (...) {
        // Not in the history: the list remembers that it was counted (memory at least, when
        // the list cannot be written either).
        try {
            FCounted.Keep(hash, Item.Game);
        } catch (...) {
        }
        // A connection that failed is opened again for the next match.
        if (!FHistory) {
            FMaps.reset();
            FStats.reset();
            FCache.reset();
        }
        throw;
    }
}

} // namespace selvaro
