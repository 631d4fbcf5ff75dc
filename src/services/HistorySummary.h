// What the match history says about one player: matches, wins, losses and win rate in total,
// per game mode, per hero and per map, computed by SQL over stats.sdb.
#pragma once

#include "replay/StormReplayStatistic.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace selvaro {

struct THistorySummaryFilter {
    std::string Player;               // a battle tag, visible or as first recorded
    std::optional<TGameMode> Mode;    // only matches of this mode
    std::string Since;                // "YYYY-MM-DD": only matches from that day (UTC) on; empty: all
};

struct THistorySummaryRow {
    std::string Key;  // the mode's name, the hero id or the map's name
    int64_t Id = 0;   // the mode's ordinal or the map key; 0 for heroes
    int32_t Matches = 0;
    int32_t Wins = 0;
    int32_t Losses = 0;  // matches without a winner count as matches only
    // Wins among decided matches, 0 to 1; 0 without any.
    double WinRate() const { return Wins + Losses > 0 ? static_cast<double>(Wins) / (Wins + Losses) : 0.0; }
};

struct THistorySummary {
    bool PlayerKnown = false;  // the battle tag belongs to some recorded player
    THistorySummaryRow Total;
    // Most matches first, then by key.
    std::vector<THistorySummaryRow> ByMode, ByHero, ByMap;
};

// True for a text of the form YYYY-MM-DD with a real month and day.
bool IsSummaryDate(const std::string& Text);

// Stats: the history database. Cache: the cache database that names the map keys (may be
// null: maps are then shown as "map N"). Raises std::invalid_argument for a Since that is not
// a date.
THistorySummary SummarizeHistory(SQLite::Database& Stats, SQLite::Database* Cache, const THistorySummaryFilter& Filter);

// The name shown for a map key: its title, else its name, else "map N".
std::string MapDisplayName(SQLite::Database* Cache, int64_t MapId);

// One recorded match as the history window lists it.
struct THistoryMatchRow {
    int64_t Id = 0;
    std::string Time;      // "YYYY-MM-DD HH:MM:SS" (UTC)
    int32_t Mode = 0;      // TGameMode ordinal
    std::string Map;       // MapDisplayName
    int32_t Seconds = 0;   // match length
    int32_t Winner = -1;   // team 0 or 1; -1 undecided
    int32_t Players = 0;   // player rows recorded
    std::string File;      // the replay it was recorded from
};

// The recorded matches, newest first; at most Limit (0: all).
std::vector<THistoryMatchRow> ListHistoryMatches(SQLite::Database& Stats, SQLite::Database* Cache, size_t Limit = 0);

// One player of a recorded match.
struct THistoryPlayerRow {
    std::string BattleTag;  // the visible tag the player was seen with, else the tag first recorded
    int32_t Team = 0;
    std::string Hero;
    int32_t HeroLevel = 0;
    int32_t PlayerLevel = 0;
    int32_t Takedowns = 0;
    double Deaths = 0;
    int32_t HeroDamage = 0;
    int32_t DamageTaken = 0;
    int32_t Healing = 0;
    int32_t Experience = 0;
};

// The players of one match in the order they were recorded.
std::vector<THistoryPlayerRow> ListMatchPlayers(SQLite::Database& Stats, int64_t IdMatch);

} // namespace selvaro
