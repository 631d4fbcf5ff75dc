// What the history says about meeting the players of a loading match, over a small history whose
// answers were worked out by hand.
#include "services/DatabaseScripts.h"
#include "services/PlayerMeetings.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace selvaro;

namespace {

// Me is two player rows: 1 (recorded under a hidden tag, Me#1 learnt later) and 4 (first recorded
// as Me#1). Kim (account 2/7001) is 2, Lee (1/7002) is 3, Sam (only a battle tag, no account) 5.
//
// match  winner  day         Me (row, team)   Kim (team)  Lee (team)  Sam (team)
// 1       0      2021-01-01  1, 0 -> won      0 with      1 against
// 2       1      2021-01-05  1, 0 -> lost     0 with
// 3       1      2021-02-01  4, 1 -> won      0 against   1 with
// 4      -1      2021-02-02  1, 0 undecided   0 with
// 5       0      2021-03-01  (not in it)      1                        0
// 6       0      2021-03-02  1, 1 -> lost                             0 against
class PlayerMeetingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        UpgradeDatabase(StatsDatabaseScript(), Stats);
        Stats.exec("insert into Players (idPlayer, lastBTag) values (1, 'Me-hidden#9'), (2, 'Kim#2'), (3, 'Lee#3'),"
                   " (4, 'Me#1'), (5, 'Sam#5')");
        Stats.exec("insert into knownBattleTags (BTag, idPlayer) values ('Me#1', 1), ('Kim#2', 2), ('Lee#3', 3)");
        Stats.exec("insert into PlayersByRealm (realm, id, idPlayer) values (2, 7001, 2), (1, 7002, 3), (2, 100, 1)");
        const struct {
            int Id, Winner;
            const char* Day;
        } matches[] = {{1, 0, "2021-01-01"}, {2, 1, "2021-01-05"}, {3, 1, "2021-02-01"},
                       {4, -1, "2021-02-02"}, {5, 0, "2021-03-01"}, {6, 0, "2021-03-02"}};
        for (const auto& m : matches) {
            SQLite::Statement q(Stats, "insert into matchHistory (idHistory, winTeam, dtCreate, matchHash) values (?, ?, ?, ?)");
            q.bind(1, m.Id);
            q.bind(2, m.Winner);
            q.bind(3, std::string(m.Day) + " 20:15:00.000");
            q.bind(4, "{" + std::to_string(m.Id) + "}");
            q.exec();
        }
        Stats.exec("insert into PlayerStat (idMatch, idPlayer, Team) values"
                   " (1, 1, 0), (1, 2, 0), (1, 3, 1),"
                   " (2, 1, 0), (2, 2, 0),"
                   " (3, 4, 1), (3, 2, 0), (3, 3, 1),"
                   " (4, 1, 0), (4, 2, 0),"
                   " (5, 2, 1), (5, 5, 0),"
                   " (6, 1, 1), (6, 5, 0)");
    }

    SQLite::Database Stats{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
};

} // namespace

TEST_F(PlayerMeetingsTest, WithAndAgainstTheConfiguredPlayer) {
    const struct {
        const char* Case;
        std::string Me;
        TToonHandle Toon;
        std::string Tag;
        TPlayerMeetings Want;
    } cases[] = {
        // Kim by account: three matches together (one won, one lost, one undecided), one against (won).
        {"Kim", "Me#1", {2, 1, 7001}, "Kim#2", {3, 1, 1, 1, "2021-03-01"}},
        // Lee: against in match 1 (won), together in match 3 (won) with Me's other row.
        {"Lee", "Me#1", {1, 1, 7002}, "Lee#3", {1, 1, 1, 1, "2021-02-01"}},
        // Sam has no account row: found by the battle tag shown; met once, against, lost.
        {"Sam", "Me#1", {2, 1, 555}, "Sam#5", {0, 0, 1, 0, "2021-03-02"}},
        // The account wins over a battle tag another player carries.
        {"Lee's account, Kim's tag", "Me#1", {1, 1, 7002}, "Kim#2", {1, 1, 1, 1, "2021-02-01"}},
        // Never recorded.
        {"stranger", "Me#1", {2, 1, 9999}, "New#7", {0, 0, 0, 0, ""}},
        // No configured player: only when the player was last seen.
        {"no battle tag set", "", {2, 1, 7001}, "Kim#2", {0, 0, 0, 0, "2021-03-01"}},
        // The configured player in the lobby: never counted as meeting themselves.
        {"me", "Me#1", {2, 1, 100}, "Me#1", {0, 0, 0, 0, "2021-03-02"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const auto all = PlayerMeetings(Stats, c.Me, {{c.Toon, c.Tag}});
        ASSERT_EQ(all.size(), 1u);
        const TPlayerMeetings& m = all[0];
        EXPECT_EQ(m.With, c.Want.With);
        EXPECT_EQ(m.WithWins, c.Want.WithWins);
        EXPECT_EQ(m.Against, c.Want.Against);
        EXPECT_EQ(m.AgainstWins, c.Want.AgainstWins);
        EXPECT_EQ(m.LastSeen, c.Want.LastSeen);
    }
}

TEST_F(PlayerMeetingsTest, AllPlayersOfALobbyAtOnce) {
    const auto m = PlayerMeetings(Stats, "Me#1", {{{2, 1, 7001}, "Kim#2"}, {{2, 1, 9999}, "New#7"}, {{1, 1, 7002}, "Lee#3"}});
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].With, 3);
    EXPECT_EQ(m[1].With + m[1].Against, 0);
    EXPECT_EQ(m[2].Against, 1);
    EXPECT_EQ(m[2].LastSeen, "2021-02-01");
}

// A player who left a match rejoins it: the lobby loads again, and the history holds the short
// replay of that very match (no winner, everyone of the lobby in it). It is no earlier meeting.
TEST_F(PlayerMeetingsTest, TheMatchBeingRejoinedIsNoEarlierMeeting) {
    // Match 4 (undecided) holds Me and Kim: a lobby of the two of them is that match again,
    // played today.
    Stats.exec("update matchHistory set dtCreate = '2021-04-01 20:15:00.000' where idHistory = 4");
    auto m = PlayerMeetings(Stats, "Me#1", {{{2, 1, 100}, "Me#1"}, {{2, 1, 7001}, "Kim#2"}});
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].With, 2);
    EXPECT_EQ(m[1].WithWins, 1);
    EXPECT_EQ(m[1].Against, 1);
    EXPECT_EQ(m[1].LastSeen, "2021-03-01");
    EXPECT_EQ(m[0].LastSeen, "2021-03-02");
    // With Lee in the lobby as well it is another match: match 4 counts.
    m = PlayerMeetings(Stats, "Me#1", {{{2, 1, 100}, "Me#1"}, {{2, 1, 7001}, "Kim#2"}, {{1, 1, 7002}, "Lee#3"}});
    EXPECT_EQ(m[1].With, 3);
    EXPECT_EQ(m[1].LastSeen, "2021-04-01");
    // Once the match has a winner (its whole replay recorded) it is a meeting like any other.
    Stats.exec("update matchHistory set winTeam = 0 where idHistory = 4");
    m = PlayerMeetings(Stats, "Me#1", {{{2, 1, 100}, "Me#1"}, {{2, 1, 7001}, "Kim#2"}});
    EXPECT_EQ(m[1].With, 3);
    EXPECT_EQ(m[1].WithWins, 2);
}
