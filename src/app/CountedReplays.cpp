/*
 * Remembers which matches were counted, keyed by replay hash, and what each count held. Load fills
 * a map from the list file, Remember and Keep update it during the run, and FromHistory asks the
 * history database separately, as Find looks at the map only. The map and the database connection
 * have a lock each, so a query waiting for a busy database does not hold up lookups in the map.
 */
#include "app/CountedReplays.h"

#include "params/PlatformPaths.h"
#include "params/uParams.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <sstream>

namespace selvaro {

namespace {
// A writer (the recording step, an import) holds the history only for a moment at a time;
// counting does not wait longer than this for it.
constexpr int kHistoryWaitMs = 250;

} // namespace

// An earlier count without its game details cannot be compared or taken back, so it stands. An
// autosave's count gives way without comparing extents.
bool ReplacesCount(const TEarlierCount& Earlier, const TMatchExtent& Newer) {
    if (!Earlier.Game) return false;
    return Earlier.Save || CompletesMatch(Newer, Earlier.Game->Extent);
}

TCountedReplays::TCountedReplays(std::string Folder) : FFolder(std::move(Folder)) {}

TCountedReplays::~TCountedReplays() = default;

std::string TCountedReplays::ListFileName(const std::string& Folder) {
    return JoinPath(Folder, "CountedReplays.txt");
}

// A missing list file leaves the map as it is, and lines that do not parse are skipped. When a
// hash occurs twice the later line wins. Entries from the list are marked as finished replays, not
// autosaves.
void TCountedReplays::Load() {
    const auto text = ReadWholeFile(ListFileName(FFolder));
    if (!text) return;
    std::istringstream in(*text);
    std::string line;
    std::lock_guard<std::mutex> g(FLock);
    while (std::getline(in, line)) {
        TGuidBytes hash{};
        std::optional<TCountedGame> game;
        if (ParseCountedListLine(line, hash, game)) FCounted[hash] = TEarlierCount{game, false};
    }
}

// Call with FHistoryLock held. A missing file gives false, and opening read-only does not create
// one; a failure to open raises, which FromHistory catches.
bool TCountedReplays::OpenHistory() {
    if (FHistory) return true;
    const std::string file = JoinPath(FFolder, "stats.sdb");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(PathOf(file), ec)) return false;
    FHistory = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READONLY);
    FHistory->setBusyTimeout(kHistoryWaitMs);
    return true;
}

std::optional<TEarlierCount> TCountedReplays::FromHistory(const TGuidBytes& Hash,
                                                          const std::optional<TToonHandle>& User) {
    std::lock_guard<std::mutex> g(FHistoryLock);
    try {
        if (!OpenHistory()) return std::nullopt;
        // The statement is prepared once per connection and used again, so it has to be reset and
        // its old bindings cleared before new values are bound.
        if (!FRecord)
            FRecord = std::make_unique<SQLite::Statement>(
                *FHistory, "select m.gameType, coalesce(m.winTeam, -1), coalesce(m.duration, 0), s.Team, s.Death"
                           " from matchHistory m"
                           " left join PlayersByRealm r on r.realm = ?2 and r.id = ?3"
                           " left join PlayerStat s on s.idMatch = m.idHistory and s.idPlayer = r.idPlayer"
                           " where m.matchHash = ?1 limit 1");
        FRecord->reset();
        FRecord->clearBindings();
        FRecord->bind(1, GuidToString(Hash));
        // Without a user both keys are bound as -1. The left joins still return the match when no
        // player row fits, with team and deaths null.
        FRecord->bind(2, User ? User->Region : -1);
        FRecord->bind(3, User ? User->Id : int64_t{-1});
        if (!FRecord->executeStep()) {
            FRecord->reset();
            return std::nullopt;
        }
        TCountedGame game;
        const int mode = FRecord->getColumn(0).getInt();
        // A mode outside the known range becomes gmUnknown instead of an invalid enum value.
        game.Mode = mode >= 0 && mode < GameModeCount ? static_cast<TGameMode>(mode) : gmUnknown;
        const int winner = FRecord->getColumn(1).getInt();
        // Only teams 0 and 1 can win; a null winner arrives as -1 and leaves the match undecided.
        // With winner 1, a player of team 0 gets one loss and no win; with winner -1 he gets
        // neither.
        game.Extent = TMatchExtent{winner == 0 || winner == 1, FRecord->getColumn(2).getInt()};
        if (!FRecord->getColumn(3).isNull()) {
            // The player's row as it was counted: a result when the record names a winner.
            const int team = FRecord->getColumn(3).getInt();
            game.Added.Death = FRecord->getColumn(4).getDouble();
            game.Added.Wins = game.Extent.Decided && team == winner ? 1 : 0;
            game.Added.Losses = game.Extent.Decided && team != winner ? 1 : 0;
        }
        // Ends the read, so that the kept statement holds no lock against a writer between calls.
        FRecord->reset();
        return TEarlierCount{game, false};
    } catch (const std::exception&) {
        // No history yet (a database without its tables), or it is busy: the other two places
        // still know what was counted. The connection is made again next time.
        FRecord.reset();
        // Closed after the statement is gone, since a statement must be finalized before its
        // connection closes.
        FHistory.reset();
        return std::nullopt;
    }
}

std::optional<TEarlierCount> TCountedReplays::Find(const TGuidBytes& Hash) const {
    std::lock_guard<std::mutex> g(FLock);
    const auto it = FCounted.find(Hash);
    if (it == FCounted.end()) return std::nullopt;
    return it->second;
}

// A match known only from an autosave is not contained, so its finished replay can still be
// counted.
bool TCountedReplays::Contains(const TGuidBytes& Hash) const {
    const auto found = Find(Hash);
    return found && !found->Save;
}

// Overwrites an earlier entry, which is how a replay takes the place of its autosave. Nothing is
// written to the list file here.
void TCountedReplays::Remember(const TGuidBytes& Hash, const TCountedGame& Game, bool Save) {
    std::lock_guard<std::mutex> g(FLock);
    FCounted[Hash] = TEarlierCount{Game, Save};
}

void TCountedReplays::Keep(const TGuidBytes& Hash, const TCountedGame& Game) {
    {
        // What this run remembers of the count (its place in the session) stays.
        std::lock_guard<std::mutex> g(FLock);
        // Adds the hash only when it is absent; an entry already made by Remember keeps its
        // details and its autosave mark.
        FCounted.try_emplace(Hash, TEarlierCount{Game, false});
    }
    // Appended after the map's lock is released, so lookups do not wait for the disk.
    if (!KeepInMemoryOnly) AppendToFile(ListFileName(FFolder), CountedListLine(Hash, Game) + "\n");
}

} // namespace selvaro
