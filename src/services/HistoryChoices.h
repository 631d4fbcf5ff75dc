// What the history window offers to choose from: the modes, heroes, maps and builds the match
// history holds.
#pragma once

#include "services/HistorySummary.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace selvaro {

// The game modes of the recorded matches, in order.
std::vector<int> RecordedModes(SQLite::Database& Stats);
// The heroes Filter's player played in the matches of its mode and period.
std::set<std::string> PlayedHeroes(SQLite::Database& Stats, const THistorySummaryFilter& Filter);
// The maps (keys as recorded) of the matches in Filter's mode and period, whoever played.
std::set<int64_t> RecordedMaps(SQLite::Database& Stats, const THistorySummaryFilter& Filter);
// The builds of the recorded matches, newest first, each with the heroes played in it.
std::map<int, std::set<std::string>, std::greater<int>> HeroesPerBuild(SQLite::Database& Stats);

} // namespace selvaro
