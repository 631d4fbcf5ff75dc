// The match history in "stats.sdb": one row per recorded match, one per player of it with the
// player's scores, and a player registry that recognises a person across matches by account
// and by visible battle tag.
#pragma once

#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/MapNames.h"

#include <cstdint>
#include <memory>
#include <string>

namespace SQLite {
class Database;
class Statement;
}

namespace selvaro {

// A date-time as SQLite keeps it: "YYYY-MM-DD HH:MM:SS.mmm" (UTC), ordered as text.
std::string SqlDateTime(const TSystemTime& Time);

class TMatchHistory {
public:
    // Stats: the history database, created by its script; Cache: the cache database with the
    // map tables; Maps: resolves map file hashes to map keys.
    TMatchHistory(SQLite::Database& Stats, SQLite::Database& Cache, TMapNameResolver& Maps);

    // Records the match unless it is recorded already. The replay must be loaded with the parts
    // the statistics read (ReplayFilesForStatistics) and the statistics computed from it;
    // FileName is the replay file's full path.
    void UpdateMatchHistory(TStormReplay& SR, const TStormReplayStatistic& SRS, const std::string& FileName);
    // The same; false when the match was recorded already. Raises "Can't extract map data" /
    // "Can't extract extension data" before anything is written; a failure while writing
    // leaves nothing of the match behind. Works inside a caller's transaction as well (the
    // match is then one savepoint of it).
    //
    // A match recorded before the game's death and assist scores were kept gets them from its
    // replay when it is recorded again (still false: nothing was added).
    //
    // A player who left and rejoined a match leaves two replays of it (one hash): a short one
    // without a winner and the whole one. The record keeps the one with a winner, else the
    // longer one: a replay that completes a record without a winner replaces it (same match
    // key, its players and file anew; true), whichever comes first.
    //
    // A map whose header file cannot be had (offline, depot server unreachable) is recorded
    // under the map title of the replay's details (TMapNameResolver::DetailsMapKey); without
    // any map mod, or without a title, the match is refused as above. A brawl whose extension
    // mod cannot be had is recorded under its title (BrawlTitle) with the extension unknown
    // (extRawId null); once a replay of it is recorded with its extension, the title counts as
    // that brawl's map key. In a match against the computer the human players are recorded
    // (a record that stopped at the first computer player records those before it).
    bool AddMatchHistory(TStormReplay& SR, const TStormReplayStatistic& SRS, const std::string& FileName);
    // The player key for a tag record, creating the player when new. Raises "DB error" for a
    // key without its player row.
    int32_t ExtractBattleTag(const TBattleTagInfo& Info, const TSystemTime& Time);
    // Stores a visible battle tag (one that differs from the hidden tag) for a player.
    void AddKnownBattleTag(const TBattleTagInfo& Info, int64_t IdPlayer);

    ~TMatchHistory();
    TMatchHistory(const TMatchHistory&) = delete;
    TMatchHistory& operator=(const TMatchHistory&) = delete;

private:
    // Fills in the game's death and assist scores of a match recorded without them.
    void AddGameScores(int64_t IdMatch, const TStormReplayStatistic& SRS);
    // Moves the time a visible battle tag of the player was last seen on to Time.
    void TouchBattleTag(const TBattleTagInfo& Info, int64_t IdPlayer, const std::string& Time);
    // A statement of this connection prepared once and reused (reset, bindings cleared).
    SQLite::Statement& Prepared(std::unique_ptr<SQLite::Statement>& Slot, const char* Sql);

    SQLite::Database& FStats;
    SQLite::Database& FCache;
    TMapNameResolver& FMaps;
    std::unique_ptr<SQLite::Statement> FMatchByHash, FInsertMatch, FReplaceMatch, FDeletePartial, FDeletePartialFile,
        FInsertFile, FInsertPlayerStat, FComposition, FScoresRead, FUpdateScores, FMarkScores;
    std::unique_ptr<SQLite::Statement> FPlayerExists, FByRealm, FKnownTag, FTouchPlayer, FInsertPlayer, FInsertTag,
        FInsertRealm, FRealmOfAccount, FTouchTag;
};

} // namespace selvaro
