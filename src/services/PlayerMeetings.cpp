#include "services/PlayerMeetings.h"

#include "services/HistorySummary.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <optional>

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

} // namespace

std::vector<TPlayerMeetings> PlayerMeetings(SQLite::Database& Stats, const std::string& Me,
                                            const std::vector<TMetPlayer>& Players) {
    std::map<int64_t, THistoryCompanionRow> partners, opponents;
    if (!Me.empty()) {
        partners = Companions(Stats, Me, TCompanionSide::Partner);
        opponents = Companions(Stats, Me, TCompanionSide::Opponent);
    }
    SQLite::Statement last(Stats, "select substr(max(m.dtCreate), 1, 10) from PlayerStat s"
                                  " join matchHistory m on m.idHistory = s.idMatch where s.idPlayer = ?");
    std::vector<TPlayerMeetings> out;
    for (const TMetPlayer& p : Players) {
        TPlayerMeetings m;
        if (const auto id = RecordedPlayer(Stats, p)) {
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
    return out;
}

} // namespace selvaro
