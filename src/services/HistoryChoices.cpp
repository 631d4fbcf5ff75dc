/*
 * Reads the distinct modes, heroes, maps and builds out of the statistics database, with one query
 * per function. Two of the functions narrow their query by a filter and share BindModeAndPeriod,
 * so their SQL must keep the mode at ?2 and the first day at ?3. Nothing is kept between calls,
 * and a database without matches gives empty containers.
 */
#include "services/HistoryChoices.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace selvaro {

namespace {

// Binds the mode (?2) and the first day (?3) of a filter; null where the filter has none.
void BindModeAndPeriod(SQLite::Statement& Q, const THistorySummaryFilter& Filter) {
    // A null makes "?2 is null" true in the query, which switches that condition off.
    if (Filter.Mode) Q.bind(2, static_cast<int>(*Filter.Mode));
    else Q.bind(2);
    if (!Filter.Since.empty()) Q.bind(3, Filter.Since);
    else Q.bind(3);
}

} // namespace

std::vector<int> RecordedModes(SQLite::Database& Stats) {
    std::vector<int> modes;
    SQLite::Statement q(Stats, "select distinct gameType from matchHistory order by gameType");
    while (q.executeStep()) modes.push_back(q.getColumn(0).getInt());
    return modes;
}

std::set<std::string> PlayedHeroes(SQLite::Database& Stats, const THistorySummaryFilter& Filter) {
    // A tag can belong to several player ids, so the union gathers them and distinct joins their
    // heroes.
    SQLite::Statement q(Stats, "select distinct s.Hero from PlayerStat s join matchHistory m on m.idHistory = s.idMatch"
                               " where s.idPlayer in (select idPlayer from knownBattleTags where BTag = ?1"
                               " union select idPlayer from Players where lastBTag = ?1)"
                               " and (?2 is null or m.gameType = ?2) and (?3 is null or m.dtCreate >= ?3)");
    q.bind(1, Filter.Player);
    BindModeAndPeriod(q, Filter);
    std::set<std::string> heroes;
    while (q.executeStep()) heroes.insert(q.getColumn(0).getString());
    return heroes;
}

std::set<int64_t> RecordedMaps(SQLite::Database& Stats, const THistorySummaryFilter& Filter) {
    // ?1 carries no filter here: it is bound to null, so its test holds for every row and the
    // shared binding keeps its numbers.
    SQLite::Statement q(Stats, "select distinct idMap from matchHistory where ?1 is null"
                               " and (?2 is null or gameType = ?2) and (?3 is null or dtCreate >= ?3)");
    q.bind(1);
    BindModeAndPeriod(q, Filter);
    std::set<int64_t> maps;
    while (q.executeStep()) maps.insert(q.getColumn(0).getInt64());
    return maps;
}

std::map<int, std::set<std::string>, std::greater<int>> HeroesPerBuild(SQLite::Database& Stats) {
    std::map<int, std::set<std::string>, std::greater<int>> heroes;
    SQLite::Statement q(Stats, "select distinct m.patch, s.Hero from PlayerStat s join matchHistory m"
                               " on m.idHistory = s.idMatch");
    while (q.executeStep()) heroes[q.getColumn(0).getInt()].insert(q.getColumn(1).getString());
    return heroes;
}

} // namespace selvaro
