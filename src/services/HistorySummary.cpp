// Per-player figures of the match history.
#include "services/HistorySummary.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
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
    out.ByMap = Grouped(Stats, F, "m.idMap", false);
    for (auto& r : out.ByMap) r.Key = MapDisplayName(Cache, r.Id);
    SortRows(out.ByMode);
    SortRows(out.ByHero);
    SortRows(out.ByMap);
    return out;
}

} // namespace selvaro
