// What the match history says about meeting the players of a loading match: the recorded
// matches in which each was on the configured player's team or on the other one, how many of
// them the configured player won, and the day each was last recorded.
#pragma once

#include "replay/BattleTagInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace selvaro {

struct TPlayerMeetings {
    int32_t With = 0, WithWins = 0;        // on the configured player's team
    int32_t Against = 0, AgainstWins = 0;  // on the other team
    std::string LastSeen;                  // "YYYY-MM-DD" (UTC) of the last recorded match; empty: never
};

// A player as the lobby names one: the account, and the battle tag shown.
struct TMetPlayer {
    TToonHandle Toon;
    std::string BattleTag;
};

// Stats: the history database. Me: the configured player's battle tag (the players recorded
// under it, as the summary finds them; empty: no figures with or against). Each player is found
// by account, else by the battle tag shown. One answer per player, in order. A recorded match
// without a winner that every player of the lobby played is the match loading now (a player who
// left it rejoins; the history holds the short replay the leaving wrote): it is left out.
std::vector<TPlayerMeetings> PlayerMeetings(SQLite::Database& Stats, const std::string& Me,
                                            const std::vector<TMetPlayer>& Players);

} // namespace selvaro
