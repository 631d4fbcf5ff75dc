// Per-player figures of the match history.
#include "services/HistorySummary.h"

#include "services/MapNames.h"
#include "replay/StormReplayStatistic.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace selvaro {

namespace {

// The player ids of a battle tag, ? 1: the players that carried it visibly in some replay and
// the one first recorded under it.
constexpr const char* TagPlayers =
    "(select idPlayer from knownBattleTags where BTag = ?1 union select idPlayer from Players where lastBTag = ?1)";

// The rows of one player, narrowed by the filter; ? 1 the tag, 2 the mode (or null), 3 the
// first day (or null).
std::string PlayerRows() {
    // Just the from and where parts: callers put a select list before it and grouping or order
    // after it, and may use the aliases s (the player's row) and m (the match). Bind must fill the
    // three parameters.
    return std::string(" from PlayerStat s join matchHistory m on m.idHistory = s.idMatch where s.idPlayer in ") +
           TagPlayers + " and (?2 is null or m.gameType = ?2) and (?3 is null or m.dtCreate >= ?3)";
}

// The game's death and assist scores of a player row; rows recorded without them (before they
// were kept, or from a replay without score results) have the deaths counted from the units and
// the takedowns that were not kills.
std::string GameDeaths(const std::string& Row) { return "coalesce(" + Row + ".GameDeaths, " + Row + ".Death)"; }
// With 12 takedowns and 4 last-hit kills, a row without a stored score gets 8 assists.
std::string GameAssists(const std::string& Row) {
    return "coalesce(" + Row + ".GameAssists, " + Row + ".Takedowns - " + Row + ".LastHitKills)";
}

// RowOf reads these nine columns by position, so both must change together. A match whose winTeam
// is neither 0 nor 1 counts as a match but not as a loss, so wins and losses can add up to less
// than the matches.
std::string Figures() {
    return "count(*), sum(case when m.winTeam = s.Team then 1 else 0 end),"
           " sum(case when m.winTeam in (0, 1) and m.winTeam <> s.Team then 1 else 0 end),"
           " avg(s.Takedowns), avg(" + GameDeaths("s") + "), avg(" + GameAssists("s") + "), avg(s.FullHeroDamage),"
           " avg(s.FullHealingDone), avg(s.LastHitKills)";
}

// The tag a player id (an SQL expression) is shown with: the visible tag seen last, else the
// one first recorded.
std::string LatestTag(const std::string& Id) {
    // "lastSeen is null" sorts as 0 before 1, so dated tags come before undated ones, and among
    // equals the higher rowid wins. The final '' keeps the column from being null for a player
    // without a tag.
    return "coalesce((select k.BTag from knownBattleTags k where k.idPlayer = " + Id +
           " order by k.lastSeen is null, k.lastSeen desc, k.rowid desc limit 1),"
           " (select p.lastBTag from Players p where p.idPlayer = " + Id + "), '')";
}

// The first account of a player id as its toon text (realm 1, where every account of the
// game lives, for accounts recorded before the realm was kept).
std::string FirstToon(const std::string& Id) {
    // The same shape as ToonText, for example 2-Hero-1-123. Joining with || gives null when one
    // part is null, so without the inner coalesce a missing toonRealm would blank the whole text.
    return "coalesce((select r.realm || '-Hero-' || coalesce(r.toonRealm, 1) || '-' || r.id from PlayersByRealm r"
           " where r.idPlayer = " + Id + " order by r.rowid limit 1), '')";
}

// An empty day passes, as it means no limit. The functions below that take a filter call this
// before their first query, so a malformed date raises instead of being compared as text.
void CheckDate(const std::string& Day) {
    if (!Day.empty() && !IsSummaryDate(Day)) throw std::invalid_argument("Not a date (YYYY-MM-DD): " + Day);
}

void Bind(SQLite::Statement& Q, const THistorySummaryFilter& F) {
    Q.bind(1, F.Player);
    if (F.Mode) Q.bind(2, static_cast<int>(*F.Mode));
    else Q.bind(2);
    // Dates compare as text: "2024-03-05" is a prefix of "2024-03-05 08:00:00" and sorts before
    // it, so the first day itself is included.
    if (!F.Since.empty()) Q.bind(3, F.Since);
    else Q.bind(3);
}

// First is the column where Figures begins: 0 when it stands alone, 1 behind a group key. Over no
// rows the sums and averages are null, which SQLite reads as 0.
THistorySummaryRow RowOf(SQLite::Statement& Q, int First) {
    THistorySummaryRow r;
    r.Matches = Q.getColumn(First).getInt();
    r.Wins = Q.getColumn(First + 1).getInt();
    r.Losses = Q.getColumn(First + 2).getInt();
    r.Takedowns = Q.getColumn(First + 3).getDouble();
    r.Deaths = Q.getColumn(First + 4).getDouble();
    r.Assists = Q.getColumn(First + 5).getDouble();
    r.HeroDamage = Q.getColumn(First + 6).getDouble();
    r.Healing = Q.getColumn(First + 7).getDouble();
    r.Kills = Q.getColumn(First + 8).getDouble();
    return r;
}

// Grouped by one column of the rows: (key column, figures) per group.
std::vector<THistorySummaryRow> Grouped(SQLite::Database& Stats, const THistorySummaryFilter& F, const char* Column,
                                        bool TextKey) {
    // Column goes into the SQL as text, since a parameter can't name a column; the callers pass
    // fixed names.
    SQLite::Statement q(Stats, std::string("select ") + Column + ", " + Figures() + PlayerRows() + " group by " + Column);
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
    // Most matches first. Key breaks ties, so it has to be filled before sorting.
    std::sort(Rows.begin(), Rows.end(), [](const THistorySummaryRow& a, const THistorySummaryRow& b) {
        if (a.Matches != b.Matches) return a.Matches > b.Matches;
        return a.Key < b.Key;
    });
}

// Adds the figures of B to A, the averages weighted by their matches.
void Merge(THistorySummaryRow& A, const THistorySummaryRow& B) {
    const double n = A.Matches + B.Matches;
    if (n > 0) {
        // 3 matches averaging 10 and 1 averaging 2 give (30 + 2) / 4 = 8. The old counts are
        // needed here, so A.Matches must not grow until the mixing is done.
        auto mix = [&](double& a, double b) { a = (a * A.Matches + b * B.Matches) / n; };
        mix(A.Takedowns, B.Takedowns);
        mix(A.Kills, B.Kills);
        mix(A.Deaths, B.Deaths);
        mix(A.Assists, B.Assists);
        mix(A.HeroDamage, B.HeroDamage);
        mix(A.Healing, B.Healing);
    }
    A.Matches += B.Matches;
    A.Wins += B.Wins;
    A.Losses += B.Losses;
}

// Days since 1970-01-01 of "YYYY-MM-DD..." (a valid date).
int64_t DayNumber(const std::string& Day) {
    using namespace std::chrono;
    const int y = std::stoi(Day.substr(0, 4));
    const unsigned m = static_cast<unsigned>(std::stoi(Day.substr(5, 2)));
    const unsigned d = static_cast<unsigned>(std::stoi(Day.substr(8, 2)));
    return sys_days(year{y} / month{m} / day{d}).time_since_epoch().count();
}

std::string DayText(int64_t Number) {
    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{Number}}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

// The length of a match in seconds from its stored end loop (one definition for every view).
int32_t MatchSeconds(int64_t Duration) { return MatchLengthSeconds(Duration); }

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
        // The lookup and the fallback below both use the resolved key, so a map stored under two
        // keys gets one name.
        MapId = ResolvedMapKey(*Cache, MapId);
        SQLite::Statement q(*Cache, "select coalesce(nullif(title, ''), name) from mapNames where mapId = ?");
        q.bind(1, MapId);
        if (q.executeStep() && !q.getColumn(0).isNull()) return q.getColumn(0).getString();
    }
    return "map " + std::to_string(MapId);
}

// Runs the same filtered rows through Figures several times: once for the total, then per mode,
// hero and map. Cache may be null; map keys then stay as stored.
THistorySummary SummarizeHistory(SQLite::Database& Stats, SQLite::Database* Cache, const THistorySummaryFilter& F) {
    CheckDate(F.Since);
    THistorySummary out;
    {
        // The filter's mode and period play no part here, so a known player with no matches in the
        // period is told apart from an unknown tag.
        SQLite::Statement q(Stats, "select 1 from knownBattleTags where BTag = ?1 union select 1 from Players where lastBTag = ?1");
        q.bind(1, F.Player);
        out.PlayerKnown = q.executeStep();
    }
    {
        SQLite::Statement q(Stats, "select " + Figures() + PlayerRows());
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
        // If key 5 resolves to 9, the groups stored under 5 and 9 both land in maps[9] and are
        // merged.
        const int64_t key = Cache ? ResolvedMapKey(*Cache, r.Id) : r.Id;
        THistorySummaryRow& m = maps[key];
        m.Id = key;
        Merge(m, r);
    }
    for (auto& [key, r] : maps) {
        r.Key = MapDisplayName(Cache, key);
        out.ByMap.push_back(std::move(r));
    }
    SortRows(out.ByMode);
    SortRows(out.ByHero);
    SortRows(out.ByMap);
    out.Streaks = ComputeStreaks(ListPlayerResults(Stats, F));
    return out;
}

std::vector<THistoryResult> ListPlayerResults(SQLite::Database& Stats, const THistorySummaryFilter& F) {
    CheckDate(F.Since);
    // The result is 1 for a win, -1 for a loss and 0 when winTeam names neither team.
    // ComputeStreaks and TrendByMatch build on the order: oldest first, with the id breaking ties.
    SQLite::Statement q(Stats, "select m.idHistory, substr(m.dtCreate, 1, 19), case when m.winTeam = s.Team then 1"
                               " when m.winTeam in (0, 1) then -1 else 0 end" + PlayerRows() +
                                   " order by m.dtCreate, m.idHistory");
    Bind(q, F);
    std::vector<THistoryResult> out;
    while (q.executeStep()) {
        THistoryResult r;
        r.Match = q.getColumn(0).getInt64();
        r.Time = q.getColumn(1).getString();
        r.Result = q.getColumn(2).getInt();
        out.push_back(std::move(r));
    }
    return out;
}

// Current is one signed counter: positive for wins in a row, negative for losses. Results must be
// oldest first. The results 1, 1, 0, -1 take it through 1, 2, 2, -1, giving a longest win streak
// of 2 and a longest loss streak of 1.
THistoryStreaks ComputeStreaks(const std::vector<THistoryResult>& Results) {
    THistoryStreaks s;
    for (const THistoryResult& r : Results) {
        // A result of 0 matches neither branch, so an undecided match neither extends nor ends a
        // streak.
        if (r.Result > 0) s.Current = s.Current > 0 ? s.Current + 1 : 1;
        else if (r.Result < 0) s.Current = s.Current < 0 ? s.Current - 1 : -1;
        s.LongestWin = std::max(s.LongestWin, s.Current);
        s.LongestLoss = std::max(s.LongestLoss, -s.Current);
    }
    return s;
}

namespace {

// -1 marks a rate with no decided match behind it, to keep it apart from a true 0, where all were
// lost.
double RateOf(int32_t Wins, int32_t Losses) { return Wins + Losses > 0 ? static_cast<double>(Wins) / (Wins + Losses) : -1; }

} // namespace

// A sliding window: each step adds the newest result and takes off the one that falls out, instead
// of recounting. With a window of 2, a win and then two losses give the rates 1, 0.5 and 0. The
// first points rest on fewer matches than the window.
std::vector<THistoryTrendPoint> TrendByMatch(const std::vector<THistoryResult>& Results, int Window) {
    Window = std::max(1, Window);
    std::vector<THistoryTrendPoint> out;
    int32_t wins = 0, losses = 0;  // within the window
    for (size_t i = 0; i < Results.size(); ++i) {
        const int32_t r = Results[i].Result;
        wins += r > 0;
        losses += r < 0;
        // At index i the window covers i - Window + 1 to i, so i - Window has just left it.
        if (i >= static_cast<size_t>(Window)) {
            const int32_t gone = Results[i - static_cast<size_t>(Window)].Result;
            wins -= gone > 0;
            losses -= gone < 0;
        }
        THistoryTrendPoint p;
        p.Label = Results[i].Time;
        p.Matches = 1;
        p.Wins = r > 0;
        p.Losses = r < 0;
        p.WinRate = RateOf(wins, losses);
        out.push_back(std::move(p));
    }
    return out;
}

// One point per calendar day from the first match to the last, days without matches included:
// matches on 1 and 4 March give four points. Window therefore counts days, not matches.
std::vector<THistoryTrendPoint> TrendByDay(const std::vector<THistoryResult>& Results, int Window) {
    Window = std::max(1, Window);
    std::vector<THistoryTrendPoint> out;
    if (Results.empty()) return out;
    std::vector<int64_t> days;
    days.reserve(Results.size());
    int64_t first = 0, last = 0;
    for (const THistoryResult& r : Results) {
        days.push_back(DayNumber(r.Time));
        // The least and greatest day are searched for, so Results need not be sorted here. The
        // size of days is 1 just for the first result, which sets both bounds.
        if (days.size() == 1 || days.back() < first) first = days.back();
        if (days.size() == 1 || days.back() > last) last = days.back();
    }
    out.resize(static_cast<size_t>(last - first + 1));
    for (size_t i = 0; i < out.size(); ++i) out[i].Label = DayText(first + static_cast<int64_t>(i));
    for (size_t i = 0; i < Results.size(); ++i) {
        THistoryTrendPoint& p = out[static_cast<size_t>(days[i] - first)];
        ++p.Matches;
        p.Wins += Results[i].Result > 0;
        p.Losses += Results[i].Result < 0;
    }
    int32_t wins = 0, losses = 0;
    // The daily counts have to be complete before this pass, as the window adds and takes off
    // whole days. A window without a decided match gets -1.
    for (size_t i = 0; i < out.size(); ++i) {
        wins += out[i].Wins;
        losses += out[i].Losses;
        if (i >= static_cast<size_t>(Window)) {
            wins -= out[i - static_cast<size_t>(Window)].Wins;
            losses -= out[i - static_cast<size_t>(Window)].Losses;
        }
        out[i].WinRate = RateOf(wins, losses);
    }
    return out;
}

std::string ToonText(int32_t Region, int32_t Realm, int64_t Id) {
    return std::to_string(Region) + "-Hero-" + std::to_string(Realm) + "-" + std::to_string(Id);
}

// Counts the chosen player's wins and losses, not the companion's: an opponent with 3 wins here
// was beaten 3 times. Ids that carry the player's own tag are left out, so the player isn't listed
// as a companion.
std::vector<THistoryCompanionRow> SummarizeCompanions(SQLite::Database& Stats, const THistorySummaryFilter& F,
                                                      TCompanionSide Side, int MinMatches) {
    CheckDate(F.Since);
    // Each row s of the player joined with the rows o of the other players of that match on
    // the same (partners) or the other team (opponents).
    const std::string sql =
        std::string("select o.idPlayer as id, count(*) as n,"
                    " sum(case when m.winTeam = s.Team then 1 else 0 end) as w,"
                    " sum(case when m.winTeam in (0, 1) and m.winTeam <> s.Team then 1 else 0 end) as l"
                    " from PlayerStat s join matchHistory m on m.idHistory = s.idMatch"
                    " join PlayerStat o on o.idMatch = s.idMatch and o.Team ") +
        (Side == TCompanionSide::Partner ? "=" : "<>") + " s.Team and o.idPlayer not in " + TagPlayers +
        " where s.idPlayer in " + TagPlayers +
        " and (?2 is null or m.gameType = ?2) and (?3 is null or m.dtCreate >= ?3)"
        " group by o.idPlayer having count(*) >= ?4";
    // The toon and the tag are looked up outside the grouping, for the companions that passed the
    // minimum and not for every joined row.
    SQLite::Statement q(Stats, "select x.id, " + FirstToon("x.id") + ", " + LatestTag("x.id") + ", x.n, x.w, x.l from (" +
                                   sql + ") x");
    Bind(q, F);
    // Bind has filled ?1 to ?3. A group has at least one row, so a minimum below 1 means the same
    // as 1.
    q.bind(4, std::max(1, MinMatches));
    std::vector<THistoryCompanionRow> out;
    while (q.executeStep()) {
        THistoryCompanionRow r;
        r.IdPlayer = q.getColumn(0).getInt64();
        r.Toon = q.getColumn(1).getString();
        r.BattleTag = q.getColumn(2).getString();
        r.Matches = q.getColumn(3).getInt();
        r.Wins = q.getColumn(4).getInt();
        r.Losses = q.getColumn(5).getInt();
        out.push_back(std::move(r));
    }
    std::sort(out.begin(), out.end(), [](const THistoryCompanionRow& a, const THistoryCompanionRow& b) {
        if (a.Matches != b.Matches) return a.Matches > b.Matches;
        if (a.BattleTag != b.BattleTag) return a.BattleTag < b.BattleTag;
        return a.IdPlayer < b.IdPlayer;
    });
    return out;
}

std::vector<THistoryPlayerChoice> ListHistoryPlayers(SQLite::Database& Stats, size_t Limit) {
    SQLite::Statement q(Stats, "select x.idPlayer, " + LatestTag("x.idPlayer") +
                                   ", x.n from (select idPlayer, count(*) as n from PlayerStat group by idPlayer) x"
                                   " order by x.n desc, x.idPlayer limit ?");
    // SQLite takes a negative limit as none, so a Limit of 0 lists every player.
    q.bind(1, Limit ? static_cast<int64_t>(Limit) : int64_t(-1));
    std::vector<THistoryPlayerChoice> out;
    while (q.executeStep()) {
        THistoryPlayerChoice c;
        c.IdPlayer = q.getColumn(0).getInt64();
        c.BattleTag = q.getColumn(1).getString();
        c.Matches = q.getColumn(2).getInt();
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<THistoryMatchRow> ListHistoryMatches(SQLite::Database& Stats, SQLite::Database* Cache, size_t Limit) {
    THistoryListFilter f;
    f.Limit = Limit;
    return ListHistoryMatches(Stats, Cache, f);
}

// The SQL text is built to fit the filter, but the parameters keep fixed numbers: 1 the tag, 2 the
// mode, 3 and 4 the first and last day, 5 the hero, 6 the With pattern, 7 the limit. A match the
// player did not play stays in the list, without the player's figures, unless another filter
// removes it.
std::vector<THistoryMatchRow> ListHistoryMatches(SQLite::Database& Stats, SQLite::Database* Cache,
                                                 const THistoryListFilter& F) {
    CheckDate(F.Since);
    CheckDate(F.Until);
    // Map keys resolve through the cache database, so the keys of the chosen map are found first.
    std::map<int64_t, int64_t> resolved;  // stored key -> shown key
    {
        SQLite::Statement q(Stats, "select distinct idMap from matchHistory");
        while (q.executeStep()) {
            const int64_t key = q.getColumn(0).getInt64();
            resolved[key] = Cache ? ResolvedMapKey(*Cache, key) : key;
        }
    }
    std::string mapKeys;
    if (F.Map) {
        // The query sees stored keys, not shown ones: if 5 and 9 both show as 9, choosing map 9
        // searches for "5, 9".
        for (const auto& [stored, shown] : resolved)
            if (shown == *F.Map) mapKeys += (mapKeys.empty() ? "" : ", ") + std::to_string(stored);
        if (mapKeys.empty()) return {};
    }
    std::string like;  // the With text as a LIKE pattern
    for (char c : F.With) {
        // % and _ are wildcards in LIKE and the backslash is the escape sign named in the query,
        // so a typed a_b becomes a\_b and its underscore matches just an underscore.
        if (c == '%' || c == '_' || c == '\\') like += '\\';
        like += c;
    }
    // The player's row of each match (the first when an account was recorded twice).
    std::string sql =
        "select m.idHistory, substr(m.dtCreate, 1, 19), m.gameType, m.idMap, m.duration, m.winTeam, m.patch,"
        " (select count(*) from PlayerStat c where c.idMatch = m.idHistory), t.FileName,"
        " me.Hero, me.Team, me.Takedowns, " + GameDeaths("me") + ", " + GameAssists("me") + ", me.LastHitKills"
        " from matchHistory m left join TempMatchName t on t.idMatch = m.idHistory"
        " left join PlayerStat me on me.id = (select min(x.id) from PlayerStat x where x.idMatch = m.idHistory"
        "   and x.idPlayer in " + std::string(TagPlayers) + ")"
        " where (?2 is null or m.gameType = ?2) and (?3 is null or m.dtCreate >= ?3)"
        " and (?4 is null or m.dtCreate < date(?4, '+1 day'))";
    // Without a player, a match passes when anyone in it played the hero. With one, it must be the
    // player's own hero; me.Hero is null where the player has no row, which drops the match.
    if (!F.Hero.empty()) {
        sql += F.Player.empty() ? " and exists (select 1 from PlayerStat h where h.idMatch = m.idHistory and h.Hero = ?5)"
                                : " and me.Hero = ?5";
    }
    if (F.Map) sql += " and m.idMap in (" + mapKeys + ")";
    if (!F.With.empty())
        sql += " and exists (select 1 from PlayerStat w where w.idMatch = m.idHistory and w.idPlayer in"
               " (select idPlayer from knownBattleTags where BTag like ?6 escape '\\'"
               "  union select idPlayer from Players where lastBTag like ?6 escape '\\'))";
    sql += " order by m.dtCreate desc, m.idHistory desc limit ?7";
    SQLite::Statement q(Stats, sql);
    q.bind(1, F.Player);
    if (F.Mode) q.bind(2, static_cast<int>(*F.Mode));
    else q.bind(2);
    if (!F.Since.empty()) q.bind(3, F.Since);
    else q.bind(3);
    // The query compares with the day after: 2024-03-05 becomes "before 2024-03-06", which keeps
    // matches at any time of the last day.
    if (!F.Until.empty()) q.bind(4, F.Until);
    else q.bind(4);
    if (!F.Hero.empty()) q.bind(5, F.Hero);
    if (!F.With.empty()) q.bind(6, "%" + like + "%");
    q.bind(7, F.Limit ? static_cast<int64_t>(F.Limit) : int64_t(-1));
    std::map<int64_t, std::string> names;
    std::vector<THistoryMatchRow> out;
    while (q.executeStep()) {
        THistoryMatchRow r;
        r.Id = q.getColumn(0).getInt64();
        r.Time = q.getColumn(1).getString();
        r.Mode = q.getColumn(2).getInt();
        const int64_t stored = q.getColumn(3).getInt64();
        const auto shown = resolved.find(stored);
        r.MapId = shown != resolved.end() ? shown->second : stored;
        auto it = names.find(r.MapId);
        if (it == names.end()) it = names.emplace(r.MapId, MapDisplayName(Cache, r.MapId)).first;
        r.Map = it->second;
        r.Seconds = MatchSeconds(q.getColumn(4).getInt64());
        // A null would read as 0, which is a team.
        r.Winner = q.getColumn(5).isNull() ? -1 : q.getColumn(5).getInt();
        if (r.Winner != 0 && r.Winner != 1) r.Winner = -1;
        r.Build = q.getColumn(6).getInt();
        r.Players = q.getColumn(7).getInt();
        r.File = q.getColumn(8).getString();
        // A null hero means that no row of the player was joined; the player's fields then keep
        // their defaults.
        if (!q.getColumn(9).isNull()) {
            r.WithPlayer = true;
            r.Hero = q.getColumn(9).getString();
            r.Team = q.getColumn(10).getInt();
            // Winner 1 with team 1 gives 1, with team 0 it gives -1; an unknown winner gives 0.
            r.Result = r.Winner < 0 ? 0 : r.Winner == r.Team ? 1 : -1;
            r.Takedowns = q.getColumn(11).getInt();
            r.Deaths = q.getColumn(12).getDouble();
            r.Assists = q.getColumn(13).getInt();
            r.Kills = q.getColumn(14).getInt();
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<THistoryPlayerRow> ListMatchPlayers(SQLite::Database& Stats, int64_t IdMatch) {
    // One row per recorded player, in the order of their row ids; an unknown match gives an empty
    // list.
    SQLite::Statement q(Stats, "select " + LatestTag("s.idPlayer") +
                                   ", s.Team, s.Hero, s.HeroLvl, s.PlayerLvl,"
                                   " s.Takedowns, " + GameDeaths("s") + ", s.FullHeroDamage, s.FullDamageTaken,"
                                   " s.FullHealingDone, s.ExperienceContribution, s.LastHitKills, " + GameAssists("s") +
                                   " from PlayerStat s where s.idMatch = ? order by s.id");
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
        r.Kills = q.getColumn(11).getInt();
        r.Assists = q.getColumn(12).getInt();
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace selvaro
