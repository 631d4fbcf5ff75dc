// One player's figures over a small history whose answers were worked out by hand.
#include "services/DatabaseScripts.h"
#include "services/HistorySummary.h"
#include "services/MapNames.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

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
    void SetUp() override {
        UpgradeDatabase(StatsDatabaseScript(), Stats);
        UpgradeDatabase(CacheDatabaseScript(), Cache);
        Stats.exec("insert into Players (idPlayer, lastBTag) values (1, 'Ann-hidden#11'), (2, 'Bob#2'), (3, 'Ann#1')");
        Stats.exec("insert into knownBattleTags (BTag, idPlayer) values ('Ann#1', 1), ('Bob#2', 2)");
        const int QM = gmQuickMatch, HL = gmHeroLeague;
        struct TMatch {
            int Id, Mode, Map, Winner;
            const char* Day;
        };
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
            q.bind(5, std::string(m.Day) + " 12:00:00.000");
            q.bind(6, "{" + std::to_string(m.Id) + "}");
            q.exec();
        }
        Stats.exec("insert into PlayerStat (idMatch, idPlayer, Team, Hero) values"
                   " (1, 1, 0, 'Abathur'), (1, 2, 1, 'Jaina'), (2, 1, 0, 'Abathur'), (3, 3, 1, 'Jaina'),"
                   " (4, 1, 0, 'Jaina'), (5, 1, 1, 'Abathur'), (6, 2, 0, 'Muradin')");
    }

    THistorySummary Summary(const std::string& Player, std::optional<TGameMode> Mode = std::nullopt,
                            const std::string& Since = "") {
        THistorySummaryFilter f;
        f.Player = Player;
        f.Mode = Mode;
        f.Since = Since;
        return SummarizeHistory(Stats, &Cache, f);
    }

    SQLite::Database Stats{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    SQLite::Database Cache{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
};

// "key matches wins losses"
std::vector<std::string> Lines(const std::vector<THistorySummaryRow>& Rows) {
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
        EXPECT_EQ(s.PlayerKnown, c.Player != "Zed#9");
        EXPECT_EQ(Lines({s.Total})[0], c.Total);
        EXPECT_EQ(Lines(s.ByMode), c.ByMode);
        EXPECT_EQ(Lines(s.ByHero), c.ByHero);
        EXPECT_EQ(Lines(s.ByMap), c.ByMap);
    }
    EXPECT_DOUBLE_EQ(Summary("Ann#1").Total.WinRate(), 0.5);
    EXPECT_DOUBLE_EQ(Summary("Ann#1").ByMode[0].WinRate(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(Summary("Zed#9").Total.WinRate(), 0.0);
}

TEST_F(HistorySummary, MapsWithoutANameAndBadDates) {
    Stats.exec("update matchHistory set idMap = 99 where idHistory = 1");
    EXPECT_EQ(Lines(Summary("Bob#2").ByMap), (std::vector<std::string>{"map 99 1 0 1", "ханамура 1 1 0"}));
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

    TMapNameResolver maps(Cache, "/nonexistent", nullptr);
    maps.LearnMapTitle("SILVER CITY", 15);
    maps.LearnMapTitle("Silver City", 9);  // the first map met under a title keeps it
    const THistorySummary s = Summary("Ann#1");
    EXPECT_EQ(Lines(s.ByMap), (std::vector<std::string>{"серебряный город 4 2 1", "ханамура 2 1 1", "Sky Temple 1 0 1"}));
    EXPECT_EQ(s.ByMap[0].Id, 15);
    EXPECT_EQ(Lines({s.Total})[0], "total 7 3 3");
    EXPECT_EQ(MapDisplayName(&Cache, 100), "серебряный город");
    EXPECT_EQ(MapDisplayName(&Cache, 101), "Sky Temple");
}

TEST_F(HistorySummary, PlayerRowsAreFoundByIndex) {
    SQLite::Statement plan(Stats, "explain query plan select count(*) from PlayerStat s where s.idPlayer in (1, 3)");
    std::string text;
    while (plan.executeStep()) text += plan.getColumn(3).getString() + "\n";
    EXPECT_NE(text.find("PlayerStatPlayer"), std::string::npos) << text;
}
