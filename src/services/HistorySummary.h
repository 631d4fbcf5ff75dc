// What the match history says about one player: matches, wins, losses and win rate in total,
// per game mode, per hero and per map, computed by SQL over stats.sdb.
#pragma once

#include "replay/StormReplayStatistic.h"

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

} // namespace selvaro
