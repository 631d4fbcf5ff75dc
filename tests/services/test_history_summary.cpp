// One player's figures over a small history whose answers were worked out by hand.
#include "services/DatabaseScripts.h"
#include "services/HistorySummary.h"
#include "services/MapNames.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace selvaro;

namespace {

// Ann plays as two player rows: 1 (first seen with a hidden tag, her visible tag learnt later)
// and 3 (first recorded under the visible tag). Bob is 2.
//
// match  mode  map  winner  day         Ann (row, team, hero)   Bob (team)
// 1      QM     9    0      2020-03-01  1, 0, Abathur -> won     1 -> lost
// 2      QM     9    1      2020-03-02  1, 0, Abathur -> lost
// 3      HL    15    1      2020-04-01  3, 1, Jaina   -> won
// 4      HL    15   -1      2020-04-02  1, 0, Jaina   -> undecided
// 5      QM    15    0      2019-12-31  1, 1, Abathur -> lost
// 6      QM     9    0      2020-05-01                          0 -> won
class HistorySummary : public ::testing::Test {
protected:
    // Both scripts bring an empty in-memory database up to the full schema, so they must run
    // before the first insert. The fixture inserts no names for maps 9 and 15, yet the tests
    // expect them to be named, so those names have to be available without any map being recorded
    // here.
    void SetUp() override {
        UpgradeDatabase(StatsDatabaseScript(), Stats);
        UpgradeDatabase(CacheDatabaseScript(), Cache);
        // Row 1 keeps the hidden tag as its last one, so "Ann#1" leads to it only through
        // knownBattleTags, while row 3 has no entry there and is found only by lastBTag. A search
        // using just one of the two would give 4 matches or 1 instead of 5.
        Stats.exec("insert into Players (idPlayer, lastBTag) values (1, 'Ann-hidden#11'), (2, 'Bob#2'), (3, 'Ann#1')");
        Stats.exec("insert into knownBattleTags (BTag, idPlayer) values ('Ann#1', 1), ('Bob#2', 2)");
        const int QM = gmQuickMatch, HL = gmHeroLeague;
        struct TMatch {
            int Id, Mode, Map, Winner;
            const char* Day;
        };
        // Match 5 has a later id than matches 1 to 4 but the earliest day, so a filter that went
        // by id instead of dtCreate would show up in the case with a start date. Match 4 has
        // winner -1, which fits neither team.
        for (const TMatch& m : std::vector<TMatch>{{1, QM, 9, 0, "2020-03-01"},
                                                  {2, QM, 9, 1, "2020-03-02"},
                                                  {3, HL, 15, 1, "2020-04-01"},
                                                  {4, HL, 15, -1, "2020-04-02"},
                                                  {5, QM, 15, 0, "2019-12-31"},
                                                  {6, QM, 9, 0, "2020-05-01"}}) {
            SQLite::Statement q(Stats, "insert into matchHistory (idHistory, gameType, idMap, winTeam, dtCreate, matchHash)"
                                       " values (?, ?, ?, ?, ?, ?)");
            q.bind(1, m.Id);
            q.bind(2, m.Mode);
            q.bind(3, m.Map);
            q.bind(4, m.Winner);
            // Stored times are text with a clock time, while the filter's Since is a bare day; the
            // two are compared in the tests that set Since.
            q.bind(5, std::string(m.Day) + " 12:00:00.000");
            q.bind(6, "{" + std::to_string(m.Id) + "}");
            q.exec();
        }
        // Ann has no row in match 6, so it must not reach her figures. Jaina is played by Bob in
        // match 1 and by Ann in matches 3 and 4, which shows that heroes are counted from the
        // chosen player's rows only.
        Stats.exec("insert into PlayerStat (idMatch, idPlayer, Team, Hero) values"
                   " (1, 1, 0, 'Abathur'), (1, 2, 1, 'Jaina'), (2, 1, 0, 'Abathur'), (3, 3, 1, 'Jaina'),"
                   " (4, 1, 0, 'Jaina'), (5, 1, 1, 'Abathur'), (6, 2, 0, 'Muradin')");
    }

    // An empty Since and an unset Mode mean no narrowing: with both defaults Ann's figures include
    // the match of 2019 and both modes.
    THistorySummary Summary(const std::string& Player, std::optional<TGameMode> Mode = std::nullopt,
                            const std::string& Since = "") {
        THistorySummaryFilter f;
        f.Player = Player;
        f.Mode = Mode;
        f.Since = Since;
        return SummarizeHistory(Stats, &Cache, f);
    }

    // Each ":memory:" connection is a database of its own, and googletest builds a new fixture for
    // each test, so a test may change rows without affecting the others.
    SQLite::Database Stats{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    SQLite::Database Cache{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
};

// "key matches wins losses"
std::vector<std::string> Lines(const std::vector<THistorySummaryRow>& Rows) {
    // Undecided matches have no column of their own but can be read off as matches minus wins
    // minus losses: "total 5 2 2" holds one, match 4. Row order is kept, so the comparisons also
    // check the sorting.
    std::vector<std::string> out;
    for (const auto& r : Rows)
        out.push_back(r.Key + " " + std::to_string(r.Matches) + " " + std::to_string(r.Wins) + " " +
                      std::to_string(r.Losses));
    return out;
}

} // namespace

TEST_F(HistorySummary, FiguresWorkedOutByHand) {
    struct TCase {
        const char* Name;
        std::string Player;
        std::optional<TGameMode> Mode;
        std::string Since;
        std::string Total;  // matches wins losses
        // Rows are expected with the most matches first and ties in order of their key. From 2020
        // on both maps have 2 matches, and "серебряный город" (15) comes before "ханамура" (9) by
        // name, not by id.
        std::vector<std::string> ByMode, ByHero, ByMap;
    } cases[] = {
        {"all of Ann", "Ann#1", std::nullopt, "", "total 5 2 2",
         {"gmQuickMatch 3 1 2", "gmHeroLeague 2 1 0"},
         {"Abathur 3 1 2", "Jaina 2 1 0"},
         {"серебряный город 3 1 1", "ханамура 2 1 1"}},
        {"Ann in Hero League", "Ann#1", gmHeroLeague, "", "total 2 1 0",
         {"gmHeroLeague 2 1 0"},
         {"Jaina 2 1 0"},
         {"серебряный город 2 1 0"}},
        {"Ann from 2020 on", "Ann#1", std::nullopt, "2020-01-01", "total 4 2 1",
         {"gmHeroLeague 2 1 0", "gmQuickMatch 2 1 1"},
         {"Abathur 2 1 1", "Jaina 2 1 0"},
         {"серебряный город 2 1 0", "ханамура 2 1 1"}},
        {"Bob", "Bob#2", std::nullopt, "", "total 2 1 1",
         {"gmQuickMatch 2 1 1"},
         {"Jaina 1 0 1", "Muradin 1 1 0"},
         {"ханамура 2 1 1"}},
        {"nobody", "Zed#9", std::nullopt, "", "total 0 0 0", {}, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const THistorySummary s = Summary(c.Player, c.Mode, c.Since);
        // An unknown player is not an error: the summary comes back with PlayerKnown false, a zero
        // total and no rows.
        EXPECT_EQ(s.PlayerKnown, c.Player != "Zed#9");
        EXPECT_EQ(Lines({s.Total})[0], c.Total);
        EXPECT_EQ(Lines(s.ByMode), c.ByMode);
        EXPECT_EQ(Lines(s.ByHero), c.ByHero);
        EXPECT_EQ(Lines(s.ByMap), c.ByMap);
    }
    // The rate is taken over decided matches only: 2 wins and 2 losses give 0.5, where dividing by
    // all 5 matches would give 0.4.
    EXPECT_DOUBLE_EQ(Summary("Ann#1").Total.WinRate(), 0.5);
    EXPECT_DOUBLE_EQ(Summary("Ann#1").ByMode[0].WinRate(), 1.0 / 3.0);
    // With no decided match the rate is 0.0, not the result of dividing by zero.
    EXPECT_DOUBLE_EQ(Summary("Zed#9").Total.WinRate(), 0.0);
}

TEST_F(HistorySummary, MapsWithoutANameAndBadDates) {
    // Id 99 has no name, so its row falls back to the key "map 99". Bob's two matches now fall on
    // different maps: match 1 lost on 99, match 6 won on 9.
    Stats.exec("update matchHistory set idMap = 99 where idHistory = 1");
    EXPECT_EQ(Lines(Summary("Bob#2").ByMap), (std::vector<std::string>{"map 99 1 0 1", "ханамура 1 1 0"}));
    // The bad dates cover a month out of range, missing leading zeros and plain words. The last
    // one starts with a valid day, so the whole text has to be checked and not just its first ten
    // characters.
    for (const char* bad : {"2020-13-01", "2020-1-1", "yesterday", "2020-01-01' or '1'='1"})
        EXPECT_THROW(Summary("Ann#1", std::nullopt, bad), std::invalid_argument) << bad;
}

// Offline, matches are recorded under the map title of the replay's details; once a replay of
// that title has been recorded with its map file, they count as that map.
//
// match  mode  map                         winner  Ann (row, team)
// 7      QM    details "Silver City" -> 15  1       1, 1 -> won
// 8      QM    details "Sky Temple"         0       1, 1 -> lost
TEST_F(HistorySummary, MapsRecordedByTheirDetailsTitleCountAsTheirMap) {
    // The name column holds the prefix and the title in lower case, while the title column keeps
    // the spelling that is shown as long as the title is not linked to a map.
    Cache.exec("insert into mapNames (mapId, name, title) values (100, 'details:silver city', 'Silver City'),"
               " (101, 'details:sky temple', 'Sky Temple')");
    const std::string QM = std::to_string(static_cast<int>(gmQuickMatch));
    Stats.exec("insert into matchHistory (idHistory, gameType, idMap, winTeam, dtCreate, matchHash) values"
               " (7, " + QM + ", 100, 1, '2020-06-01 12:00:00.000', '{7}'),"
               " (8, " + QM + ", 101, 0, '2020-06-02 12:00:00.000', '{8}')");
    Stats.exec("insert into PlayerStat (idMatch, idPlayer, Team, Hero) values (7, 1, 1, 'Jaina'), (8, 1, 1, 'Jaina')");
    // Not linked yet: three maps.
    EXPECT_EQ(Lines(Summary("Ann#1").ByMap),
              (std::vector<std::string>{"серебряный город 3 1 1", "ханамура 2 1 1", "Silver City 1 1 0", "Sky Temple 1 0 1"}));

    // The resolver gets no loader because learning a title needs no map file. It shares Cache with
    // the summary, which is how the link reaches the figures below.
    TMapNameResolver maps(Cache, "/nonexistent", nullptr);
    // The spelling differs in case from the stored 'Silver City' and must still match it.
    maps.LearnMapTitle("SILVER CITY", 15);
    maps.LearnMapTitle("Silver City", 9);  // the first map met under a title keeps it
    const THistorySummary s = Summary("Ann#1");
    // Match 7 moves into the row of map 15: 3 1 1 plus one win gives 4 2 1. The matchHistory row
    // still says 100; the link is followed when the summary is made.
    EXPECT_EQ(Lines(s.ByMap), (std::vector<std::string>{"серебряный город 4 2 1", "ханамура 2 1 1", "Sky Temple 1 0 1"}));
    EXPECT_EQ(s.ByMap[0].Id, 15);
    // Linking moves matches between map rows but leaves the total alone: the fixture's 5 2 2 plus
    // one win and one loss is 7 3 3.
    EXPECT_EQ(Lines({s.Total})[0], "total 7 3 3");
    EXPECT_EQ(MapDisplayName(&Cache, 100), "серебряный город");
    EXPECT_EQ(MapDisplayName(&Cache, 101), "Sky Temple");
}

TEST_F(HistorySummary, PlayerRowsAreFoundByIndex) {
    // Two ids are asked for because one player can own several rows, as Ann does with 1 and 3. The
    // test reads SQLite's plan instead of measuring time, so it also holds on tables this small.
    SQLite::Statement plan(Stats, "explain query plan select count(*) from PlayerStat s where s.idPlayer in (1, 3)");
    // Column 3 of the plan is its readable detail text, which names the index a step uses. The
    // check below therefore depends on the index keeping the name PlayerStatPlayer.
    std::string text;
    while (plan.executeStep()) text += plan.getColumn(3).getString() + "\n";
    EXPECT_NE(text.find("PlayerStatPlayer"), std::string::npos) << text;
}

namespace {

// A second small history for the figures of one player (Ann) with others, worked out by hand.
// Bob changed his tag from Bob#2 to Robert#2 on the same account; Cy's account was recorded
// before realms were kept; Dee was never seen with a visible tag.
//
// match  time              mode  map  winner  Ann (team, hero, T/LH/D, damage, healing)  Bob  Cy  Dee  Ann's result
// 1      2020-01-01 10:00  QM     9    0       0, Abathur, 10/4/2, 20000, 0              0    1        won
// 2      2020-01-02 10:00  QM    15    0       1, Jaina,    8/6/4, 40000, 0              1    0   0    lost
// 3      2020-01-02 12:00  HL     9    1       0, Abathur,  5/1/5, 10000, 1000           1    0        lost
// 4      2020-01-05 10:00  QM     9   -1       0, Abathur,  0/0/2,  6000, 2000           0             none
// 5      2020-01-06 10:00  QM    15    1       1, Jaina,   12/8/1, 50000, 0              1        0    won
// 6      2020-01-07 10:00  QM     9    1       1, Jaina,    4/2/1, 30000, 0                            won
class HandMadeHistory : public ::testing::Test {
protected:
    void SetUp() override {
        UpgradeDatabase(StatsDatabaseScript(), Stats);
        UpgradeDatabase(CacheDatabaseScript(), Cache);
        // Bob's lastBTag stays at the old Bob#2 on purpose; the newer tag is found only in
        // knownBattleTags.
        Stats.exec("insert into Players (idPlayer, lastBTag) values (1, 'Ann#1'), (2, 'Bob#2'), (3, 'Cy#3'), (4, 'Dee#4')");
        // The tag to show is the one with the latest lastSeen, so Robert#2 wins over Bob#2. Cy's
        // only tag has no lastSeen and must still be shown, and Dee has no entry at all, which
        // leaves lastBTag as the source of her name.
        Stats.exec("insert into knownBattleTags (BTag, idPlayer, lastSeen) values ('Ann#1', 1, '2020-01-07'),"
                   " ('Robert#2', 2, '2020-01-06 10:00:00.000'), ('Bob#2', 2, '2020-01-02 12:00:00.000'),"
                   " ('Cy#3', 3, null)");
        // The tests expect toon handles built as realm, "Hero", toonRealm and id, so Bob's row
        // gives 2-Hero-1-200. Cy's null toonRealm has to come out as 1, giving 1-Hero-1-300.
        Stats.exec("insert into PlayersByRealm (realm, id, idPlayer, toonRealm) values (2, 100, 1, 1), (2, 200, 2, 1),"
                   " (1, 300, 3, null), (2, 400, 4, 1)");
        const int QM = gmQuickMatch, HL = gmHeroLeague;
        struct TMatch {
            int Id, Mode, Map, Winner;
            const char* Time;
        };
        for (const TMatch& m : std::vector<TMatch>{{1, QM, 9, 0, "2020-01-01 10:00:00.000"},
                                                  {2, QM, 15, 0, "2020-01-02 10:00:00.000"},
                                                  {3, HL, 9, 1, "2020-01-02 12:00:00.000"},
                                                  {4, QM, 9, -1, "2020-01-05 10:00:00.000"},
                                                  {5, QM, 15, 1, "2020-01-06 10:00:00.000"},
                                                  {6, QM, 9, 1, "2020-01-07 10:00:00.000"}}) {
            // The stored duration is 610 + 9600 = 10210, and the match list is expected to turn it
            // into (10210 - 610) / 16 = 600 seconds.
            SQLite::Statement q(Stats, "insert into matchHistory (idHistory, gameType, idMap, winTeam, dtCreate, matchHash,"
                                       " duration, patch) values (?, ?, ?, ?, ?, ?, 610 + 16 * 600, 75132)");
            q.bind(1, m.Id);
            q.bind(2, m.Mode);
            q.bind(3, m.Map);
            q.bind(4, m.Winner);
            q.bind(5, m.Time);
            q.bind(6, "{" + std::to_string(m.Id) + "}");
            q.exec();
        }
        // Only Ann's rows carry figures and everyone else's are zero, so another player's row
        // slipping into her averages would pull them down and fail the tests.
        Stats.exec("insert into PlayerStat (idMatch, idPlayer, Team, Hero, Takedowns, LastHitKills, Death, FullHeroDamage,"
                   " FullHealingDone) values"
                   " (1, 1, 0, 'Abathur', 10, 4, 2, 20000, 0), (1, 2, 0, 'Muradin', 0, 0, 0, 0, 0),"
                   " (1, 3, 1, 'Zeratul', 0, 0, 0, 0, 0),"
                   " (2, 1, 1, 'Jaina', 8, 6, 4, 40000, 0), (2, 2, 1, 'Muradin', 0, 0, 0, 0, 0),"
                   " (2, 3, 0, 'Zeratul', 0, 0, 0, 0, 0), (2, 4, 0, 'Jaina', 0, 0, 0, 0, 0),"
                   " (3, 1, 0, 'Abathur', 5, 1, 5, 10000, 1000), (3, 2, 1, 'Muradin', 0, 0, 0, 0, 0),"
                   " (3, 3, 0, 'Zeratul', 0, 0, 0, 0, 0),"
                   " (4, 1, 0, 'Abathur', 0, 0, 2, 6000, 2000), (4, 2, 0, 'Muradin', 0, 0, 0, 0, 0),"
                   " (5, 1, 1, 'Jaina', 12, 8, 1, 50000, 0), (5, 2, 1, 'Muradin', 0, 0, 0, 0, 0),"
                   " (5, 4, 0, 'Zeratul', 0, 0, 0, 0, 0),"
                   " (6, 1, 1, 'Jaina', 4, 2, 1, 30000, 0)");
        // Tests copy this filter and narrow the copy, so that the base stays "all of Ann".
        Ann.Player = "Ann#1";
    }

    SQLite::Database Stats{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    SQLite::Database Cache{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    THistorySummaryFilter Ann;
};

// "toon tag matches wins losses"
std::vector<std::string> Lines(const std::vector<THistoryCompanionRow>& Rows) {
    std::vector<std::string> out;
    for (const auto& r : Rows)
        out.push_back(r.Toon + " " + r.BattleTag + " " + std::to_string(r.Matches) + " " + std::to_string(r.Wins) + " " +
                      std::to_string(r.Losses));
    return out;
}

// The order of the rows is kept, so comparing ids checks the sorting as well as the selection.
std::vector<int64_t> Ids(const std::vector<THistoryMatchRow>& Rows) {
    std::vector<int64_t> out;
    for (const auto& r : Rows) out.push_back(r.Id);
    return out;
}

} // namespace

TEST_F(HandMadeHistory, PartnersAndOpponentsByAccountWithTheLatestTag) {
    // Wins and losses are those of the filter's player. Bob shared Ann's team in matches 1, 2, 4
    // and 5, which she won, lost, left undecided and won, hence 4 2 1. Both of his tags fall into
    // one row because rows go by account.
    EXPECT_EQ(Lines(SummarizeCompanions(Stats, Ann, TCompanionSide::Partner)),
              (std::vector<std::string>{"2-Hero-1-200 Robert#2 4 2 1", "1-Hero-1-300 Cy#3 1 0 1"}));
    // Bob was against Ann only in match 3, which he won; the row says 0 1 because it counts Ann's
    // loss. The same account can thus appear among both partners and opponents.
    EXPECT_EQ(Lines(SummarizeCompanions(Stats, Ann, TCompanionSide::Opponent)),
              (std::vector<std::string>{"1-Hero-1-300 Cy#3 2 1 1", "2-Hero-1-400 Dee#4 2 1 1",
                                        "2-Hero-1-200 Robert#2 1 0 1"}));
    // Met at least twice; narrowed like every other figure.
    EXPECT_EQ(Lines(SummarizeCompanions(Stats, Ann, TCompanionSide::Partner, 2)),
              (std::vector<std::string>{"2-Hero-1-200 Robert#2 4 2 1"}));
    THistorySummaryFilter hl = Ann;
    hl.Mode = gmHeroLeague;
    EXPECT_EQ(Lines(SummarizeCompanions(Stats, hl, TCompanionSide::Opponent)),
              (std::vector<std::string>{"2-Hero-1-200 Robert#2 1 0 1"}));
    // Of matches 4, 5 and 6 only match 5 has someone on the other team, and Ann won it against
    // Dee.
    THistorySummaryFilter late = Ann;
    late.Since = "2020-01-03";
    EXPECT_EQ(Lines(SummarizeCompanions(Stats, late, TCompanionSide::Opponent)),
              (std::vector<std::string>{"2-Hero-1-400 Dee#4 1 1 0"}));
    // From Bob's side, known by either of his tags.
    THistorySummaryFilter bob;
    // The old tag must find the same account as the new one, and Ann's row mirrors Bob's row in
    // her own list: the same four matches with the same results.
    bob.Player = "Bob#2";
    EXPECT_EQ(Lines(SummarizeCompanions(Stats, bob, TCompanionSide::Partner)),
              (std::vector<std::string>{"2-Hero-1-100 Ann#1 4 2 1"}));
    // Against Cy, Bob won match 1, lost match 2 and won match 3, which gives 3 2 1, although Cy
    // was on team 1 in the first and on team 0 in the others: sides are compared match by match.
    bob.Player = "Robert#2";
    EXPECT_EQ(Lines(SummarizeCompanions(Stats, bob, TCompanionSide::Opponent)),
              (std::vector<std::string>{"1-Hero-1-300 Cy#3 3 2 1", "2-Hero-1-400 Dee#4 2 1 1",
                                        "2-Hero-1-100 Ann#1 1 1 0"}));
    // Companions check their dates as the summary does: a day in another format is refused instead
    // of quietly matching nothing.
    bob.Since = "01/01/2020";
    EXPECT_THROW(SummarizeCompanions(Stats, bob, TCompanionSide::Opponent), std::invalid_argument);
}

TEST_F(HandMadeHistory, PerHeroAveragesAndStreaks) {
    const THistorySummary s = SummarizeHistory(Stats, &Cache, Ann);
    ASSERT_EQ(s.ByHero.size(), 2u);
    // Averages run over every match with the hero, decided or not. Abathur has matches 1, 3 and 4:
    // takedowns (10 + 5 + 0) / 3 = 5 and deaths (2 + 5 + 2) / 3 = 3. Assists are takedowns less
    // last-hit kills, (6 + 4 + 0) / 3.
    struct TExpected {
        const char* Hero;
        int Matches, Wins, Losses;
        double Takedowns, Deaths, Assists, Damage, Healing;
    } expected[] = {{"Abathur", 3, 1, 1, 5, 3, 10.0 / 3, 12000, 1000}, {"Jaina", 3, 2, 1, 8, 2, 8.0 / 3, 40000, 0}};
    for (size_t i = 0; i < 2; ++i) {
        const THistorySummaryRow& r = s.ByHero[i];
        const TExpected& e = expected[i];
        SCOPED_TRACE(e.Hero);
        EXPECT_EQ(r.Key, e.Hero);
        EXPECT_EQ(r.Matches, e.Matches);
        EXPECT_EQ(r.Wins, e.Wins);
        EXPECT_EQ(r.Losses, e.Losses);
        EXPECT_DOUBLE_EQ(r.Takedowns, e.Takedowns);
        EXPECT_DOUBLE_EQ(r.Deaths, e.Deaths);
        EXPECT_DOUBLE_EQ(r.Assists, e.Assists);
        EXPECT_DOUBLE_EQ(r.HeroDamage, e.Damage);
        EXPECT_DOUBLE_EQ(r.Healing, e.Healing);
    }
    // Per map the averages are weighted by matches: Hanamura (9) has matches 1, 3, 4, 6.
    ASSERT_EQ(s.ByMap.size(), 2u);
    EXPECT_EQ(s.ByMap[0].Id, 9);
    // Ann played this map three times as Abathur, averaging 5 takedowns, and once as Jaina with 4.
    // Weighted by matches that is 19 / 4 = 4.75; a plain mean of the two heroes would give 4.5.
    EXPECT_DOUBLE_EQ(s.ByMap[0].Takedowns, (10 + 5 + 0 + 4) / 4.0);

    // W L L (none) W W: the match without a winner neither breaks nor extends the last run.
    EXPECT_EQ(s.Streaks.LongestWin, 2);
    EXPECT_EQ(s.Streaks.LongestLoss, 2);
    EXPECT_EQ(s.Streaks.Current, 2);
    // Results are 1 for a win, -1 for a loss and 0 for no winner. Current carries a sign, positive
    // for a run of wins and negative for losses. In the fourth case the losses on both sides of a
    // 0 join into a run of 3, and the closing 0 leaves the current run at 1.
    struct TCase {
        std::vector<int> Results;
        int LongestWin, LongestLoss, Current;
    } cases[] = {
        {{}, 0, 0, 0},
        {{0, 0}, 0, 0, 0},
        {{1, 1, 1, -1}, 3, 1, -1},
        {{-1, 0, -1, -1, 1, 0}, 1, 3, 1},
        {{1, -1, 1, 1, 0, -1, -1}, 2, 2, -2},
    };
    for (const TCase& c : cases) {
        std::vector<THistoryResult> results;
        // All entries share one match id and time, so the expected runs follow from the order of
        // the vector alone.
        for (int r : c.Results) results.push_back({0, "2020-01-01 00:00:00", r});
        const THistoryStreaks st = ComputeStreaks(results);
        EXPECT_EQ(st.LongestWin, c.LongestWin);
        EXPECT_EQ(st.LongestLoss, c.LongestLoss);
        EXPECT_EQ(st.Current, c.Current);
    }
}

TEST_F(HandMadeHistory, TrendsByMatchAndByDay) {
    // Results come oldest first, the reverse of the match list, because the trends and streaks
    // read them forwards. Match 4 is included although it has no winner.
    const std::vector<THistoryResult> results = ListPlayerResults(Stats, Ann);
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[1].Match, 2);  // the same day, in time order
    EXPECT_EQ(results[2].Match, 3);

    // The last three matches: W | W L | W L L | L L - | L - W | - W W
    std::vector<double> rates;
    // A match without a winner takes up a place in the window but is left out of the rate: L - W
    // gives 1 / 2. The first windows are simply shorter.
    for (const auto& p : TrendByMatch(results, 3)) rates.push_back(p.WinRate);
    EXPECT_EQ(rates, (std::vector<double>{1.0, 0.5, 1.0 / 3, 0.0, 0.5, 1.0}));

    // Every day from the first to the last, empty days included; the last two days' rate.
    const auto days = TrendByDay(results, 2);
    // The counts belong to the day itself, while the rate covers the window ending on it. January
    // 2 has 0 wins and 2 losses of its own, but with the win of January 1 its rate is 1 / 3. A
    // rate of -1 marks a window without a decided match, as on January 4 and 5, and keeps it apart
    // from the real 0 of January 3.
    std::vector<std::string> lines;
    for (const auto& p : days)
        lines.push_back(p.Label + " " + std::to_string(p.Matches) + " " + std::to_string(p.Wins) + " " +
                        std::to_string(p.Losses) + " " + std::to_string(p.WinRate));
    EXPECT_EQ(lines, (std::vector<std::string>{"2020-01-01 1 1 0 1.000000", "2020-01-02 2 0 2 0.333333",
                                               "2020-01-03 0 0 0 0.000000", "2020-01-04 0 0 0 -1.000000",
                                               "2020-01-05 1 0 0 -1.000000", "2020-01-06 1 1 0 1.000000",
                                               "2020-01-07 1 1 0 1.000000"}));
    // Across a month's end and a leap day.
    const auto leap = TrendByDay({{1, "2020-02-28 23:00:00", 1}, {2, "2020-03-01 01:00:00", -1}}, 1);
    // The two matches are only 26 hours apart but touch three calendar days, so days are stepped
    // by date and not by elapsed time.
    ASSERT_EQ(leap.size(), 3u);
    EXPECT_EQ(leap[1].Label, "2020-02-29");
    EXPECT_TRUE(TrendByDay({}, 7).empty());
}

TEST_F(HandMadeHistory, TheGameDeathsAndAssistsStandOverTheCountedOnes) {
    // Match 2 recorded with the game's scores: Ann (Jaina) 8 takedowns, 6 kills, the game
    // says 7 deaths (4 counted from the units) and 1 assist (not 8 - 6).
    Stats.exec("update PlayerStat set GameDeaths = 7, GameAssists = 1 where idMatch = 2 and idPlayer = 1");
    // The match list, the players of one match and the hero averages are each checked, since all
    // three have to prefer the game's deaths and assists. Kills and takedowns stay as counted.
    THistoryListFilter f;
    f.Player = "Ann#1";
    for (const THistoryMatchRow& r : ListHistoryMatches(Stats, &Cache, f))
        if (r.Id == 2) {
            EXPECT_EQ(r.Takedowns, 8);
            EXPECT_EQ(r.Kills, 6);
            EXPECT_DOUBLE_EQ(r.Deaths, 7);
            // Without the game's figure this would be 8 - 6 = 2.
            EXPECT_EQ(r.Assists, 1);
        }
    const auto players = ListMatchPlayers(Stats, 2);
    ASSERT_FALSE(players.empty());
    // The first row has to be Ann's: she is the only one in match 2 with kills, even though she is
    // on team 1.
    EXPECT_EQ(players[0].Kills, 6);
    EXPECT_DOUBLE_EQ(players[0].Deaths, 7);
    EXPECT_EQ(players[0].Assists, 1);
    // Jaina's matches 2, 5, 6: (8, 6, 7, 1) with the game's figures, (12, 8, 1, 4) and (4, 2, 1, 2)
    // as counted.
    const THistorySummary s = SummarizeHistory(Stats, &Cache, Ann);
    // The row is looked up by its key, so this test does not depend on how heroes are sorted.
    const auto jaina = std::find_if(s.ByHero.begin(), s.ByHero.end(), [](const auto& r) { return r.Key == "Jaina"; });
    ASSERT_NE(jaina, s.ByHero.end());
    // The choice between the game's figures and the counted ones is made for each match before
    // averaging. Kills are (6 + 8 + 2) / 3, deaths (7 + 1 + 1) / 3 and assists (1 + 4 + 2) / 3.
    EXPECT_DOUBLE_EQ(jaina->Kills, 16.0 / 3);
    EXPECT_DOUBLE_EQ(jaina->Deaths, 9.0 / 3);
    EXPECT_DOUBLE_EQ(jaina->Assists, 7.0 / 3);
    EXPECT_DOUBLE_EQ(jaina->Takedowns, 8);
}

TEST_F(HandMadeHistory, MatchListFiltersAndThePlayersRow) {
    THistoryListFilter f;
    f.Player = "Ann#1";
    const auto all = ListHistoryMatches(Stats, &Cache, f);
    EXPECT_EQ(Ids(all), (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));
    const THistoryMatchRow& second = all[4];  // match 2: Ann lost with Jaina, 8 takedowns, 6 of them her own
    EXPECT_TRUE(second.WithPlayer);
    EXPECT_EQ(second.Hero, "Jaina");
    EXPECT_EQ(second.Result, -1);
    EXPECT_EQ(second.Takedowns, 8);
    EXPECT_EQ(second.Assists, 2);
    EXPECT_DOUBLE_EQ(second.Deaths, 4);
    // All players of the match are counted, both teams together: Ann, Bob, Cy and Dee.
    EXPECT_EQ(second.Players, 4);
    EXPECT_EQ(second.Seconds, 600);
    EXPECT_EQ(second.Map, "серебряный город");
    EXPECT_EQ(all[2].Result, 0);  // match 4 has no winner
    EXPECT_EQ(all[0].Result, 1);

    // With a player set, Hero means that player's own hero; without one, it matches anyone's, so
    // Zeratul finds Cy's matches 1 to 3 and Dee's match 5. "rOB" occurs only in Robert#2 yet finds
    // all five of Bob's matches, so the search covers every tag of an account. Until has to take
    // in the whole of its day, since match 4 began at 10:00 on it.
    struct TCase {
        const char* Name;
        std::function<void(THistoryListFilter&)> Set;
        std::vector<int64_t> Ids;
    } cases[] = {
        {"hero", [](auto& f) { f.Hero = "Jaina"; }, {6, 5, 2}},
        {"any player's hero without a player", [](auto& f) { f.Player.clear(), f.Hero = "Zeratul"; }, {5, 3, 2, 1}},
        {"mode", [](auto& f) { f.Mode = gmHeroLeague; }, {3}},
        {"map", [](auto& f) { f.Map = 15; }, {5, 2}},
        {"period, both days included", [](auto& f) { f.Since = "2020-01-02", f.Until = "2020-01-05"; }, {4, 3, 2}},
        {"a tag's part in any case", [](auto& f) { f.With = "rOB"; }, {5, 4, 3, 2, 1}},
        {"a tag never visible", [](auto& f) { f.With = "dee#"; }, {5, 2}},
        {"LIKE wildcards are plain", [](auto& f) { f.With = "%"; }, {}},
        {"newest first, limited", [](auto& f) { f.Limit = 2; }, {6, 5}},
        {"all at once", [](auto& f) { f.Mode = gmQuickMatch, f.Hero = "Jaina", f.With = "Cy", f.Map = 15; }, {2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new filter for each case keeps one case's narrowing out of the next.
        THistoryListFilter g;
        g.Player = "Ann#1";
        // This has to come after the player is set, because one case clears the player again. The
        // other way round, Ann would be put back and the search for Zeratul, whom she never
        // played, would find nothing.
        c.Set(g);
        EXPECT_EQ(Ids(ListHistoryMatches(Stats, &Cache, g)), c.Ids);
    }
    // Someone else's list shows their own rows; matches without them have none.
    f.Player = "Dee#4";
    const auto dee = ListHistoryMatches(Stats, &Cache, f);
    // Naming a player does not by itself narrow the list: all six matches are returned, and
    // WithPlayer tells whether the row's hero, result and figures belong to that player.
    ASSERT_EQ(dee.size(), 6u);
    EXPECT_FALSE(dee[0].WithPlayer);
    EXPECT_TRUE(dee[1].WithPlayer);
    EXPECT_EQ(dee[1].Result, -1);  // match 5: Dee on team 0, team 1 won
    // Until is checked like Since, and text that is not a day throws.
    f.Until = "tomorrow";
    EXPECT_THROW(ListHistoryMatches(Stats, &Cache, f), std::invalid_argument);
}
