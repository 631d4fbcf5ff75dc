// Per-player figures of the match history.
#include "services/HistorySummary.h"

#include "services/MapNames.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace selvaro {

namespace {

// The rows of one player, narrowed by the filter; ? 1 and 2 the tag, 3 the mode (or null),
// 4 the first day (or null). The players of a tag are those that carried it visibly in some
// replay and the one first recorded under it.
constexpr const char* PlayerRows =
    " from PlayerStat s join matchHistory m on m.idHistory = s.idMatch"
    " where s.idPlayer in (select idPlayer from knownBattleTags where BTag = ?1"
    "                      union select idPlayer from Players where lastBTag = ?2)"
    " and (?3 is null or m.gameType = ?3) and (?4 is null or m.dtCreate >= ?4)";

constexpr const char* Figures =
    "count(*), sum(case when m.winTeam = s.Team then 1 else 0 end),"
    " sum(case when m.winTeam in (0, 1) and m.winTeam <> s.Team then 1 else 0 end)";

void Bind(SQLite::Statement& Q, const THistorySummaryFilter& F) {
    Q.bind(1, F.Player);
    Q.bind(2, F.Player);
    if (F.Mode) Q.bind(3, static_cast<int>(*F.Mode));
    else Q.bind(3);
    if (!F.Since.empty()) Q.bind(4, F.Since);
    else Q.bind(4);
}

THistorySummaryRow RowOf(SQLite::Statement& Q, int First) {
    THistorySummaryRow r;
    r.Matches = Q.getColumn(First).getInt();
    r.Wins = Q.getColumn(First + 1).getInt();
    r.Losses = Q.getColumn(First + 2).getInt();
    return r;
}

// Grouped by one column of the rows: (key column, figures) per group.
std::vector<THistorySummaryRow> Grouped(SQLite::Database& Stats, const THistorySummaryFilter& F, const char* Column,
                                        bool TextKey) {
    SQLite::Statement q(Stats, std::string("select ") + Column + ", " + Figures + PlayerRows + " group by " + Column);
    Bind(q, F);
    std::vector<THistorySummaryRow> out;
    while (q.executeStep()) {
        THistorySummaryRow r = RowOf(q, 1);
        if (TextKey) r.Key = q.getColumn(0).getString();
        else r.Id = q.getColumn(0).getInt64();
        out.push_back(std::move(r));
    }
    return out;
}

void SortRows(std::vector<THistorySummaryRow>& Rows) {
    std::sort(Rows.begin(), Rows.end(), [](const THistorySummaryRow& a, const THistorySummaryRow& b) {
        if (a.Matches != b.Matches) return a.Matches > b.Matches;
        return a.Key < b.Key;
    });
}

} // namespace

bool IsSummaryDate(const std::string& T) {
    if (T.size() != 10 || T[4] != '-' || T[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (T[i] < '0' || T[i] > '9') return false;
    const int month = (T[5] - '0') * 10 + (T[6] - '0');
    const int day = (T[8] - '0') * 10 + (T[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string MapDisplayName(SQLite::Database* Cache, int64_t MapId) {
    if (Cache) {
        MapId = ResolvedMapKey(*Cache, MapId);
        SQLite::Statement q(*Cache, "select coalesce(nullif(title, ''), name) from mapNames where mapId = ?");
        q.bind(1, MapId);
        if (q.executeStep() && !q.getColumn(0).isNull()) return q.getColumn(0).getString();
    }
    return "map " + std::to_string(MapId);
}

THistorySummary SummarizeHistory(SQLite::Database& Stats, SQLite::Database* Cache, const THistorySummaryFilter& F) {
    if (!F.Since.empty() && !IsSummaryDate(F.Since))
        throw std::invalid_argument("Not a date (YYYY-MM-DD): " + F.Since);
    THistorySummary out;
    {
        SQLite::Statement q(Stats, "select 1 from knownBattleTags where BTag = ? union select 1 from Players where lastBTag = ?");
        q.bind(1, F.Player);
        q.bind(2, F.Player);
        out.PlayerKnown = q.executeStep();
    }
    {
        SQLite::Statement q(Stats, std::string("select ") + Figures + PlayerRows);
        Bind(q, F);
        if (q.executeStep()) out.Total = RowOf(q, 0);
        out.Total.Key = "total";
    }
    out.ByMode = Grouped(Stats, F, "m.gameType", false);
    for (auto& r : out.ByMode) {
        const auto mode = static_cast<TGameMode>(r.Id);
        r.Key = r.Id >= 0 && r.Id < GameModeCount ? GameModeName(mode) : "mode " + std::to_string(r.Id);
    }
    out.ByHero = Grouped(Stats, F, "s.Hero", true);
    // A map recorded under its details title (offline) and under its own key counts once.
    std::vector<THistorySummaryRow> byKey = Grouped(Stats, F, "m.idMap", false);
    std::map<int64_t, THistorySummaryRow> maps;
    for (const auto& r : byKey) {
        const int64_t key = Cache ? ResolvedMapKey(*Cache, r.Id) : r.Id;
        THistorySummaryRow& m = maps[key];
        m.Id = key;
        m.Matches += r.Matches;
        m.Wins += r.Wins;
        m.Losses += r.Losses;
    }
    for (auto& [key, r] : maps) {
        r.Key = MapDisplayName(Cache, key);
        out.ByMap.push_back(std::move(r));
    }
    SortRows(out.ByMode);
    SortRows(out.ByHero);
    SortRows(out.ByMap);
    return out;
}

std::vector<THistoryMatchRow> ListHistoryMatches(SQLite::Database& Stats, SQLite::Database* Cache, size_t Limit) {
    SQLite::Statement q(Stats,
                        "select m.idHistory, substr(m.dtCreate, 1, 19), m.gameType, m.idMap, m.duration, m.winTeam,"
                        " (select count(*) from PlayerStat s where s.idMatch = m.idHistory), t.FileName"
                        " from matchHistory m left join TempMatchName t on t.idMatch = m.idHistory"
                        " order by m.dtCreate desc, m.idHistory desc limit ?");
    q.bind(1, Limit ? static_cast<int64_t>(Limit) : int64_t(-1));
    std::map<int64_t, std::string> maps;
    std::vector<THistoryMatchRow> out;
    while (q.executeStep()) {
        THistoryMatchRow r;
        r.Id = q.getColumn(0).getInt64();
        r.Time = q.getColumn(1).getString();
        r.Mode = q.getColumn(2).getInt();
        const int64_t map = q.getColumn(3).getInt64();
        auto it = maps.find(map);
        if (it == maps.end()) it = maps.emplace(map, MapDisplayName(Cache, map)).first;
        r.Map = it->second;
        r.Seconds = q.getColumn(4).getInt() / 16;
        r.Winner = q.getColumn(5).isNull() ? -1 : q.getColumn(5).getInt();
        r.Players = q.getColumn(6).getInt();
        r.File = q.getColumn(7).getString();
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<THistoryPlayerRow> ListMatchPlayers(SQLite::Database& Stats, int64_t IdMatch) {
    SQLite::Statement q(Stats,
                        "select coalesce((select k.BTag from knownBattleTags k where k.idPlayer = s.idPlayer"
                        " order by k.BTag limit 1), p.lastBTag, ''), s.Team, s.Hero, s.HeroLvl, s.PlayerLvl,"
                        " s.Takedowns, s.Death, s.FullHeroDamage, s.FullDamageTaken, s.FullHealingDone,"
                        " s.ExperienceContribution"
                        " from PlayerStat s left join Players p on p.idPlayer = s.idPlayer where s.idMatch = ? order by s.id");
    q.bind(1, IdMatch);
    std::vector<THistoryPlayerRow> out;
    while (q.executeStep()) {
        THistoryPlayerRow r;
        r.BattleTag = q.getColumn(0).getString();
        r.Team = q.getColumn(1).getInt();
        r.Hero = q.getColumn(2).getString();
        r.HeroLevel = q.getColumn(3).getInt();
        r.PlayerLevel = q.getColumn(4).getInt();
        r.Takedowns = q.getColumn(5).getInt();
        r.Deaths = q.getColumn(6).getDouble();
        r.HeroDamage = q.getColumn(7).getInt();
        r.DamageTaken = q.getColumn(8).getInt();
        r.Healing = q.getColumn(9).getInt();
        r.Experience = q.getColumn(10).getInt();
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace selvaro
