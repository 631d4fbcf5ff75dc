#include "services/PlayerMeetings.h"

#include "services/HistorySummary.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace selvaro {

namespace {

// The recorded player of an account, else of a battle tag.
std::optional<int64_t> RecordedPlayer(SQLite::Database& Stats, const TMetPlayer& P) {
    {
        // The history keeps an account under its region and id.
        SQLite::Statement q(Stats, "select idPlayer from PlayersByRealm where realm = ? and id = ?");
        q.bind(1, P.Toon.Region);
        q.bind(2, static_cast<int64_t>(P.Toon.Id));
        if (q.executeStep()) return q.getColumn(0).getInt64();
    }
    if (P.BattleTag.empty()) return std::nullopt;
    SQLite::Statement q(Stats, "select idPlayer from knownBattleTags where BTag = ?1"
                               " union select idPlayer from Players where lastBTag = ?1 limit 1");
    q.bind(1, P.BattleTag);
    if (q.executeStep()) return q.getColumn(0).getInt64();
    return std::nullopt;
}

std::map<int64_t, THistoryCompanionRow> Companions(SQLite::Database& Stats, const std::string& Me, TCompanionSide Side) {
    std::map<int64_t, THistoryCompanionRow> out;
    THistorySummaryFilter f;
    f.Player = Me;
    for (auto& row : SummarizeCompanions(Stats, f, Side)) out.emplace(row.IdPlayer, std::move(row));
    return out;
}

// The recorded matches without a winner that every player of the lobby played (Ids: their
// recorded players): the match loading now, which a player who left it is rejoining, recorded
// from the short replay the leaving wrote. It is no earlier meeting.
std::vector<int64_t> MatchesBeingRejoined(SQLite::Database& Stats, const std::vector<std::optional<int64_t>>& Ids) {
    std::set<int64_t> players;
    for (const auto& id : Ids) {
        if (!id) return {};  // a player never recorded: no recorded match holds them all
        players.insert(*id);
    }
    if (players.size() < 2) return {};
    std::string list;
    for (const int64_t id : players) list += (list.empty() ? "" : ",") + std::to_string(id);
    SQLite::Statement q(Stats, "select s.idMatch from PlayerStat s join matchHistory m on m.idHistory = s.idMatch"
                               " where coalesce(m.winTeam, -1) not in (0, 1) and s.idPlayer in (" + list + ")"
                               " group by s.idMatch having count(distinct s.idPlayer) = ?");
    q.bind(1, static_cast<int64_t>(players.size()));
    std::vector<int64_t> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
    return out;
}

// Takes the match out of the figures of the players of the lobby: one match with or against the
// configured player (it has no winner, so no win).
void LeaveOutMatch(SQLite::Database& Stats, const std::string& Me, const std::vector<TMetPlayer>& Players,
                   const std::vector<std::optional<int64_t>>& Ids, int64_t Match, std::vector<TPlayerMeetings>& Out) {
    std::map<int64_t, int> team;
    SQLite::Statement q(Stats, "select idPlayer, Team from PlayerStat where idMatch = ?");
    q.bind(1, Match);
    while (q.executeStep()) team[q.getColumn(0).getInt64()] = q.getColumn(1).getInt();
    std::optional<int> mine;
    for (size_t i = 0; i < Players.size(); ++i)
        if (!Me.empty() && Players[i].BattleTag == Me && team.count(*Ids[i])) mine = team[*Ids[i]];
    if (!mine) return;
    for (size_t i = 0; i < Players.size(); ++i) {
        if (Players[i].BattleTag == Me) continue;
        const auto t = team.find(*Ids[i]);
        if (t == team.end()) continue;
        int32_t& n = t->second == *mine ? Out[i].With : Out[i].Against;
        n = std::max(0, n - 1);
    }
}

} // namespace

std::vector<TPlayerMeetings> PlayerMeetings(SQLite::Database& Stats, const std::string& Me,
                                            const std::vector<TMetPlayer>& Players) {
    std::map<int64_t, THistoryCompanionRow> partners, opponents;
    if (!Me.empty()) {
        partners = Companions(Stats, Me, TCompanionSide::Partner);
        opponents = Companions(Stats, Me, TCompanionSide::Opponent);
    }
    std::vector<std::optional<int64_t>> ids;
    for (const TMetPlayer& p : Players) ids.push_back(RecordedPlayer(Stats, p));
    const std::vector<int64_t> rejoined = MatchesBeingRejoined(Stats, ids);
    std::string leftOut;
    for (const int64_t id : rejoined) leftOut += (leftOut.empty() ? "" : ",") + std::to_string(id);
    SQLite::Statement last(Stats, "select substr(max(m.dtCreate), 1, 10) from PlayerStat s"
                                  " join matchHistory m on m.idHistory = s.idMatch where s.idPlayer = ?"
                                  " and s.idMatch not in (" + leftOut + ")");
    std::vector<TPlayerMeetings> out;
    for (size_t i = 0; i < Players.size(); ++i) {
        TPlayerMeetings m;
        if (const auto& id = ids[i]) {
            last.reset();
            last.bind(1, *id);
            if (last.executeStep() && !last.getColumn(0).isNull()) m.LastSeen = last.getColumn(0).getString();
            if (auto it = partners.find(*id); it != partners.end()) {
                m.With = it->second.Matches;
                m.WithWins = it->second.Wins;
            }
            if (auto it = opponents.find(*id); it != opponents.end()) {
                m.Against = it->second.Matches;
                m.AgainstWins = it->second.Wins;
            }
        }
        out.push_back(std::move(m));
    }
    for (const int64_t match : rejoined) LeaveOutMatch(Stats, Me, Players, ids, match, out);
    return out;
}

} // namespace selvaro
