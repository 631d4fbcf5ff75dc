// What the match history says about one player: matches, wins, losses and win rate in total,
// per game mode, per hero and per map with average figures, the players met with and against,
// streaks, and the results in time order that a trend chart is drawn from; and the recorded
// matches as the history window lists them. Computed by SQL over stats.sdb.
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
    // Averages per match of the player's own figures: the game's scores "Takedowns",
    // "SoloKill", "Deaths", "Assists", "HeroDamage", "Healing" (deaths and assists of matches
    // recorded without them: see THistoryMatchRow).
    double Takedowns = 0, Kills = 0, Deaths = 0, Assists = 0, HeroDamage = 0, Healing = 0;
    // Wins among decided matches, 0 to 1; 0 without any.
    double WinRate() const { return Wins + Losses > 0 ? static_cast<double>(Wins) / (Wins + Losses) : 0.0; }
};

// Runs of results in time order. Matches without a winner neither extend nor break a run.
struct THistoryStreaks {
    int32_t LongestWin = 0;
    int32_t LongestLoss = 0;
    int32_t Current = 0;  // the last run: positive wins, negative losses, 0 without a decided match
};

struct THistorySummary {
    bool PlayerKnown = false;  // the battle tag belongs to some recorded player
    THistorySummaryRow Total;
    // Most matches first, then by key.
    std::vector<THistorySummaryRow> ByMode, ByHero, ByMap;
    THistoryStreaks Streaks;
};

// True for a text of the form YYYY-MM-DD with a real month and day.
bool IsSummaryDate(const std::string& Text);

// Stats: the history database. Cache: the cache database that names the map keys (may be
// null: maps are then shown as "map N"). Raises std::invalid_argument for a Since that is not
// a date.
THistorySummary SummarizeHistory(SQLite::Database& Stats, SQLite::Database* Cache, const THistorySummaryFilter& Filter);

// The name shown for a map key: its title, else its name, else "map N".
std::string MapDisplayName(SQLite::Database* Cache, int64_t MapId);

// --- results in time order --------------------------------------------------------------------

struct THistoryResult {
    int64_t Match = 0;
    std::string Time;    // "YYYY-MM-DD HH:MM:SS" (UTC)
    int32_t Result = 0;  // 1 won, -1 lost, 0 no winner
};

// The player's matches under the filter, oldest first.
std::vector<THistoryResult> ListPlayerResults(SQLite::Database& Stats, const THistorySummaryFilter& Filter);

THistoryStreaks ComputeStreaks(const std::vector<THistoryResult>& Results);

// One point of a trend: a match or a day.
struct THistoryTrendPoint {
    std::string Label;    // the match's time or the day ("YYYY-MM-DD")
    int32_t Matches = 0;  // of this match or day: 1 for a match
    int32_t Wins = 0;
    int32_t Losses = 0;
    double WinRate = -1;  // over the window that ends here, 0 to 1; -1 without a decided match in it
};

// One point per match: the win rate over the last Window matches (those with a winner count).
std::vector<THistoryTrendPoint> TrendByMatch(const std::vector<THistoryResult>& Results, int Window);
// One point per calendar day from the first match's day to the last one's (days without a
// match too): that day's figures and the win rate over the Window days that end with it.
std::vector<THistoryTrendPoint> TrendByDay(const std::vector<THistoryResult>& Results, int Window);

// --- players met --------------------------------------------------------------------------------

// An account as the game writes it: region-Hero-realm-id ("2-Hero-1-4929240").
std::string ToonText(int32_t Region, int32_t Realm, int64_t Id);

enum class TCompanionSide { Partner, Opponent };

// A player met: on the player's team (partner) or on the other one (opponent). Players are
// known by account, so one who changed the battle tag is one row with the tag seen last.
struct THistoryCompanionRow {
    int64_t IdPlayer = 0;
    std::string Toon;       // the player's first account
    std::string BattleTag;  // the visible tag seen last, else the tag the player was first recorded with
    int32_t Matches = 0;
    int32_t Wins = 0;       // the filtered player's wins in these matches
    int32_t Losses = 0;
    double WinRate() const { return Wins + Losses > 0 ? static_cast<double>(Wins) / (Wins + Losses) : 0.0; }
};

// Every player met at least MinMatches times in the filtered player's matches, most matches
// first, then by battle tag. Raises std::invalid_argument for a Since that is not a date.
std::vector<THistoryCompanionRow> SummarizeCompanions(SQLite::Database& Stats, const THistorySummaryFilter& Filter,
                                                      TCompanionSide Side, int MinMatches = 1);

// A recorded player with the number of matches recorded for them.
struct THistoryPlayerChoice {
    int64_t IdPlayer = 0;
    std::string BattleTag;  // as THistoryCompanionRow
    int32_t Matches = 0;
};

// The players of the history with the most matches, at most Limit (0: all).
std::vector<THistoryPlayerChoice> ListHistoryPlayers(SQLite::Database& Stats, size_t Limit = 0);

// --- the match list -----------------------------------------------------------------------------

struct THistoryListFilter {
    std::string Player;              // whose hero and result each row shows (a battle tag); empty: none
    std::optional<TGameMode> Mode;
    std::string Hero;                // the player's hero (any player's without a Player)
    std::optional<int64_t> Map;      // a map key as MapDisplayName shows it (offline titles resolved)
    std::string Since, Until;        // days "YYYY-MM-DD" (UTC), both included; empty: open
    std::string With;                // part of a name or tag of some player of the match (ASCII letters in any case)
    size_t Limit = 0;                // newest first, at most this many; 0: all
};

// One recorded match as the history window lists it.
struct THistoryMatchRow {
    int64_t Id = 0;
    std::string Time;      // "YYYY-MM-DD HH:MM:SS" (UTC)
    int32_t Mode = 0;      // TGameMode ordinal
    int64_t MapId = 0;     // the map key (offline titles resolved)
    std::string Map;       // MapDisplayName
    int32_t Build = 0;     // data build of the replay
    int32_t Seconds = 0;   // match length
    int32_t Winner = -1;   // team 0 or 1; -1 undecided
    int32_t Players = 0;   // player rows recorded
    std::string File;      // the replay it was recorded from
    // The filtered player's row, when the player played the match.
    bool WithPlayer = false;
    std::string Hero;
    int32_t Team = -1;
    int32_t Result = 0;    // 1 won, -1 lost, 0 no winner (or not the player's match)
    // The game's scores "Takedowns", "SoloKill", "Deaths" and "Assists". A match recorded before
    // the game's deaths and assists were kept (until its replay is recorded again), or from a
    // replay without score results, has the weighted deaths the counters add and the takedowns
    // that were not kills instead.
    int32_t Takedowns = 0;
    int32_t Kills = 0;
    double Deaths = 0;
    int32_t Assists = 0;
};

// The recorded matches, newest first; at most Limit (0: all).
std::vector<THistoryMatchRow> ListHistoryMatches(SQLite::Database& Stats, SQLite::Database* Cache, size_t Limit = 0);
// The same under a filter. Raises std::invalid_argument for a day that is not a date.
std::vector<THistoryMatchRow> ListHistoryMatches(SQLite::Database& Stats, SQLite::Database* Cache,
                                                 const THistoryListFilter& Filter);

// One player of a recorded match.
struct THistoryPlayerRow {
    std::string BattleTag;  // the visible tag the player was seen with, else the tag first recorded
    int32_t Team = 0;
    std::string Hero;
    int32_t HeroLevel = 0;
    int32_t PlayerLevel = 0;
    int32_t Takedowns = 0;  // the game's scores, as THistoryMatchRow
    int32_t Kills = 0;
    double Deaths = 0;
    int32_t Assists = 0;
    int32_t HeroDamage = 0;
    int32_t DamageTaken = 0;
    int32_t Healing = 0;
    int32_t Experience = 0;
};

// The players of one match in the order they were recorded.
std::vector<THistoryPlayerRow> ListMatchPlayers(SQLite::Database& Stats, int64_t IdMatch);

} // namespace selvaro
